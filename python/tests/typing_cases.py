# SPDX-License-Identifier: MIT
"""Calls that mypy --strict must accept, and the ones marked "# wrong" that
it must refuse, each on its line (test_typing.py). Never run: only checked."""

import array
import asyncio
import logging
from typing import List, Optional, Tuple

import unithid
from unithid import aio


class Address:
    def __index__(self) -> int:
        return 0x1000


def progress(done: int, total: int) -> bool:
    return done > total


def sync_calls(unit: unithid.Unit) -> None:
    unit.on_line = logging.getLogger("unit")
    unit.on_line = print
    unit.on_line = None
    back = unit.on_line
    if isinstance(back, logging.Logger):
        back.info("the logger given, read back as it was set")
    unit.write_memory(0, b"bytes")
    unit.write_memory(Address(), bytearray(4), progress=progress, timeout=2.5)
    unit.write_memory(0, memoryview(b"view"))
    unit.write_memory(0, array.array("H", [1, 2]))
    data: bytes = unit.read_memory(0, 4, timeout=None)
    count: int = unit.read_memory_into(0, bytearray(4))
    message: Tuple[int, int] = unit.read_message(timeout=None)
    caught: Optional[int] = unit.catch_radio_id(2, long_id=True, timeout=3)
    units: List[unithid.UnitInfo] = unithid.list_units(sim=True)
    release: Optional[int] = units[0].release
    unit.read_to_file("image.bin", 0, 16, progress=lambda done, total: None)
    print(data, count, message, caught, release)

    unit.write_memory(0, "text")  # wrong
    unit.read_memory_into(0, b"read-only")  # wrong
    unit.read_memory("0", 4)  # wrong
    unit.read_memory(1.5, 4)  # wrong
    unit.on_line = 42  # wrong
    text: str = unit.read_memory_into(0, bytearray(1))  # wrong
    unit.read_message(timeout="1")  # wrong
    unit.send_message(1)  # wrong
    unit.write_memory(0, b"x", progress=print, timeout=1)
    unit.write_memory(0, b"x", progress="print")  # wrong
    number: int = unit.catch_radio_id()  # wrong
    unithid.Unit(sim="yes")  # wrong
    print(text, number)


async def async_calls() -> None:
    async with aio.open(sim=True, on_line=logging.getLogger("unit")) as unit:
        data: bytes = await unit.read_memory(0, 4, progress=progress)
        tracked = aio.Progress()
        task = asyncio.create_task(unit.write_memory(0, data, progress=tracked))
        async for done, total in tracked:
            print(done * 100 // total)
        await task
        await asyncio.wait_for(unit.read_memory(0, 4096), 0.1)
        count: int = await unit.read_memory_into(Address(), bytearray(8))
        print(count, await unit.read_message(timeout=None))

        await unit.write_memory(0, "text")  # wrong
        message: bytes = await unit.read_message()  # wrong
        unit.read_memory(0, 4).hex()  # wrong
        print(message)
    opened = await aio.open()
    await opened.aclose()
