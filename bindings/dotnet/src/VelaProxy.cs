using System;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;

namespace Corvane.Vela
{
    /// <summary>
    /// A request proxy on one named pipe of the application: <see cref="Register"/>, then any
    /// number of <see cref="Execute"/>, then <see cref="Deregister"/>; made with events, it also
    /// receives the events that the application pushes once a registration got a non-empty
    /// reply.
    /// </summary>
    /// <remarks>
    /// <para>Requests may come from any thread; the proxy runs one at a time, and a second waits
    /// for the first. Handlers may be added and removed from any thread, handlers included.</para>
    /// <para>Handlers run on the proxy's listener thread, one event at a time, unless they were
    /// added with a <see cref="SynchronizationContext"/>: a handler that blocks holds up every
    /// later event. An exception from a handler goes to <see cref="UnhandledHandlerException"/>
    /// (or to the standard error stream when nobody listens) and the listener goes on.</para>
    /// <para>Dispose the proxy when done: that ends a request in flight, stops the listener and
    /// closes the pipe without deregistering. A handler still runs after Dispose returns only if
    /// it had started before. A handler's delegate that refers to its proxy keeps the proxy
    /// alive; one that does not lets an undisposed proxy be collected, and its finaliser then
    /// releases it the same way.</para>
    /// </remarks>
    public sealed class VelaProxy : IDisposable
    {
        private readonly ProxyHandle handle;
        private readonly WeakReference<VelaProxy> self;
        // One request at a time here as in the library: a cancellation then reaches only the
        // call it is meant for, and a queued asynchronous request waits without a thread.
        private readonly SemaphoreSlim turn = new SemaphoreSlim(1, 1);
        // Guards current, and keeps a cancellation from reaching a later request.
        private readonly object flight = new object();
        private PendingCall current;
        private TimeSpan requestTimeout;
        private TimeSpan spin;
        private int disposed;

        /// <summary>
        /// Makes a proxy for the pipe <paramref name="pipeName"/>; with
        /// <paramref name="withEvents"/>, events come on the pipe of that name followed by
        /// "Event". Opens nothing yet.
        /// </summary>
        /// <exception cref="ArgumentNullException">The name is null.</exception>
        /// <exception cref="VelaMisuseException">The name is empty or cannot name a pipe on this
        /// system.</exception>
        public VelaProxy(string pipeName, bool withEvents = false)
        {
            var name = Native.ToUtf8(pipeName, "pipeName");
            NativeLoader.Ensure();
            handle = Create(name, withEvents);
            self = new WeakReference<VelaProxy>(this);
            PipeName = pipeName;
            HasEvents = withEvents;
            var timeout = NumberFromEnvironment("VELA_REQUEST_TIMEOUT_MS");
            requestTimeout = timeout == 0 ? Timeout.InfiniteTimeSpan : TimeSpan.FromMilliseconds(timeout);
            spin = TimeSpan.FromTicks(Math.Min(NumberFromEnvironment("VELA_SPIN_US"), MaxSpinMicroseconds) * 10L);
        }

        /// <summary>The request pipe's name.</summary>
        public string PipeName { get; private set; }

        /// <summary>Whether the proxy was made with the event channel.</summary>
        public bool HasEvents { get; private set; }

        /// <summary>
        /// Raised when a handler threw, on the thread where it ran, with the exception and the
        /// event. The listener goes on with the next event. An exception from this event's own
        /// handlers is dropped.
        /// </summary>
        public event EventHandler<VelaHandlerExceptionEventArgs> UnhandledHandlerException;

        /// <summary>
        /// The bound on each later exchange (a request sent and its whole reply; for
        /// <see cref="Register"/> the search for the server too), or
        /// <see cref="Timeout.InfiniteTimeSpan"/> to wait as long as the server takes. A request
        /// that takes longer fails with <see cref="VelaTimeoutException"/>, and the proxy must
        /// deregister and register again. Starts from the environment variable
        /// VELA_REQUEST_TIMEOUT_MS (milliseconds) when the proxy is made.
        /// </summary>
        /// <exception cref="ArgumentOutOfRangeException">Zero, negative (other than infinite) or
        /// above about 49 days.</exception>
        public TimeSpan RequestTimeout
        {
            get { return requestTimeout; }
            set
            {
                var milliseconds = ToMilliseconds(value);
                Invoke(proxy => Native.vela_proxy_set_request_timeout(proxy, milliseconds));
                requestTimeout = value;
            }
        }

        /// <summary>
        /// How long each later request polls for its reply without blocking before it blocks;
        /// <see cref="TimeSpan.Zero"/>, the default, blocks at once. Where idle processors sleep
        /// deeply (virtual machines, laptops), a reply that comes within the spin is taken
        /// without the thread sleeping and being woken, for a few microseconds of processor time
        /// per call. Adaptive: while replies come later than the spin, requests block at once
        /// and spin only now and then. Starts from the environment variable VELA_SPIN_US
        /// (microseconds) when the proxy is made.
        /// </summary>
        /// <exception cref="ArgumentOutOfRangeException">Negative or above one
        /// second.</exception>
        public TimeSpan Spin
        {
            get { return spin; }
            set
            {
                if (value < TimeSpan.Zero || value > TimeSpan.FromTicks(MaxSpinMicroseconds * 10L))
                {
                    throw new ArgumentOutOfRangeException("value", "The spin is from zero to one second.");
                }
                var microseconds = (uint)(value.Ticks / 10);
                Invoke(proxy => Native.vela_proxy_set_spin(proxy, microseconds));
                spin = TimeSpan.FromTicks(microseconds * 10L);
            }
        }

        /// <summary>Connects to the server and registers with <paramref name="data"/>; returns
        /// the server's reply. With nobody serving the pipe it tries eleven times, one second
        /// apart (or until <see cref="RequestTimeout"/>), then throws
        /// <see cref="VelaServerNotFoundException"/>.</summary>
        public string Register(string data)
        {
            return Request(Method.Register, Native.ToUtf8(data, "data"), CancellationToken.None);
        }

        /// <summary>Sends one request with <paramref name="data"/> and returns the reply.</summary>
        /// <exception cref="VelaMisuseException">Not registered.</exception>
        /// <exception cref="VelaCommunicationException">The request or its reply failed; the
        /// connection is lost.</exception>
        public string Execute(string data)
        {
            return Request(Method.Execute, Native.ToUtf8(data, "data"), CancellationToken.None);
        }

        /// <summary>Deregisters with <paramref name="data"/> and disconnects. After a timeout, a
        /// cancellation or a lost connection it closes the broken connection without error, and
        /// the proxy can register again. The listener of a proxy with events keeps
        /// running.</summary>
        public void Deregister(string data)
        {
            Request(Method.Deregister, Native.ToUtf8(data, "data"), CancellationToken.None);
        }

        /// <summary><see cref="Register"/> on a pool thread. Cancelling the token ends the
        /// search for the server or the wait for its reply, and the task ends as
        /// cancelled.</summary>
        public Task<string> RegisterAsync(string data,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            return RequestAsync(Method.Register, data, cancellationToken);
        }

        /// <summary><see cref="Execute"/> on a pool thread. Cancelling the token ends the wait
        /// for the reply (or for an earlier request of this proxy), and the task ends as
        /// cancelled; the connection is then broken: deregister and register again.</summary>
        public Task<string> ExecuteAsync(string data,
                                         CancellationToken cancellationToken = default(CancellationToken))
        {
            return RequestAsync(Method.Execute, data, cancellationToken);
        }

        /// <summary><see cref="Deregister"/> on a pool thread, cancellable as
        /// <see cref="ExecuteAsync"/>.</summary>
        public Task DeregisterAsync(string data,
                                    CancellationToken cancellationToken = default(CancellationToken))
        {
            return RequestAsync(Method.Deregister, data, cancellationToken);
        }

        /// <summary>
        /// Ends the request in flight on this proxy, from any thread, without waiting: it fails
        /// with <see cref="VelaCancelledException"/>. With no request in flight nothing
        /// changes.
        /// </summary>
        public void Cancel()
        {
            PendingCall call;
            lock (flight)
            {
                call = current;
            }
            if (call != null)
            {
                call.CancelSoon(this);
            }
        }

        /// <summary>
        /// Calls <paramref name="handler"/> with the type and data of each event of
        /// <paramref name="eventType"/>, on the listener thread. Dispose the result to remove
        /// it: from another thread, once Dispose returns it is not called again; from inside a
        /// handler, no later event reaches it.
        /// </summary>
        /// <exception cref="VelaMisuseException">The proxy was made without events.</exception>
        public IDisposable AddHandler(string eventType, Action<string, string> handler)
        {
            return AddHandler(eventType, handler, null);
        }

        /// <summary>
        /// As <see cref="AddHandler(string, Action{string, string})"/>, but the handler runs
        /// through <paramref name="context"/> (<see cref="SynchronizationContext.Current"/> of
        /// a UI thread, say): each event is posted to it, in order, and the listener does not
        /// wait for the handler. A null context means the listener thread.
        /// </summary>
        public IDisposable AddHandler(string eventType, Action<string, string> handler,
                                      SynchronizationContext context)
        {
            var type = Native.ToUtf8(eventType, "eventType");
            if (handler == null)
            {
                throw new ArgumentNullException("handler");
            }
            ThrowIfDisposed();
            var id = EventDispatcher.Add(new HandlerEntry(handler, context, self));
            handle.Track(id);
            var native = IntPtr.Zero;
            try
            {
                Invoke(proxy => Native.vela_proxy_add_handler(proxy, type, EventDispatcher.Callback,
                                                              new IntPtr(id), out native));
            }
            catch
            {
                handle.Untrack(id);
                EventDispatcher.Forget(id);
                throw;
            }
            return new EventSubscription(this, id, native);
        }

        /// <summary>Ends a request in flight, stops the listener and releases the proxy, without
        /// deregistering. Safe to call more than once, and from inside a handler.</summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) != 0)
            {
                return;
            }
            Cancel();
            // Released now, or once the request in flight has let go of it.
            handle.Dispose();
        }

        internal void RemoveHandler(long id, IntPtr native)
        {
            EventDispatcher.Forget(id);
            handle.Untrack(id);
            var added = false;
            try
            {
                handle.DangerousAddRef(ref added);
            }
            catch (ObjectDisposedException)
            {
                return;  // The proxy's release takes its handlers along.
            }
            try
            {
                Native.vela_proxy_remove_handler(handle.DangerousGetHandle(), native);
            }
            finally
            {
                if (added)
                {
                    handle.DangerousRelease();
                }
            }
        }

        internal bool ReportHandlerException(Exception error, string eventType, string eventData)
        {
            var listeners = UnhandledHandlerException;
            if (listeners == null)
            {
                return false;
            }
            try
            {
                listeners(this, new VelaHandlerExceptionEventArgs(error, eventType, eventData));
            }
            catch (Exception)
            {
            }
            return true;
        }

        // Apart from the constructor: Mono binds a method's native calls when it compiles the
        // method, which must come after NativeLoader.Ensure.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private static ProxyHandle Create(byte[] name, bool withEvents)
        {
            ProxyHandle made;
            var status = Native.vela_proxy_create(name, withEvents ? 1 : 0, out made);
            return Native.Made(status, made);
        }

        private enum Method
        {
            Register,
            Execute,
            Deregister,
        }

        private Task<string> RequestAsync(Method method, string data, CancellationToken token)
        {
            var bytes = Native.ToUtf8(data, "data");
            ThrowIfDisposed();
            if (token.IsCancellationRequested)
            {
                return Task.FromCanceled<string>(token);
            }
            return QueueAsync(method, bytes, token);
        }

        // Waits for the proxy's turn without holding a thread, then blocks one for the call.
        private async Task<string> QueueAsync(Method method, byte[] data, CancellationToken token)
        {
            await turn.WaitAsync(token).ConfigureAwait(false);
            try
            {
                return await Task.Run(() => Exchange(method, data, token), token)
                    .ConfigureAwait(false);
            }
            finally
            {
                turn.Release();
            }
        }

        private string Request(Method method, byte[] data, CancellationToken token)
        {
            ThrowIfDisposed();
            turn.Wait(token);
            try
            {
                return Exchange(method, data, token);
            }
            finally
            {
                turn.Release();
            }
        }

        // One call into the library; the caller has the proxy's turn.
        private string Exchange(Method method, byte[] data, CancellationToken token)
        {
            ThrowIfDisposed();
            int status;
            string message = null;
            var reply = IntPtr.Zero;
            var added = false;
            var call = new PendingCall();
            var registration = default(CancellationTokenRegistration);
            try
            {
                // The reference keeps the native proxy alive while current names this call, so
                // that a cancellation never reaches a released one.
                handle.DangerousAddRef(ref added);
                lock (flight)
                {
                    current = call;
                }
                if (Volatile.Read(ref disposed) != 0)
                {
                    call.CancelSoon(this);  // Disposed before this call was in flight.
                }
                if (token.CanBeCanceled)
                {
                    registration = token.Register(() => call.CancelSoon(this));
                }
                var proxy = handle.DangerousGetHandle();
                switch (method)
                {
                    case Method.Register:
                        status = Native.vela_proxy_register(proxy, data, out reply);
                        break;
                    case Method.Execute:
                        status = Native.vela_proxy_execute(proxy, data, out reply);
                        break;
                    default:
                        status = Native.vela_proxy_deregister(proxy, data);
                        break;
                }
                if (status != Native.Ok)
                {
                    message = Native.LastError();
                }
            }
            finally
            {
                registration.Dispose();
                lock (flight)
                {
                    if (current == call)
                    {
                        current = null;
                    }
                }
                call.Finish();
                if (added)
                {
                    handle.DangerousRelease();
                }
            }
            if (status == Native.Ok)
            {
                return reply == IntPtr.Zero ? string.Empty : Native.TakeString(reply);
            }
            var error = VelaException.FromStatus(status, message);
            if (status == Native.Cancelled && token.IsCancellationRequested)
            {
                throw new OperationCanceledException(error.Message, error, token);
            }
            throw error;
        }

        // Cancels the call if it is still the one in flight; false once it is not.
        private bool CancelInFlight(PendingCall call)
        {
            lock (flight)
            {
                if (call.IsDone || current != call)
                {
                    return false;
                }
                try
                {
                    Native.vela_proxy_cancel(handle.DangerousGetHandle());
                }
                catch (EntryPointNotFoundException)
                {
                    return false;  // A library older than cancellation: the call runs its course.
                }
                return true;
            }
        }

        // Repeats the cancellation until the call has returned: one that comes before the call
        // has begun to wait changes nothing.
        private void CancelUntilDone(PendingCall call)
        {
            while (CancelInFlight(call))
            {
                call.WaitDone(10);
            }
        }

        // Runs a call that needs the native proxy, holding it alive for the call.
        private void Invoke(Func<IntPtr, int> call)
        {
            ThrowIfDisposed();
            var added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                Native.Check(call(handle.DangerousGetHandle()));
            }
            finally
            {
                if (added)
                {
                    handle.DangerousRelease();
                }
            }
        }

        private void ThrowIfDisposed()
        {
            if (Volatile.Read(ref disposed) != 0)
            {
                throw new ObjectDisposedException(typeof(VelaProxy).FullName);
            }
        }

        private static uint ToMilliseconds(TimeSpan value)
        {
            if (value == Timeout.InfiniteTimeSpan)
            {
                return 0;
            }
            var milliseconds = Math.Ceiling(value.TotalMilliseconds);
            if (value <= TimeSpan.Zero || milliseconds > uint.MaxValue)
            {
                throw new ArgumentOutOfRangeException(
                    "value", "The timeout is positive and below about 49 days, or infinite.");
            }
            return (uint)milliseconds;
        }

        // VELA_MAX_SPIN_US.
        private const uint MaxSpinMicroseconds = 1000000;

        // As the library reads VELA_REQUEST_TIMEOUT_MS and VELA_SPIN_US: digits only (at most
        // uint.MaxValue), else 0.
        private static uint NumberFromEnvironment(string name)
        {
            var text = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(text))
            {
                return 0;
            }
            ulong value = 0;
            foreach (var c in text)
            {
                if (c < '0' || c > '9')
                {
                    return 0;
                }
                value = value * 10 + (ulong)(c - '0');
                if (value > uint.MaxValue)
                {
                    return uint.MaxValue;
                }
            }
            return (uint)value;
        }

        // One request while it runs: what a cancellation waits for.
        private sealed class PendingCall
        {
            private bool done;
            private int cancelling;

            internal bool IsDone
            {
                get { lock (this) return done; }
            }

            // Cancels at once, without blocking; a thread of its own repeats it while the call
            // has not returned (not the pool's, which blocked requests may hold up).
            internal void CancelSoon(VelaProxy owner)
            {
                if (Interlocked.Exchange(ref cancelling, 1) != 0 || !owner.CancelInFlight(this))
                {
                    return;
                }
                var repeat = new Thread(() => owner.CancelUntilDone(this));
                repeat.IsBackground = true;
                repeat.Name = "Vela request cancel";
                repeat.Start();
            }

            internal void Finish()
            {
                lock (this)
                {
                    done = true;
                    Monitor.PulseAll(this);
                }
            }

            internal void WaitDone(int milliseconds)
            {
                lock (this)
                {
                    if (!done)
                    {
                        Monitor.Wait(this, milliseconds);
                    }
                }
            }
        }
    }
}
