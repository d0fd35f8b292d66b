using System;
using System.Threading;

namespace Corvane.Vela
{
    // What AddHandler returns: disposing it removes the handler, once.
    internal sealed class EventSubscription : IDisposable
    {
        private readonly VelaProxy proxy;
        private readonly IntPtr native;
        private int disposed;

        internal EventSubscription(VelaProxy proxy, IntPtr native)
        {
            this.proxy = proxy;
            this.native = native;
        }

        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) == 0)
            {
                proxy.RemoveHandler(native);
            }
        }
    }
}
