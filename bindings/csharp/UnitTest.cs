// SPDX-License-Identifier: MIT
// The C# binding against the simulated unit: UnitTest.exe DIRECTORY [all | two-units | come-and-go].
// DIRECTORY receives the test's files. The environment names the simulated
// library (UNITHID_SIM_LIBRARY, or none: the package's own) and its settings:
// replies at once, a radio identifier, a volunteered message. With
// "two-units", at the link's full speed, it checks an *Async read cancelled by
// its token and two units from two threads instead, and exits 77 (skipped)
// where fewer are simulated; with "come-and-go" a watch of a simulated bus
// whose second unit arrives at 0.5 s and leaves at 1.5 s
// (UNITHID_SIM_SCHEDULE), a unit's identity, waits and retries, and Gone.
// Built with UNITHID_SPAN where the assembly has the Span<byte> and
// Memory<byte> overloads.

using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Threading;
using System.Threading.Tasks;
using System.Xml;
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
            Console.WriteLine("library: " + Unit.LibraryFile(sim: true));
            if (args.Length > 1 && args[1] == "two-units") return TwoUnits();
            if (args.Length > 1 && args[1] == "come-and-go") return ComeAndGo();
            Calls(directory);
            Failures(directory);
            ErrorClasses();
            Events();
            Cancelling();
            AsyncCalls(directory);
            AsyncCancelling();
#if UNITHID_SPAN
            SpanCalls();
#endif
            Documentation();
            NullableAnnotations();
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
            Row(Results.Nested, 0, null, false, typeof(UnithidException)),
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

    // The exception that awaiting task throws, or null; and the task's state after it.
    static Exception Awaited(Task task)
    {
        try { task.GetAwaiter().GetResult(); } catch (Exception e) { return e; }
        return null;
    }

    // An IProgress that keeps what it is given, and on which thread.
    sealed class Reports : IProgress<TransferProgress>
    {
        public readonly List<TransferProgress> Seen = new List<TransferProgress>();
        public readonly HashSet<int> Threads = new HashSet<int>();
        public void Report(TransferProgress value)
        {
            lock (Seen) { Seen.Add(value); Threads.Add(Thread.CurrentThread.ManagedThreadId); }
        }
    }

    static void AsyncCalls(string directory)
    {
        using (var unit = Unit.Open(sim: true))
        {
            unit.RtcUpdateAsync().Wait();
            unit.ResetUnitAsync().Wait();
            unit.RefreshParametersAsync().Wait();
            unit.SendMessageAsync(1, 2).Wait();
            Check(unit.CatchRadioIdAsync(0, longId: true).Result == 0x0C0D0E0A0BUL, "CatchRadioIdAsync: 40 bits");
            Check(unit.CatchLongRadioIdAsync(0).Result == 0x0C0D0E0A0BUL, "CatchLongRadioIdAsync");
            Check(Awaited(unit.ReadMessageAsync()) is UnitMessageTimeoutException,
                  "ReadMessageAsync: UnitMessageTimeoutException when none comes");

            var data = new byte[20000];
            for (int i = 0; i < data.Length; i++) data[i] = (byte)(i * 11 + 1);
            var reports = new Reports();
            int me = Thread.CurrentThread.ManagedThreadId;
            unit.WriteMemoryAsync(0x1000, data, reports).Wait();
            Check(reports.Seen.Count >= 5 && reports.Seen.Last().Done == 20000 && reports.Seen.Last().Total == 20000,
                  "WriteMemoryAsync reports its progress to the IProgress, to the end");
            Check(!reports.Threads.Contains(me), "the call ran on another thread");
            Check(unit.ReadMemoryAsync(0x1000, data.Length).Result.SequenceEqual(data), "ReadMemoryAsync round trip");
            var part = new byte[8];
            unit.ReadMemoryAsync(0x1000 + 2, part, 1, 4).Wait();
            Check(part.Skip(1).Take(4).SequenceEqual(data.Skip(2).Take(4)) && part[0] == 0 && part[5] == 0,
                  "ReadMemoryAsync into part of an array");
            unit.WriteMemoryAsync(0x9000, data, 10, 5).Wait();
            Check(unit.ReadMemory(0x9000, 5).SequenceEqual(data.Skip(10).Take(5)), "WriteMemoryAsync of part of an array");

            string image = Path.Combine(directory, "async.bin"), back = Path.Combine(directory, "async back.bin");
            File.WriteAllBytes(image, data);
            unit.WriteFromFileAsync(image, 0x3000).Wait();
            var fileReports = new Reports();
            unit.ReadToFileAsync(back, 0x3000, (uint)data.Length, fileReports).Wait();
            Check(File.ReadAllBytes(back).SequenceEqual(data) && fileReports.Seen.Last().Done == 20000,
                  "the file calls' *Async forms, with progress");
            Check(Awaited(unit.WriteFromFileAsync(Path.Combine(directory, "none", "x.bin"), 0))
                  is UnitFileMissingException, "a failure of an *Async call is its own exception");
            Check(Thrown(() => unit.ReadMemoryAsync(0xFFFFFFFF, 2)) is ArgumentOutOfRangeException &&
                  Thrown(() => unit.WriteMemoryAsync(0, (byte[])null)) is ArgumentNullException,
                  "bad arguments of an *Async call throw at once");
        }
    }

    // Every way of cancelling an *Async call ends its task Canceled, and awaiting it throws the one
    // cancel exception, UnitCancelledException, once the call has ended; the unit works after it.
    static void AsyncCancelling()
    {
        using (var unit = Unit.Open(sim: true))
        {
            CancellationTokenSource source = null;
            var ways = new Dictionary<string, Action<ProgressEventArgs>>
            {
                { "a cancelled token", e => source.Cancel() },
                { "Cancel()", e => unit.Cancel() },
                { "ProgressEventArgs.Cancel", e => e.Cancel = true },
            };
            foreach (var way in ways)
            {
                source = new CancellationTokenSource();
                EventHandler<ProgressEventArgs> handler = (sender, e) => { if (e.Done >= 8192) way.Value(e); };
                unit.ProgressChanged += handler;
                var task = unit.ReadMemoryAsync(0, 256 * 1024, null, source.Token);
                var thrown = Awaited(task) as UnitCancelledException;
                unit.ProgressChanged -= handler;
                Check(thrown != null && thrown.Result == Results.Cancelled && thrown.Reason.Length > 0,
                      way.Key + " (async): UnitCancelledException with the reason");
                Check(task.IsCanceled, way.Key + " (async): the task is Canceled");
                var token = way.Key == "a cancelled token" ? source.Token : CancellationToken.None;
                Check(thrown != null && thrown.CancellationToken == token, way.Key + " (async): the token of the cancel");
                Check(unit.ReadMemoryAsync(0, 4).Result.Length == 4, way.Key + " (async): the unit works after it");
            }
            var cancelled = new CancellationTokenSource();
            cancelled.Cancel();
            var before = unit.ReadMessageAsync(cancelled.Token);
            Check(Awaited(before) is UnitCancelledException && before.IsCanceled,
                  "a token cancelled before an *Async call: UnitCancelledException, Canceled");
        }
    }

#if UNITHID_SPAN
    static void SpanCalls()
    {
        using (var unit = Unit.Open(sim: true))
        {
            var data = new byte[] { 1, 2, 3, 4, 5, 6, 7, 8 };
            unit.WriteMemory(0x7000, new ReadOnlySpan<byte>(data, 2, 4));
            Span<byte> into = stackalloc byte[6];
            unit.ReadMemory(0x7000, into.Slice(1, 4));
            Check(into.ToArray().SequenceEqual(new byte[] { 0, 3, 4, 5, 6, 0 }), "WriteMemory and ReadMemory on spans");
            var memory = new byte[10];
            unit.WriteMemoryAsync(0x7100, new ReadOnlyMemory<byte>(data, 0, 8)).Wait();
            unit.ReadMemoryAsync(0x7100, new Memory<byte>(memory, 1, 8)).Wait();
            Check(memory.Skip(1).Take(8).SequenceEqual(data) && memory[0] == 0 && memory[9] == 0,
                  "WriteMemoryAsync and ReadMemoryAsync on memories");
            unit.WriteMemory(0x7200, ReadOnlySpan<byte>.Empty);
            unit.ReadMemoryAsync(0x7200, Memory<byte>.Empty).Wait();
            Check(Thrown(() => unit.ReadMemory(0xFFFFFFFF, new Span<byte>(new byte[2]))) is ArgumentOutOfRangeException,
                  "a span's region past 0xFFFFFFFF is refused before the call");
        }
    }
#endif

    // The XML documentation beside the assembly has a summary for every public and protected member
    // of every public type, under the member's documentation ID.
    static void Documentation()
    {
        var assembly = typeof(Unit).Assembly;
        string file = Path.ChangeExtension(assembly.Location, ".xml");
        if (!File.Exists(file))
        {
            Check(false, "the XML documentation " + file + " is beside the assembly");
            return;
        }
        var summaries = new Dictionary<string, string>();
        var xml = new XmlDocument();
        xml.Load(file);
        foreach (XmlElement member in xml.SelectNodes("/doc/members/member"))
        {
            var summary = member.SelectSingleNode("summary");
            summaries[member.GetAttribute("name")] = summary == null ? "" : summary.InnerText.Trim();
        }
        var lacking = new List<string>();
        const BindingFlags declared = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance |
                                      BindingFlags.Static | BindingFlags.DeclaredOnly;
        foreach (var type in assembly.GetExportedTypes())
        {
            var ids = new List<string> { "T:" + DocName(type) };
            foreach (var member in type.GetMembers(declared))
            {
                if (!Visible(member)) continue;
                var field = member as FieldInfo;
                if (field != null && field.IsSpecialName) continue;  // an enum's value__
                string id = DocId(member);
                if (id != null) ids.Add(id);
            }
            foreach (var id in ids)
            {
                string summary;
                if (!summaries.TryGetValue(id, out summary) || summary.Length == 0) lacking.Add(id);
            }
        }
        Check(lacking.Count == 0, "every public member is documented; lacking: " + string.Join(", ", lacking));
        Check(summaries.ContainsKey("M:Unithid.Unit.ReadMemoryAsync(System.UInt32,System.Int32," +
                                    "System.IProgress{Unithid.TransferProgress},System.Threading.CancellationToken)"),
              "the documentation IDs are computed as the compiler writes them");
    }

    static bool Visible(MemberInfo member)
    {
        var method = member as MethodBase;
        if (method != null) return !method.IsSpecialName || method is ConstructorInfo
            ? (method.IsPublic || method.IsFamily || method.IsFamilyOrAssembly) && !method.IsPrivate
            : false;
        var property = member as PropertyInfo;
        if (property != null)
            return property.GetAccessors(true).Any(a => a.IsPublic || a.IsFamily || a.IsFamilyOrAssembly);
        var ev = member as EventInfo;
        if (ev != null) return ev.GetAddMethod(true) != null && ev.GetAddMethod(true).IsPublic;
        var field = member as FieldInfo;
        if (field != null) return field.IsPublic || field.IsFamily || field.IsFamilyOrAssembly;
        var nested = member as Type;
        return nested != null && (nested.IsNestedPublic || nested.IsNestedFamily);
    }

    static string DocId(MemberInfo member)
    {
        string owner = DocName(member.DeclaringType);
        if (member is FieldInfo) return "F:" + owner + "." + member.Name;
        if (member is PropertyInfo) return "P:" + owner + "." + member.Name;
        if (member is EventInfo) return "E:" + owner + "." + member.Name;
        if (member is Type) return "T:" + DocName((Type)member);
        var method = member as MethodBase;
        if (method == null) return null;
        string name = method is ConstructorInfo ? "#ctor" : method.Name;
        var parameters = method.GetParameters();
        string list = parameters.Length == 0 ? "" :
            "(" + string.Join(",", parameters.Select(p => DocName(p.ParameterType))) + ")";
        return "M:" + owner + "." + name + list;
    }

    // A type as documentation IDs name it: namespaces and nesting by dots, generic arguments in braces,
    // a by-reference parameter with @.
    static string DocName(Type type)
    {
        if (type.IsByRef) return DocName(type.GetElementType()) + "@";
        if (type.IsArray) return DocName(type.GetElementType()) + "[]";
        string name = type.IsNested ? DocName(type.DeclaringType) + "." + type.Name
                                    : (type.Namespace == null ? "" : type.Namespace + ".") + type.Name;
        if (!type.IsGenericType) return name;
        name = name.Substring(0, name.IndexOf('`'));
        return name + "{" + string.Join(",", type.GetGenericArguments().Select(DocName)) + "}";
    }

    // What a C# 8 compiler reads of nullability: every public type non-null by default
    // ([NullableContext(1)]), and [Nullable(2)] (or a list of flags) where a null is allowed.
    static void NullableAnnotations()
    {
        var assembly = typeof(Unit).Assembly;
        var untyped = assembly.GetExportedTypes().Where(t => !t.IsValueType && !t.IsEnum &&
            !(t.IsAbstract && t.IsSealed && t.GetFields().All(f => f.IsLiteral)))
            .Where(t => Flags(t.GetCustomAttributesData(), "NullableContextAttribute") != "1").Select(t => t.Name).ToList();
        Check(untyped.Count == 0, "every public class is [NullableContext(1)]; not: " + string.Join(", ", untyped));
        var asyncRead = typeof(Unit).GetMethod("ReadMemoryAsync", new[] { typeof(uint), typeof(int),
            typeof(IProgress<TransferProgress>), typeof(CancellationToken) });
        var rows = new[]
        {
            Tuple.Create("Unit.Open(path)", typeof(Unit).GetMethod("Open").GetParameters()[0].GetCustomAttributesData(), "2"),
            Tuple.Create("Unit.Path", typeof(Unit).GetProperty("Path").GetCustomAttributesData(), "2"),
            Tuple.Create("Unit.LineReceived", typeof(Unit).GetEvent("LineReceived").GetCustomAttributesData(), "2,1"),
            Tuple.Create("Unit.ProgressChanged", typeof(Unit).GetEvent("ProgressChanged").GetCustomAttributesData(), "2,1"),
            Tuple.Create("ReadMemoryAsync(progress)", asyncRead.GetParameters()[2].GetCustomAttributesData(), "2"),
            Tuple.Create("UnitCallbackException.CallError",
                         typeof(UnitCallbackException).GetProperty("CallError").GetCustomAttributesData(), "2"),
        };
        foreach (var row in rows)
            Check(Flags(row.Item2, "NullableAttribute") == row.Item3, row.Item1 + " is [Nullable(" + row.Item3 + ")]");
    }

    // The flags of the attribute of that name among those, as "1" or "2,1"; null when it is not there.
    static string Flags(IList<CustomAttributeData> attributes, string name)
    {
        foreach (var attribute in attributes)
        {
            if (attribute.AttributeType.Name != name) continue;
            var value = attribute.ConstructorArguments[0].Value;
            var list = value as IList<CustomAttributeTypedArgument>;
            return list == null ? value.ToString() : string.Join(",", list.Select(a => a.Value.ToString()));
        }
        return null;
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
        // An *Async read cancelled by its token ends within 0.25 s, the unit free for the next call.
        using (var unit = Unit.Open(sim: true))
        {
            var source = new CancellationTokenSource();
            var moving = new ManualResetEventSlim();
            unit.ProgressChanged += (s, e) => moving.Set();
            var task = unit.ReadMemoryAsync(0, 256 * 1024, null, source.Token);
            moving.Wait();
            var clock = Stopwatch.StartNew();
            source.Cancel();
            var thrown = Awaited(task);
            double late = clock.Elapsed.TotalSeconds;
            Console.WriteLine("the cancelled *Async read ended " + (late * 1000).ToString("F0") + " ms after its token");
            Check(thrown is UnitCancelledException && task.IsCanceled && late < 0.25,
                  "an *Async read cancelled by its token ends within 0.25 s");
            Check(unit.WriteMemoryAsync(0, new byte[16]).Wait(5000), "the unit works after it");
        }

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
