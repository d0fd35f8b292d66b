using System;
using System.Collections.Generic;

namespace Corvane.Vela
{
    // The one native callback of every handler. The library gets a number as its user value and
    // the callback looks the handler up by it, so that a handler removed, or a proxy released,
    // while an event is under way is simply not found: no pointer into managed memory is ever
    // handed out. The callback's delegate lives in a static field, for as long as the process.
    internal static class EventDispatcher
    {
        internal static readonly Native.EventCallback Callback = OnEvent;

        private static readonly Dictionary<long, HandlerEntry> Entries =
            new Dictionary<long, HandlerEntry>();
        private static long lastId;

        internal static long Add(HandlerEntry entry)
        {
            lock (Entries)
            {
                var id = ++lastId;
                Entries.Add(id, entry);
                return id;
            }
        }

        internal static void Forget(long id)
        {
            lock (Entries)
            {
                HandlerEntry entry;
                if (Entries.TryGetValue(id, out entry))
                {
                    entry.Removed = true;
                    Entries.Remove(id);
                }
            }
        }

        [AOT.MonoPInvokeCallback(typeof(Native.EventCallback))]
        private static void OnEvent(IntPtr user, IntPtr eventType, IntPtr eventData)
        {
            // Nothing may unwind into the library.
            try
            {
                HandlerEntry entry;
                lock (Entries)
                {
                    Entries.TryGetValue(user.ToInt64(), out entry);
                }
                if (entry != null)
                {
                    entry.Deliver(Native.FromUtf8(eventType), Native.FromUtf8(eventData));
                }
            }
            catch (Exception)
            {
            }
        }
    }
}
