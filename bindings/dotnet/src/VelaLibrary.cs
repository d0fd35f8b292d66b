using System.Runtime.CompilerServices;

namespace Corvane.Vela
{
    /// <summary>The native library that the binding runs with.</summary>
    public static class VelaLibrary
    {
        /// <summary>The native library's version, such as "3.1.2.0".</summary>
        public static string Version
        {
            get
            {
                NativeLoader.Ensure();
                return NativeVersion();
            }
        }

        // Apart from Version, as VelaProxy's constructor: after NativeLoader.Ensure.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static string NativeVersion()
        {
            return Native.FromUtf8(Native.vela_library_version());
        }
    }
}
