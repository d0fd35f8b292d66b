using System;
using System.Runtime.InteropServices;

namespace Corvane.Vela
{
    // Owns one native application description.
    internal sealed class ApplicationHandle : SafeHandle
    {
        public ApplicationHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.vela_application_destroy(handle);
            return true;
        }
    }
}
