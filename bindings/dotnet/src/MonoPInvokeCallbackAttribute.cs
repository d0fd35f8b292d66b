using System;

namespace AOT
{
    // Marks a method that native code calls back, so that ahead-of-time compilers (Unity's
    // IL2CPP, Mono's full AOT) generate its entry point. They recognise the attribute by name.
    [AttributeUsage(AttributeTargets.Method)]
    internal sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type type)
        {
            Type = type;
        }

        public Type Type { get; private set; }
    }
}
