using System;
using System.Threading;

namespace Corvane.Vela
{
    // One handler as the dispatcher calls it. It holds its proxy weakly: an undisposed proxy
    // that its program let go of can still be collected while its events flow.
    internal sealed class HandlerEntry
    {
        private readonly Action<string, string> handler;
        private readonly SynchronizationContext context;
        private readonly WeakReference<VelaProxy> proxy;
        private volatile bool removed;

        internal HandlerEntry(Action<string, string> handler, SynchronizationContext context,
                              WeakReference<VelaProxy> proxy)
        {
            this.handler = handler;
            this.context = context;
            this.proxy = proxy;
        }

        internal bool Removed
        {
            get { return removed; }
            set { removed = value; }
        }

        internal void Deliver(string eventType, string eventData)
        {
            if (removed)
            {
                return;
            }
            if (context == null)
            {
                Invoke(eventType, eventData);
                return;
            }
            try
            {
                context.Post(_ => Invoke(eventType, eventData), null);
            }
            catch (Exception error)
            {
                Report(error, eventType, eventData);
            }
        }

        // Events posted to a context before the removal are dropped when they come up.
        private void Invoke(string eventType, string eventData)
        {
            if (removed)
            {
                return;
            }
            try
            {
                handler(eventType, eventData);
            }
            catch (Exception error)
            {
                Report(error, eventType, eventData);
            }
        }

        private void Report(Exception error, string eventType, string eventData)
        {
            VelaProxy owner;
            if (!proxy.TryGetTarget(out owner) || !owner.ReportHandlerException(error, eventType,
                                                                              eventData))
            {
                try
                {
                    Console.Error.WriteLine("Corvane.Vela: a handler of \"" + eventType +
                                            "\" threw: " + error);
                }
                catch (Exception)
                {
                }
            }
        }
    }
}
