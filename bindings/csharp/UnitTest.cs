// SPDX-License-Identifier: MIT
// The C# binding against the simulated unit: UnitTest.exe DIRECTORY [two-units].
// DIRECTORY receives the test's files. The environment names the simulated
// library (UNITHID_SIM_LIBRARY) and its settings: replies at once, a radio
// identifier, a volunteered message. With "two-units" it checks two units
// from two threads instead, and exits 77 (skipped) where fewer are simulated;
// with "come-and-go" a watch of a simulated bus whose second unit arrives at
// 0.5 s and leaves at 1.5 s (UNITHID_SIM_SCHEDULE), a unit's identity, waits
// and retries, and Gone.

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using Unithid;

static class UnitTest
{
    static int passed, failed, skipped;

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
            if (args.Length > 1 && args[1] == "come-and-go") return ComeAndGo();
            Calls(directory);
            Failures(directory);
            ErrorClasses();
            Events();
            Cancelling();
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAILED: unexpected " + e);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed" + (skipped > 0 ? ", " + skipped + " skipped" : ""));
        return failed == 0 ? 0 : 1;
    }

    static void Skip(string what, string why)
    {
        skipped++;
        Console.WriteLine("SKIPPED: " + what + ": " + why);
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
            Check(unit.CatchLongRadioId(0) == 0x0C0D0E0A0BUL, "CatchLongRadioId: 40 bits");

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

        // A file failure names the file; its class follows from the system's error.
        string missing = Path.Combine(directory, "no such dir", "x.bin");
        var file = Thrown(() => unit.WriteFromFile(missing, 0)) as UnitFileMissingException;
        Check(file != null && file.FileName == missing && file.Result == Results.File && file.Message.Contains(missing)
              && file.Reason.Length > 0 && file.SystemError != 0 && file is IOException,
              "a missing file: UnitFileMissingException naming it, with the system error, an IOException");
        var written = Thrown(() => unit.ReadToFile(missing, 0, 16)) as UnitFileMissingException;
        Check(written != null && written.FileName == missing, "a file in a missing folder: UnitFileMissingException");
        var folder = Thrown(() => unit.ReadToFile(directory, 0, 16)) as UnitFileException;
        Check(folder is UnitFileIsADirectoryException && folder.SystemError == 21,
              "a folder to be replaced: UnitFileIsADirectoryException (EISDIR)");
        string refused = Path.Combine(directory, "refused.bin");
        File.WriteAllBytes(refused, new byte[] { 1 });
        if (!MayNotRead(refused))
            Skip("a file this user may not read", "this user reads every file (root)");
        else
            Check(Thrown(() => unit.WriteFromFile(refused, 0)) is UnitFilePermissionException,
                  "a file this user may not read: UnitFilePermissionException");
        File.Delete(refused);
        Check(Thrown(() => unit.ReadMemory(0xFFFFFFFF, 2)) is ArgumentOutOfRangeException,
              "a region past 0xFFFFFFFF is refused before the call");
        Check(Thrown(() => unit.WriteMemory(0, new byte[4], 2, 3)) is ArgumentOutOfRangeException,
              "offset and count outside the array are refused");
        Check(Thrown(() => unit.WriteFromFile("a\0b", 0)) is ArgumentException, "a path with NUL is refused");

        unit.Dispose();
        unit.Dispose();  // again: nothing
        Check(unit.IsClosed, "IsClosed after Dispose");
        var closed = Thrown(() => unit.RtcUpdate()) as UnitClosedException;
        Check(closed != null && closed.Function == "unithid_rtc_update" && closed is ObjectDisposedException,
              "a call on a closed unit: UnitClosedException, an ObjectDisposedException, at once");
        Check(Thrown(() => unit.ReadMemory(0, 4)) is UnitClosedException, "so does a memory call");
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
            var inner = thrown == null ? null : thrown.InnerException as UnitBusyException;
            Check(inner != null && inner.Result == Results.Busy, "a call from a handler on the same unit: UnitBusyException");
            unit.ProgressChanged -= reenter;
        }
    }

    // Every way of cancelling a call ends it alike: UnitCancelledException, an
    // OperationCanceledException, whose token is the call's where that was cancelled.
    static void Cancelling()
    {
        using (var unit = Unit.Open(sim: true))
        {
            CancellationTokenSource source = null;
            var ways = new Dictionary<string, Action<ProgressEventArgs>>
            {
                { "a cancelled token", e => source.Cancel() },
                { "Cancel()", e => unit.Cancel() },  // from the call's own handler: it only sets a flag
                { "ProgressEventArgs.Cancel", e => e.Cancel = true },
            };
            foreach (var way in ways)
            {
                source = new CancellationTokenSource();
                ulong lastDone = 0;
                EventHandler<ProgressEventArgs> handler = (sender, e) =>
                {
                    lastDone = e.Done;
                    if (e.Done >= 8192) way.Value(e);
                };
                unit.ProgressChanged += handler;
                var thrown = Thrown(() => unit.ReadMemory(0, 256 * 1024, source.Token)) as UnitCancelledException;
                unit.ProgressChanged -= handler;
                Check(thrown != null && thrown.Function == "unithid_read_memory" && thrown.Result == Results.Cancelled
                      && thrown.Reason.Length > 0,
                      way.Key + ": UnitCancelledException, Cancelled, with a reason");
                var token = way.Key == "a cancelled token" ? source.Token : CancellationToken.None;
                Check(thrown != null && thrown.CancellationToken == token, way.Key + ": the token of the cancel");
                Check(lastDone < 256 * 1024, way.Key + ": the read stopped before its end");
                Check(unit.ReadMemory(0, 4).Length == 4, way.Key + ": the unit works after the cancel");
            }
            var cancelled = new CancellationTokenSource();
            cancelled.Cancel();
            var before = Thrown(() => unit.ReadMessage(cancelled.Token)) as UnitCancelledException;
            Check(before != null && before.CancellationToken == cancelled.Token && before.Result == Results.Cancelled,
                  "a token cancelled before the call: UnitCancelledException at once");
        }
    }

    // Whether this user may not read the file once its permissions are taken away (root may).
    static bool MayNotRead(string path)
    {
        using (var chmod = System.Diagnostics.Process.Start("chmod", "000 \"" + path + "\""))
            chmod.WaitForExit();
        try
        {
            File.ReadAllBytes(path);
            return false;
        }
        catch (UnauthorizedAccessException)
        {
            return true;
        }
    }

    // The exception of each result and system error, on the table of the binding.
    static void ErrorClasses()
    {
        var rows = new[]
        {
            Row(Results.Argument, 0, null, false, typeof(UnithidException)),
            Row(Results.NoUnit, 0, null, false, typeof(UnitConnectException)),
            Row(Results.Open, 13, null, false, typeof(UnitConnectException)),
            Row(Results.Busy, 0, null, false, typeof(UnitBusyException)),
            Row(Results.Write, 0, null, false, typeof(UnithidException)),
            Row(Results.Read, 0, null, false, typeof(UnithidException)),
            Row(Results.Timeout, 0, null, false, typeof(UnitTimeoutException)),
            Row(Results.Protocol, 0, null, false, typeof(UnitProtocolException)),
            Row(Results.Checksum, 0, null, false, typeof(UnitProtocolException)),
            Row(Results.NoMemory, 0, null, false, typeof(UnithidException)),
            Row(Results.Cancelled, 0, null, false, typeof(UnitCancelledException)),
            Row(Results.SystemFailure, 0, null, false, typeof(UnithidException)),
            Row(Results.StatusBase + 3, 0, null, false, typeof(UnitStatusException)),
            Row(Results.File, 0, "f", false, typeof(UnitFileException)),  // refused by the library itself
            Row(Results.File, 2, "f", false, typeof(UnitFileMissingException)),      // ENOENT
            Row(Results.File, 13, "f", false, typeof(UnitFilePermissionException)),  // EACCES
            Row(Results.File, 1, "f", false, typeof(UnitFilePermissionException)),   // EPERM
            Row(Results.File, 21, "f", false, typeof(UnitFileIsADirectoryException)), // EISDIR
            Row(Results.File, 28, "f", false, typeof(UnitFileException)),            // ENOSPC
            Row(Results.File, 2, "f", true, typeof(UnitFileMissingException)),       // ERROR_FILE_NOT_FOUND
            Row(Results.File, 3, "f", true, typeof(UnitFileMissingException)),       // ERROR_PATH_NOT_FOUND
            Row(Results.File, 5, "f", true, typeof(UnitFilePermissionException)),    // ERROR_ACCESS_DENIED
            Row(Results.File, 13, "f", true, typeof(UnitFileException)),             // ERROR_INVALID_DATA
        };
        foreach (var row in rows)
        {
            var f = row.Item1;
            var e = ErrorTable.For(f);
            string what = "result " + f.Result + ", system error " + f.SystemError + (f.Windows ? " (Windows)" : "");
            var failure = e as UnithidException;
            Check(e.GetType() == row.Item2, what + ": " + row.Item2.Name + ", not " + e.GetType().Name);
            Check(failure == null || (failure.Result == f.Result && failure.SystemError == f.SystemError),
                  what + ": Result and SystemError kept");
        }
        var open = new Failure { Function = "unithid_open", Result = Results.Busy, Opening = true };
        Check(ErrorTable.For(open) is UnitConnectException, "opening a unit already open: UnitConnectException");
        var message = new Failure { Function = "unithid_read_message", Result = Results.Timeout };
        Check(ErrorTable.For(message) is UnitMessageTimeoutException, "no message in time: UnitMessageTimeoutException");
        var status = ErrorTable.For(new Failure { Function = "unithid_x", Result = Results.StatusBase + 3 });
        Check(((UnitStatusException)status).Status == 3, "UnitStatusException.Status");
    }

    static Tuple<Failure, Type> Row(int result, int systemError, string fileName, bool windows, Type expected)
    {
        return Tuple.Create(new Failure
        {
            Function = "unithid_x", Result = result, Reason = "why", SystemError = systemError,
            FileName = fileName, Windows = windows,
        }, expected);
    }

    static int ComeAndGo()
    {
        using (var watch = Watch.Open(sim: true))
        {
            var present = watch.Next(TimeSpan.Zero);
            Check(present != null && present.Arrived && present.Unit.Path == "sim:unit" && present.Unit.Port == "1-1",
                  "the watch gives the unit present first");
            Check(watch.Next(TimeSpan.Zero) == null, "then nothing, at once");
            var arrived = watch.Next(TimeSpan.FromSeconds(10));
            Check(arrived != null && arrived.Arrived && arrived.Unit.SerialNumber == "SIM-0002",
                  "the watch gives the unit that arrives");
            var listed = Unit.ListWithPorts(sim: true);
            Check(listed.Count == 2 && listed[1].Port == "1-2" && listed[1].Release == 0x0100,
                  "ListWithPorts gives ports and releases");
            using (var unit = Unit.Open("serial:SIM-0002", sim: true))
            {
                Check(unit.Info.Path == "sim:unit2" && unit.Info.Port == "1-2", "Open by serial number, and Info");
                unit.MessageTimeout = TimeSpan.Zero;
                var started = DateTime.UtcNow;
                Check(Thrown(() => unit.ReadMessage()) is UnitMessageTimeoutException &&
                      DateTime.UtcNow - started < TimeSpan.FromMilliseconds(500), "MessageTimeout zero: no wait");
                unit.Retries = 2;
                Check(unit.Retries == 2 && Thrown(() => unit.Retries = 17) is ArgumentOutOfRangeException,
                      "Retries 0 to 16");
                var left = watch.Next(TimeSpan.FromSeconds(10));
                Check(left != null && !left.Arrived && left.Unit.SerialNumber == "SIM-0002",
                      "the watch gives the unit that leaves");
                Check(Thrown(() => unit.ReadMemory(0, 16)) is UnitGoneException && unit.Gone,
                      "a call on a unit that left throws UnitGoneException, and Gone is true");
            }
            var cancellation = new CancellationTokenSource();
            cancellation.CancelAfter(200);
            Check(Thrown(() => watch.Next(Timeout.InfiniteTimeSpan, cancellation.Token)) is OperationCanceledException,
                  "a cancelled token ends the watch's wait");
            Check(!watch.Events(cancellation.Token).Any(), "Events ends when its token is cancelled");
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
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
