using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Corvane.Vela
{
    // What the library is handed as a callback's user value: a GCHandle that keeps a managed
    // object alive until the library lets go of it (a handler's release, a call's completion),
    // exactly once. The count of those outstanding is for the tests, which read it by reflection.
    internal static class Loans
    {
        private static long outstanding;

        internal static IntPtr Lend(object value)
        {
            var user = GCHandle.ToIntPtr(GCHandle.Alloc(value));
            Interlocked.Increment(ref outstanding);
            return user;
        }

        // The object lent as `user`, which stays lent.
        internal static object Borrowed(IntPtr user)
        {
            return GCHandle.FromIntPtr(user).Target;
        }

        // The object lent as `user`, no longer held for the library.
        internal static object GiveBack(IntPtr user)
        {
            var handle = GCHandle.FromIntPtr(user);
            var value = handle.Target;
            handle.Free();
            Interlocked.Decrement(ref outstanding);
            return value;
        }
    }
}
