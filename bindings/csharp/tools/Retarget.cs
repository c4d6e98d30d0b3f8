// SPDX-License-Identifier: MIT
// Retarget.exe IN OUT NETSTANDARD: the assembly IN, built with Mono's compiler against Mono's class
// library, written to OUT as a netstandard2.1 assembly: its reference to mscorlib becomes a
// reference to netstandard 2.1 (the only reference it may have), and every type it takes from it
// must be one that NETSTANDARD (the netstandard.dll of Mono's Facades, which forwards netstandard
// 2.1's types) has; one that is not fails the run, naming it. Mono's compiler cannot build against
// netstandard itself: Debian has no netstandard reference assembly, and the facade defines no types.

using System;
using System.Collections.Generic;
using System.Linq;
using Mono.Cecil;

static class Retarget
{
    static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: Retarget.exe IN OUT NETSTANDARD");
            return 2;
        }
        var facade = ModuleDefinition.ReadModule(args[2]);
        var known = new HashSet<string>(facade.ExportedTypes.Select(t => t.FullName)
                                        .Concat(facade.Types.Select(t => t.FullName)));
        var version = facade.Assembly.Name.Version;
        if (version < new Version(2, 1, 0, 0))
        {
            Console.Error.WriteLine(args[2] + " is netstandard " + version + ", not 2.1");
            return 1;
        }

        var assembly = AssemblyDefinition.ReadAssembly(args[0]);
        var module = assembly.MainModule;
        var references = module.AssemblyReferences;
        if (references.Count != 1 || references[0].Name != "mscorlib")
        {
            Console.Error.WriteLine(args[0] + " must reference mscorlib alone, not " +
                                    string.Join(", ", references.Select(r => r.Name)));
            return 1;
        }
        var missing = new SortedSet<string>();
        foreach (var type in module.GetTypeReferences())
        {
            var outermost = type;
            while (outermost.DeclaringType != null) outermost = outermost.DeclaringType;
            if (outermost.Scope == references[0] && !known.Contains(outermost.FullName)) missing.Add(outermost.FullName);
        }
        if (missing.Count > 0)
        {
            Console.Error.WriteLine(args[0] + " uses types that netstandard 2.1 lacks: " + string.Join(", ", missing));
            return 1;
        }
        // Cecil's type system (what it writes signatures with) takes the corlib reference once, by
        // the name mscorlib: taken before the rename, it is the renamed reference.
        if (module.TypeSystem.Corlib != references[0])
        {
            Console.Error.WriteLine(args[0] + ": its corlib is not its mscorlib reference");
            return 1;
        }
        references[0].Name = "netstandard";
        references[0].Version = new Version(2, 1, 0, 0);
        references[0].PublicKeyToken = new byte[] { 0xcc, 0x7b, 0x13, 0xff, 0xcd, 0x2d, 0xdd, 0x51 };
        assembly.Write(args[1]);
        Console.WriteLine(args[1] + ": references " +
                          string.Join(", ", module.AssemblyReferences.Select(r => r.Name + " " + r.Version)));
        return 0;
    }
}
