// SPDX-License-Identifier: MIT
// The nullable annotations of the public API, as a C# 8 compiler writes them into an assembly,
// written here by hand: Mono's compiler (mcs, C# 7.2) has no nullable reference types, and the
// compilers that have them read these attributes from the assembly by their names. Each public
// type is [NullableContext(1)] (its reference types are never null); what may be null carries
// [Nullable(2)] (one byte per reference type in a constructed type, outermost first).

namespace System.Runtime.CompilerServices
{
    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Event | AttributeTargets.Field |
                    AttributeTargets.GenericParameter | AttributeTargets.Parameter | AttributeTargets.Property |
                    AttributeTargets.ReturnValue, AllowMultiple = false, Inherited = false)]
    sealed class NullableAttribute : Attribute
    {
        public readonly byte[] NullableFlags;
        public NullableAttribute(byte flag) { NullableFlags = new[] { flag }; }
        public NullableAttribute(byte[] flags) { NullableFlags = flags; }
    }

    [AttributeUsage(AttributeTargets.Class | AttributeTargets.Delegate | AttributeTargets.Interface |
                    AttributeTargets.Method | AttributeTargets.Struct, AllowMultiple = false, Inherited = false)]
    sealed class NullableContextAttribute : Attribute
    {
        public readonly byte Flag;
        public NullableContextAttribute(byte flag) { Flag = flag; }
    }
}
