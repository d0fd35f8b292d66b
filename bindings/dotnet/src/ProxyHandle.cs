using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Corvane.Vela
{
    // Owns one native proxy. The SafeHandle's reference count keeps the proxy alive while a call
    // uses it, and its release runs once, whether from Dispose, from the finaliser or at exit.
    internal sealed class ProxyHandle : SafeHandle
    {
        // The proxies not released yet, held weakly (until their finaliser has run), for the
        // release at process exit.
        private static readonly Dictionary<long, WeakReference> Open =
            new Dictionary<long, WeakReference>();
        private static long lastOpen;
        private static bool watchingExit;
        private long openId;

        public ProxyHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        // The cancel token that every blocking request of the proxy carries, triggered by
        // VelaProxy.Dispose; released with the proxy. Zero until the proxy has one.
        internal IntPtr DisposeToken { get; set; }

        // From now on the proxy is released at process exit at the latest.
        internal void ReleaseAtExit()
        {
            lock (Open)
            {
                if (!watchingExit)
                {
                    AppDomain.CurrentDomain.ProcessExit += OnProcessExit;
                    watchingExit = true;
                }
                openId = ++lastOpen;
                Open.Add(openId, new WeakReference(this, true));
            }
        }

        // Ends the blocking requests under way and releases the proxy (at once, or once they
        // have let go of it).
        internal void End()
        {
            Native.vela_cancel_trigger(DisposeToken);
            Dispose();
        }

        // A proxy still open when the runtime shuts down is released here, while the runtime
        // still runs callbacks: later, a completion or an event that its release brings about
        // would wait for ever to enter the runtime, and the release with it; and a listener left
        // running is a thread that the runtime waits for at exit.
        private static void OnProcessExit(object sender, EventArgs e)
        {
            var open = new List<ProxyHandle>();
            lock (Open)
            {
                foreach (var weak in Open.Values)
                {
                    var proxy = weak.Target as ProxyHandle;
                    if (proxy != null)
                    {
                        open.Add(proxy);
                    }
                }
            }
            foreach (var proxy in open)
            {
                try
                {
                    proxy.End();
                }
                catch (Exception)
                {
                }
            }
        }

        protected override bool ReleaseHandle()
        {
            lock (Open)
            {
                Open.Remove(openId);
            }
            var proxy = handle;
            var token = DisposeToken;
            if (Native.vela_proxy_destroy(proxy) == Native.WrongThread)
            {
                // Released on the proxy's own listener thread (disposed, or let go, inside one of
                // its handlers): the library waits for the listener to finish, which it cannot
                // do from inside it. Another thread does it once this handler has returned.
                var thread = new Thread(() =>
                {
                    Native.vela_proxy_destroy(proxy);
                    Native.vela_cancel_destroy(token);
                });
                thread.IsBackground = true;
                thread.Name = "Vela proxy release";
                thread.Start();
                return true;
            }
            Native.vela_cancel_destroy(token);
            return true;
        }
    }
}
