# SPDX-License-Identifier: MIT
"""unithid.aio against the simulated library, with the standard library's
IsolatedAsyncioTestCase (an event loop per test). As in test_unithid, the
unit answers at once in this process; what needs the link at full speed
(timeouts, cancels, two units at once) runs under asyncio.run in a child."""

import asyncio
import threading
import unittest

import unithid
from unithid import aio

from test_unithid import LONG_ID, in_child


class AioTest(unittest.IsolatedAsyncioTestCase):
    async def test_calls_are_awaitable_and_the_unit_closes_with_the_block(self):
        self.assertGreaterEqual(len(await aio.list_units(sim=True)), 1)
        async with aio.open(sim=True) as unit:
            await unit.rtc_update()
            await unit.send_message(1, 2)
            self.assertEqual(await unit.catch_radio_id(0, long_id=True), LONG_ID)
            await unit.write_memory(0x100, b"awaited")
            self.assertEqual(await unit.read_memory(0x100, 7), b"awaited")
            buffer = bytearray(3)
            self.assertEqual(await unit.read_memory_into(0x100, buffer), 3)
            self.assertEqual(buffer, b"awa")
            with self.assertRaises(unithid.MessageTimeout):
                await unit.read_message(timeout=0.1)
        self.assertTrue(unit.closed)
        with self.assertRaises(unithid.UnitClosedError):
            await unit.rtc_update()
        unit = await aio.open(sim=True)  # awaited instead: closed by aclose
        await unit.aclose()
        await unit.aclose()

    async def test_progress_as_a_callback_on_the_loop_or_an_async_iterator(self):
        loop_thread = threading.get_ident()
        async with aio.open(sim=True) as unit:
            called = []
            await unit.write_memory(0, bytes(20000), progress=lambda done, total: called.append(
                (done, total, threading.get_ident())))
            self.assertEqual(called[-1][:2], (20000, 20000))
            self.assertEqual({thread for *_, thread in called}, {loop_thread})

            progress = aio.Progress()
            reading = asyncio.create_task(unit.read_memory(0, 20000, progress=progress))
            seen = [step async for step in progress]  # ends with the call
            self.assertEqual(len(await reading), 20000)
            self.assertEqual(seen[-1], (20000, 20000))
            self.assertEqual(seen, sorted(seen))

    async def test_lines_and_callbacks_that_raise(self):
        lines = []
        async with aio.open(sim=True, on_line=lines.append) as unit:
            await unit.write_memory(0, bytes(5000))
            self.assertTrue(lines)

            def boom(done, total):
                raise RuntimeError("from the callback")

            with self.assertRaises(unithid.CallbackError) as caught:
                await unit.write_memory(0x200, b"kept" * 2000, progress=boom)
            self.assertIsInstance(caught.exception.__cause__, RuntimeError)
            self.assertIsNone(caught.exception.error)
            self.assertEqual(await unit.read_memory(0x200, 4), b"kept")  # the call went to its end
            with self.assertRaises(TypeError):
                await unit.read_memory(0, 4, progress="print")

    async def test_calls_on_one_unit_take_turns_and_a_cancelled_waiter_cancels_nothing(self):
        async with aio.open(sim=True) as unit:
            started = asyncio.Event()
            first = asyncio.create_task(unit.write_memory(0, bytes(40000),
                                                          progress=lambda done, total: started.set()))
            await started.wait()
            second = asyncio.create_task(unit.read_memory(0, 4))
            await asyncio.sleep(0)
            second.cancel()  # it waits its turn: the first call goes on
            with self.assertRaises(asyncio.CancelledError):
                await second
            await first
            results = await asyncio.gather(*(unit.read_memory(0, 4) for _ in range(5)))
            self.assertEqual(results, [bytes(4)] * 5)


class AioFullSpeedTest(unittest.TestCase):
    """At the link's full speed, in a child: 256 KiB take about 4 s."""

    def run_child(self, code, **env):
        child = in_child("import asyncio, time\nfrom unithid import aio\n" + code, UNITHID_SIM_LINK=None, **env)
        self.assertEqual(child.returncode, 0, child.stderr)
        return child.stdout

    def test_wait_for_raises_after_the_call_has_ended_and_the_next_call_is_not_delayed(self):
        out = self.run_child("""
async def main():
    async with aio.open(sim=True) as unit:
        started = time.monotonic()
        try:
            await asyncio.wait_for(unit.read_memory(0, 256 * 1024), 0.1)
        except asyncio.TimeoutError:
            print("timed out after %.2f" % (time.monotonic() - started), file=sys.stderr)
            assert time.monotonic() - started < 0.35
            assert unit._unit._owner is None  # no thread is inside a call on the unit
        # The call has ended: the next one sees its own progress only. It
        # first drops the rest of the chunk the unit was sending (at most
        # 64 KiB, about a second), never the whole read that was cancelled.
        started = time.monotonic()
        totals = set()
        await unit.write_memory(0, bytes(4096), progress=lambda done, total: totals.add(total))
        took = time.monotonic() - started
        print("next call after %.2f" % took, file=sys.stderr)
        assert totals == {4096} and took < 1.8, (totals, took)

        # The same through timeout=, and through the task's cancel.
        started = time.monotonic()
        try:
            await unit.write_memory(0, bytes(256 * 1024), timeout=0.2)
        except unithid.UnitTimeoutError as e:
            assert isinstance(e, TimeoutError) and "cancelled after" in e.reason, e
            assert time.monotonic() - started < 0.6
            print("timeout=")
        # A progress callback's true answer cancels, as with Unit.
        try:
            await unit.write_memory(0, bytes(256 * 1024), progress=lambda done, total: done >= 4096)
        except unithid.UnitCancelledError:
            print("cancelled by progress")
        progress = aio.Progress()
        task = asyncio.create_task(unit.write_memory(0, bytes(256 * 1024), progress=progress))
        async for done, total in progress:
            task.cancel()
        try:
            await task
        except asyncio.CancelledError:
            assert unit._unit._owner is None
            print("cancelled")
        assert await unit.read_memory(0, 4) == bytes(4)
asyncio.run(main())
""")
        self.assertEqual(out, "timeout=\ncancelled by progress\ncancelled\n")

    def test_two_units_run_in_parallel(self):
        out = self.run_child("""
async def main():
    units = await aio.list_units(sim=True)
    if len(units) < 2:
        print("skip")
        return
    async with aio.open(units[0].path, sim=True) as first, aio.open(units[1].path, sim=True) as second:
        started = time.monotonic()
        await asyncio.gather(first.read_memory(0, 64 * 1024), second.read_memory(0, 64 * 1024))
        both = time.monotonic() - started
        started = time.monotonic()
        await first.read_memory(0, 64 * 1024)
        one = time.monotonic() - started
        print("parallel" if both < 1.5 * one else "serial %.2f %.2f" % (both, one))
asyncio.run(main())
""", UNITHID_SIM_UNITS="2")
        if out == "skip\n":
            self.skipTest("fewer than two simulated units")
        self.assertEqual(out, "parallel\n")


if __name__ == "__main__":
    unittest.main()
