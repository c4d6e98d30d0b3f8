// SPDX-License-Identifier: MIT
// The C# binding's image calls against the simulated unit: ImageTest.exe DIRECTORY. A HEX image
// from an array and from a path lands byte for byte and dumps back to the very text; an image at
// fault is UnitImageException with its line, nothing sent; a difference is
// UnitImageMismatchException with its address and both bytes; progress runs over the whole image
// and a token cancels a load.

using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using Unithid;

static class ImageTest
{
    static int passed, failed;

    static void Check(bool condition, string what)
    {
        if (condition) { passed++; return; }
        failed++;
        Console.WriteLine("FAILED: " + what);
    }

    static Exception Thrown(Action body)
    {
        try { body(); } catch (Exception e) { return e; }
        return null;
    }

    // Intel HEX of data at address (below 64 KiB), 16 bytes a record.
    static byte[] Hex(uint address, byte[] data)
    {
        var text = new StringBuilder();
        for (int at = 0; at < data.Length; at += 16)
        {
            var chunk = data.Skip(at).Take(16).ToArray();
            uint a = address + (uint)at;
            var body = new List<byte> { (byte)chunk.Length, (byte)(a >> 8), (byte)a, 0 };
            body.AddRange(chunk);
            text.Append(':').Append(string.Concat(body.Select(b => b.ToString("X2"))));
            text.Append(((byte)(-body.Sum(b => b))).ToString("X2")).Append('\n');
        }
        text.Append(":00000001FF\n");
        return Encoding.ASCII.GetBytes(text.ToString());
    }

    static int Main(string[] args)
    {
        Directory.CreateDirectory(args[0]);
        try
        {
            Images(args[0]);
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAILED: unexpected " + e);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    static void Images(string directory)
    {
        var data = Enumerable.Range(0, 5000).Select(i => (byte)(i * 7 + 3)).ToArray();
        var image = Hex(0x1000, data);
        using (var unit = Unit.Open(sim: true))
        {
            var progress = new List<ulong>();
            unit.ProgressChanged += (s, e) => progress.Add(e.Done);
            unit.LoadImage(image, verify: true);
            Check(progress.Count > 0 && progress.Last() == 2UL * (ulong)data.Length, "progress over the load and its verify");
            Check(unit.ReadMemory(0x1000, data.Length).SequenceEqual(data), "a HEX image from an array lands byte for byte");
            Check(unit.DumpImage(0x1000, (uint)data.Length, ImageFormat.IntelHex).SequenceEqual(image),
                  "a dump into an array is the very text");
            string path = Path.Combine(directory, "fw.hex"), back = Path.Combine(directory, "back.hex");
            File.WriteAllBytes(path, image);
            unit.LoadImage(path, baseAddress: 0x20000);
            Check(unit.ReadMemory(0x21000, data.Length).SequenceEqual(data), "a HEX image from a path, moved by its base");
            unit.DumpImage(back, 0x1000, (uint)data.Length);
            Check(File.ReadAllBytes(back).SequenceEqual(image), "a dump into a path is the very text");

            var bad = Encoding.ASCII.GetString(image).Split('\n');
            bad[2] = bad[2].Substring(0, bad[2].Length - 2) + (bad[2].EndsWith("00") ? "01" : "00");
            unit.WriteMemory(0x30000, new byte[16]);
            var fault = Thrown(() => unit.LoadImage(Encoding.ASCII.GetBytes(string.Join("\n", bad)), ImageFormat.IntelHex, 0x2F000))
                as UnitImageException;
            Check(fault != null && fault.Line == 3 && fault.Reason.Contains("line 3"), "an image at fault names its line");
            Check(unit.ReadMemory(0x30000, 16).All(b => b == 0), "nothing of it was sent");

            unit.WriteMemory(0x1000 + 4321, new[] { (byte)(data[4321] ^ 0xFF) });
            var differs = Thrown(() => unit.VerifyImage(image)) as UnitImageMismatchException;
            Check(differs != null && differs.Address == 0x1000 + 4321 && differs.UnitByte == (byte)(data[4321] ^ 0xFF)
                  && differs.ImageByte == data[4321], "a difference names its address and both bytes");

            var cancellation = new CancellationTokenSource();
            unit.ProgressChanged += (s, e) => { if (e.Done >= 4096) cancellation.Cancel(); };
            Check(Thrown(() => unit.LoadImage(image, cancellationToken: cancellation.Token)) is UnitCancelledException,
                  "a token cancels a load");
            Check(Thrown(() => unit.DumpImage(0, 16, ImageFormat.Elf)) is ArgumentException, "no ELF dump");
        }
    }
}
