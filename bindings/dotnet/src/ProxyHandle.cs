using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Corvane.Vela
{
    // Owns one native proxy. The SafeHandle's reference count keeps the proxy alive while a call
    // uses it, and its release runs once, whether from Dispose or from the finaliser.
    internal sealed class ProxyHandle : SafeHandle
    {
        // The event dispatcher's entries of this proxy's handlers, dropped with the proxy.
        private readonly List<long> handlerIds = new List<long>();

        public ProxyHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        internal void Track(long handlerId)
        {
            lock (handlerIds)
            {
                handlerIds.Add(handlerId);
            }
        }

        internal void Untrack(long handlerId)
        {
            lock (handlerIds)
            {
                handlerIds.Remove(handlerId);
            }
        }

        protected override bool ReleaseHandle()
        {
            // First: an event still queued on the listener finds no handler any more.
            lock (handlerIds)
            {
                foreach (var id in handlerIds)
                {
                    EventDispatcher.Forget(id);
                }
                handlerIds.Clear();
            }
            var proxy = handle;
            if (Native.vela_proxy_destroy(proxy) == Native.WrongThread)
            {
                // Released on the proxy's own listener thread (disposed, or let go, inside one of
                // its handlers): the library waits for the listener to finish, which it cannot
                // do from inside it. Another thread does it once this handler has returned.
                var thread = new Thread(() => Native.vela_proxy_destroy(proxy));
                thread.IsBackground = true;
                thread.Name = "Vela proxy release";
                thread.Start();
            }
            return true;
        }
    }
}
