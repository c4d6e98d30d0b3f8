// SPDX-License-Identifier: MIT
// The C# binding against the simulated unit: UnitTest.exe DIRECTORY [two-units].
// DIRECTORY receives the test's files. The environment names the simulated
// library (UNITHID_SIM_LIBRARY) and its settings: replies at once, a radio
// identifier, a volunteered message. With "two-units" it checks two units
// from two threads instead, and exits 77 (skipped) where fewer are simulated.

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using Unithid;

static class UnitTest
{
    static int passed, failed;

    static void Check(bool condition, string what)
    {
        if (condition) { passed++; return; }
        failed++;
        Console.WriteLine("FAILED: " + what);
    }

    // The exception that body throws, or null.
    static Exception Thrown(Action body)
    {
        try { body(); } catch (Exception e) { return e; }
        return null;
    }

    static int Main(string[] args)
    {
        string directory = args[0];
        Directory.CreateDirectory(directory);
        try
        {
            if (args.Length > 1 && args[1] == "two-units") return TwoUnits();
            Calls(directory);
            Failures(directory);
            Events();
            Cancelling();
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAILED: unexpected " + e);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    static void Calls(string directory)
    {
        var units = Unit.List(sim: true);
        Check(units.Count >= 1, "List finds the simulated unit");
        Check(Unit.LibraryVersion(sim: true).Split('.').Length == 3, "LibraryVersion is x.y.z");
        using (var unit = Unit.Open(units[0].Path, sim: true))
        {
            Check(unit.Path == units[0].Path && !unit.IsClosed, "Open by path");
            unit.ResetUnit();
            unit.RefreshParameters();
            unit.RtcUpdate();
            unit.SendMessage(0, 0xFFFFFFFF);
            var message = unit.ReadMessage();
            Check(message.First == 7 && message.Second == 0xFFFFFFFF, "ReadMessage gives the volunteered values");
            Check(unit.CatchRadioId(0) == 0x0A0BUL, "CatchRadioId: 16 bits");
            Check(unit.CatchRadioId(0, longId: true) == 0x0C0D0E0A0BUL, "CatchRadioId: 40 bits");

            var data = new byte[9000];
            for (int i = 0; i < data.Length; i++) data[i] = (byte)(i * 7 + 3);
            unit.WriteMemory(0x0F80, data);
            Check(unit.ReadMemory(0x0F80, data.Length).SequenceEqual(data), "memory round trip across pages");
            var part = new byte[10];
            unit.ReadMemory(0x0F80 + 2, part, 3, 4);
            Check(part.Skip(3).Take(4).SequenceEqual(data.Skip(2).Take(4)) && part[2] == 0 && part[7] == 0,
                  "ReadMemory into part of an array");
            unit.WriteMemory(0x5000, new byte[0]);

            // Files, by names of more than ASCII (UTF-8 on Linux).
            foreach (var name in new[] { "image.bin", "Bild \u00fcber \u6570\u636e.bin" })
            {
                string image = Path.Combine(directory, name), back = Path.Combine(directory, "back " + name);
                File.WriteAllBytes(image, data);
                unit.WriteFromFile(image, 0x2000);
                unit.ReadToFile(back, 0x2000, (uint)data.Length);
                Check(File.ReadAllBytes(back).SequenceEqual(data), "file round trip: " + name);
            }
        }
    }

    static void Failures(string directory)
    {
        var unit = Unit.Open(sim: true);
        var busy = Thrown(() => Unit.Open(Unit.List(sim: true)[0].Path, sim: true)) as UnitConnectException;
        Check(busy != null && busy.Result == Results.Busy, "a unit already open: UnitConnectException, Busy");
        var none = Thrown(() => Unit.Open(Path.Combine(directory, "no-such-unit"), sim: true)) as UnitConnectException;
        Check(none != null && none.Result == Results.NoUnit && none.Reason.Length > 0,
              "no unit at the path: UnitConnectException, NoUnit, with a reason");

        string missing = Path.Combine(directory, "no such dir", "x.bin");
        var file = Thrown(() => unit.WriteFromFile(missing, 0)) as UnitFileException;
        Check(file != null && file.FileName == missing && file.Result == Results.File && file.Message.Contains(missing)
              && file.Reason.Length > 0 && file is IOException,
              "a missing file: UnitFileException naming it, an IOException");
        var written = Thrown(() => unit.ReadToFile(missing, 0, 16)) as UnitFileException;
        Check(written != null && written.FileName == missing, "a file in a missing folder: UnitFileException");
        Check(Thrown(() => unit.ReadMemory(0xFFFFFFFF, 2)) is ArgumentOutOfRangeException,
              "a region past 0xFFFFFFFF is refused before the call");
        Check(Thrown(() => unit.WriteMemory(0, new byte[4], 2, 3)) is ArgumentOutOfRangeException,
              "offset and count outside the array are refused");
        Check(Thrown(() => unit.WriteFromFile("a\0b", 0)) is ArgumentException, "a path with NUL is refused");

        unit.Dispose();
        unit.Dispose();  // again: nothing
        Check(unit.IsClosed, "IsClosed after Dispose");
        Check(Thrown(() => unit.RtcUpdate()) is ObjectDisposedException, "a call on a closed unit throws at once");
        Check(Thrown(() => unit.ReadMemory(0, 4)) is ObjectDisposedException, "so does a memory call");
        unit.Cancel();  // on a closed unit: nothing
        using (Unit.Open(sim: true)) { }  // released: it opens again
    }

    static void Events()
    {
        using (var unit = Unit.Open(sim: true))
        {
            var lines = new List<string>();
            var progress = new List<ulong>();
            unit.LineReceived += (sender, e) => lines.Add(e.Line);
            unit.ProgressChanged += (sender, e) => progress.Add(e.Done);
            unit.WriteMemory(0, new byte[20000]);
            Check(lines.Count > 0 && lines.All(l => !l.Contains("\n")), "LineReceived gets the call's lines");
            Check(progress.Count >= 5 && progress.Last() == 20000, "ProgressChanged reaches the total");

            // A handler that throws: the call completes, then UnitCallbackException.
            EventHandler<ProgressEventArgs> boom = (sender, e) => { throw new InvalidOperationException("boom"); };
            unit.ProgressChanged += boom;
            var thrown = Thrown(() => unit.WriteMemory(0x100, new byte[] { 1, 2, 3 })) as UnitCallbackException;
            Check(thrown != null && thrown.InnerException is InvalidOperationException && thrown.CallError == null,
                  "a throwing handler: UnitCallbackException, the call succeeded");
            unit.ProgressChanged -= boom;
            Check(unit.ReadMemory(0x100, 3).SequenceEqual(new byte[] { 1, 2, 3 }), "the call was carried out");

            // A handler that calls the same unit: refused as re-entry.
            EventHandler<ProgressEventArgs> reenter = (sender, e) => unit.RtcUpdate();
            unit.ProgressChanged += reenter;
            thrown = Thrown(() => unit.WriteMemory(0, new byte[10])) as UnitCallbackException;
            var inner = thrown == null ? null : thrown.InnerException as UnithidException;
            Check(inner != null && inner.Result == Results.Busy, "a call from a handler on the same unit: Busy");
            unit.ProgressChanged -= reenter;

            // ProgressEventArgs.Cancel stops the transfer; the unit works after it.
            EventHandler<ProgressEventArgs> stop = (sender, e) => e.Cancel = e.Done >= 4096;
            unit.ProgressChanged += stop;
            var cancelled = Thrown(() => unit.ReadMemory(0, 20000)) as UnithidException;
            Check(cancelled != null && cancelled.Result == Results.Cancelled, "Cancel in ProgressChanged: Cancelled");
            unit.ProgressChanged -= stop;
            unit.RtcUpdate();
        }
    }

    static void Cancelling()
    {
        using (var unit = Unit.Open(sim: true))
        {
            var source = new CancellationTokenSource();
            ulong lastDone = 0;
            unit.ProgressChanged += (sender, e) => { lastDone = e.Done; if (e.Done >= 8192) source.Cancel(); };
            var thrown = Thrown(() => unit.ReadMemory(0, 256 * 1024, source.Token));
            Check(thrown is OperationCanceledException && ((OperationCanceledException)thrown).CancellationToken == source.Token,
                  "a cancelled token: OperationCanceledException");
            Check(lastDone < 256 * 1024, "the cancelled read stopped before its end");
            Check(unit.ReadMemory(0, 4).Length == 4, "the unit works after a cancel");
            Check(Thrown(() => unit.ReadMessage(source.Token)) is OperationCanceledException,
                  "a token cancelled before the call: OperationCanceledException at once");
        }
        using (var unit = Unit.Open(sim: true))
        {
            // Cancel() reaches the call under way (here from its own handler: it only sets a flag).
            unit.ProgressChanged += (sender, e) => { if (e.Done >= 8192) unit.Cancel(); };
            var thrown = Thrown(() => unit.WriteMemory(0, new byte[64 * 1024])) as UnithidException;
            Check(thrown != null && thrown.Result == Results.Cancelled && thrown.Reason.Length > 0,
                  "Cancel(): UnithidException, Cancelled, with a reason");
        }
    }

    static int TwoUnits()
    {
        var units = Unit.List(sim: true);
        if (units.Count < 2)
        {
            Console.WriteLine("skipped: " + units.Count + " simulated unit(s), two needed (UNITHID_SIM_UNITS=2)");
            return 77;
        }
        using (var first = Unit.Open(units[0].Path, sim: true))
        using (var second = Unit.Open(units[1].Path, sim: true))
        {
            // The second unit's read moves while the first's is under way: they run at once.
            var events = new List<string>();
            var firstMoving = new ManualResetEvent(false);
            first.ProgressChanged += (s, e) => { lock (events) events.Add("first " + e.Done); firstMoving.Set(); };
            second.ProgressChanged += (s, e) => { lock (events) events.Add("second " + e.Done); };
            Exception firstError = null;
            var thread = new Thread(() => firstError = Thrown(() => first.ReadMemory(0, 256 * 1024)));
            thread.Start();
            firstMoving.WaitOne();
            second.WriteMemory(0, new byte[64 * 1024]);
            thread.Join();
            Check(firstError == null, "the first unit's read succeeded");
            int firstEnd = events.IndexOf("first " + (256 * 1024));
            int secondStart = events.FindIndex(e => e.StartsWith("second "));
            Check(secondStart >= 0 && secondStart < firstEnd, "calls on two units run at once");
            Check(first.Path != second.Path, "two paths");
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
