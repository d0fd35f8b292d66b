using System;

namespace Corvane.Vela
{
    // The native callbacks of every handler. The library's user value for a handler is its entry,
    // lent until the library releases the handler (removed, or its proxy destroyed, and no call
    // of it running): no table of ours decides when. The callbacks' delegates live in static
    // fields, for as long as the process.
    internal static class EventDispatcher
    {
        internal static readonly Native.EventCallback Callback = OnEvent;
        internal static readonly Native.ReleaseCallback Release = OnRelease;

        // The entry as the user value of a handler about to be added.
        internal static IntPtr Lend(HandlerEntry entry)
        {
            return Loans.Lend(entry);
        }

        // Takes back the user value of a handler that the library has let go of, or never took.
        internal static void GiveBack(IntPtr user)
        {
            // Events posted to a context before the release are dropped when they come up.
            ((HandlerEntry)Loans.GiveBack(user)).Removed = true;
        }

        [AOT.MonoPInvokeCallback(typeof(Native.EventCallback))]
        private static void OnEvent(IntPtr user, IntPtr eventType, IntPtr eventData)
        {
            // Nothing may unwind into the library.
            try
            {
                var entry = (HandlerEntry)Loans.Borrowed(user);
                entry.Deliver(Native.FromUtf8(eventType), Native.FromUtf8(eventData));
            }
            catch (Exception)
            {
            }
        }

        [AOT.MonoPInvokeCallback(typeof(Native.ReleaseCallback))]
        private static void OnRelease(IntPtr user)
        {
            try
            {
                GiveBack(user);
            }
            catch (Exception)
            {
            }
        }
    }
}
