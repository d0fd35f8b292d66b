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
    /// for the first. The asynchronous ones wait without a thread: the proxy's one library
    /// thread makes them in the order they came, and completes their tasks. Handlers may be added
    /// and removed from any thread, handlers included.</para>
    /// <para>Handlers run on the proxy's listener thread, one event at a time, unless they were
    /// added with a <see cref="SynchronizationContext"/>, or the proxy was made with a
    /// <see cref="VelaEventQueue"/>: its events then wait until <see cref="Dispatch"/> runs
    /// their handlers on the calling thread. A handler that blocks holds up every later
    /// event. An exception from a handler goes to <see cref="UnhandledHandlerException"/>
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
        // Numbers the asynchronous calls in the order the library queues them, so that a
        // cancellation can tell whether its call has begun.
        private readonly object queueing = new object();
        private long queued;
        private long completed;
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
            : this(pipeName, Native.ProxyOptions.With(withEvents ? Native.ProxyOptions.EventsOnListener
                                                                 : Native.ProxyOptions.EventsNone))
        {
        }

        /// <summary>
        /// Makes a proxy for the pipe <paramref name="pipeName"/> with the event channel, whose
        /// events wait in a queue bounded as <paramref name="queue"/> says until
        /// <see cref="Dispatch"/> runs their handlers on the thread that calls it: a game loop's
        /// frame (Unity's <c>Update</c>), say. The listener thread only reads the events. Opens
        /// nothing yet.
        /// </summary>
        /// <exception cref="ArgumentNullException">A null name or queue.</exception>
        /// <exception cref="ArgumentOutOfRangeException">A negative bound.</exception>
        public VelaProxy(string pipeName, VelaEventQueue queue)
            : this(pipeName, Queued(queue))
        {
        }

        private VelaProxy(string pipeName, Native.ProxyOptions options)
        {
            var name = Native.ToUtf8(pipeName, "pipeName");
            NativeLoader.Ensure();
            handle = Create(name, options);
            self = new WeakReference<VelaProxy>(this);
            PipeName = pipeName;
            HasEvents = options.Events != Native.ProxyOptions.EventsNone;
            HasQueuedEvents = options.Events == Native.ProxyOptions.EventsQueued;
            var timeout = NumberFromEnvironment("VELA_REQUEST_TIMEOUT_MS");
            requestTimeout = timeout == 0 ? Timeout.InfiniteTimeSpan : TimeSpan.FromMilliseconds(timeout);
            spin = TimeSpan.FromTicks(Math.Min(NumberFromEnvironment("VELA_SPIN_US"), MaxSpinMicroseconds) * 10L);
        }

        /// <summary>The request pipe's name.</summary>
        public string PipeName { get; private set; }

        /// <summary>Whether the proxy was made with the event channel.</summary>
        public bool HasEvents { get; private set; }

        /// <summary>Whether its events wait in a queue for <see cref="Dispatch"/>.</summary>
        public bool HasQueuedEvents { get; private set; }

        /// <summary>
        /// Runs the handlers of the events waiting in the queue on this thread, in the order the
        /// events came: at most <paramref name="maxEvents"/> of them (0: those that waited when
        /// the call began, not those that come meanwhile); returns at once when none waits.
        /// Returns how many events it took from the queue. Call it once a frame from a game loop
        /// (Unity's <c>Update</c>), or from any thread, but one at a time. Handlers behave as on
        /// the listener: one event at a time, a handler removed from inside another is not
        /// called again, and <see cref="Dispose"/> from inside a handler releases the proxy once
        /// the dispatch has returned.
        /// </summary>
        /// <exception cref="VelaMisuseException">The proxy was not made with a
        /// <see cref="VelaEventQueue"/>.</exception>
        /// <exception cref="VelaException">Another dispatch of the proxy runs (on another
        /// thread, or from inside a handler): <see cref="VelaStatus.Busy"/>.</exception>
        public int Dispatch(int maxEvents = 0)
        {
            if (maxEvents < 0)
            {
                throw new ArgumentOutOfRangeException("maxEvents", "The most events is 0 or more.");
            }
            // Called every frame of a game loop: no delegate, so nothing for the collector.
            ThrowIfDisposed();
            var dispatched = UIntPtr.Zero;
            var added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                Native.Check(Native.vela_proxy_dispatch_events(handle.DangerousGetHandle(),
                                                               new UIntPtr((uint)maxEvents), 0,
                                                               out dispatched));
            }
            finally
            {
                if (added)
                {
                    handle.DangerousRelease();
                }
            }
            return checked((int)dispatched.ToUInt64());
        }

        /// <summary>How many events the queue has dropped so far: the oldest ones at the bound
        /// (<see cref="VelaEventQueue.DropOldest"/>), and any for which memory lacked.</summary>
        /// <exception cref="VelaMisuseException">The proxy was not made with a
        /// <see cref="VelaEventQueue"/>.</exception>
        public long DroppedEvents
        {
            get
            {
                ulong dropped = 0;
                Invoke(proxy => Native.vela_proxy_dropped_events(proxy, out dropped));
                return (long)dropped;
            }
        }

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
            return Request(Method.Register, Native.ToUtf8(data, "data"));
        }

        /// <summary>Sends one request with <paramref name="data"/> and returns the reply.</summary>
        /// <exception cref="VelaMisuseException">Not registered.</exception>
        /// <exception cref="VelaCommunicationException">The request or its reply failed; the
        /// connection is lost.</exception>
        public string Execute(string data)
        {
            return Request(Method.Execute, Native.ToUtf8(data, "data"));
        }

        /// <summary>Deregisters with <paramref name="data"/> and disconnects. After a timeout, a
        /// cancellation or a lost connection it closes the broken connection without error, and
        /// the proxy can register again. The listener of a proxy with events keeps
        /// running.</summary>
        public void Deregister(string data)
        {
            Request(Method.Deregister, Native.ToUtf8(data, "data"));
        }

        /// <summary><see cref="Register"/>, queued on the proxy's library thread; no thread waits
        /// for it. Cancelling the token ends the search for the server or the wait for its reply
        /// (a request still waiting for its turn is dropped at once and sends nothing), and the
        /// task ends as cancelled.</summary>
        public Task<string> RegisterAsync(string data,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            return RequestAsync(Method.Register, data, cancellationToken);
        }

        /// <summary><see cref="Execute"/>, queued on the proxy's library thread; no thread waits
        /// for it. Cancelling the token ends the wait for the reply (the connection is then
        /// broken: deregister and register again) or for an earlier request of this proxy (the
        /// request is then dropped and sends nothing), and the task ends as cancelled.</summary>
        public Task<string> ExecuteAsync(string data,
                                         CancellationToken cancellationToken = default(CancellationToken))
        {
            return RequestAsync(Method.Execute, data, cancellationToken);
        }

        /// <summary><see cref="Deregister"/>, queued on the proxy's library thread, cancellable as
        /// <see cref="ExecuteAsync"/>.</summary>
        public Task DeregisterAsync(string data,
                                    CancellationToken cancellationToken = default(CancellationToken))
        {
            return RequestAsync(Method.Deregister, data, cancellationToken);
        }

        /// <summary>
        /// Ends the request in flight on this proxy (blocking or asynchronous), from any thread,
        /// without waiting: it fails with <see cref="VelaCancelledException"/>. With no request
        /// in flight nothing changes.
        /// </summary>
        public void Cancel()
        {
            var added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                Native.vela_proxy_cancel(handle.DangerousGetHandle());
            }
            catch (ObjectDisposedException)
            {
            }
            finally
            {
                if (added)
                {
                    handle.DangerousRelease();
                }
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
            // The library holds the entry until it releases the handler.
            var user = EventDispatcher.Lend(new HandlerEntry(handler, context, self));
            var native = IntPtr.Zero;
            try
            {
                Invoke(proxy => Native.vela_proxy_add_handler_ex(
                    proxy, type, EventDispatcher.Callback, user, EventDispatcher.Release,
                    out native));
            }
            catch
            {
                EventDispatcher.GiveBack(user);  // Not added: never released.
                throw;
            }
            return new EventSubscription(this, native);
        }

        /// <summary>Ends a request in flight, stops the listener and releases the proxy, without
        /// deregistering. Safe to call more than once, and from inside a handler.</summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) != 0)
            {
                return;
            }
            // Every blocking request carries the proxy's token: each ends now, also one that has
            // not reached the library yet. The proxy is released now, or once those requests
            // have let go of it; the release completes the asynchronous ones as cancelled.
            handle.End();
        }

        internal void RemoveHandler(IntPtr native)
        {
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
        private static Native.ProxyOptions Queued(VelaEventQueue queue)
        {
            if (queue == null)
            {
                throw new ArgumentNullException("queue");
            }
            if (queue.MaxEvents < 0 || queue.MaxBytes < 0)
            {
                throw new ArgumentOutOfRangeException("queue", "The queue's bounds are 0 or more.");
            }
            var options = Native.ProxyOptions.With(Native.ProxyOptions.EventsQueued);
            options.QueueMaxEvents = new UIntPtr((ulong)queue.MaxEvents);
            options.QueueMaxBytes = new UIntPtr((ulong)queue.MaxBytes);
            options.QueueWhenFull = queue.DropOldest ? Native.ProxyOptions.QueueDropOldest : 0;
            return options;
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static ProxyHandle Create(byte[] name, Native.ProxyOptions options)
        {
            ProxyHandle made;
            var status = Native.vela_proxy_create_ex(name, ref options, out made);
            made = Native.Made(status, made);
            IntPtr token;
            status = Native.vela_cancel_create(out token);
            if (status != Native.Ok)
            {
                var error = VelaException.FromStatus(status, Native.LastError());
                made.Dispose();
                throw error;
            }
            made.DisposeToken = token;
            made.ReleaseAtExit();
            return made;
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
            var call = new AsyncCall(this, token);
            var user = Loans.Lend(call);
            var status = -1;
            string message = null;
            var added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                var options = Native.CallOptions.With(call.NativeToken);
                var proxy = handle.DangerousGetHandle();
                lock (queueing)
                {
                    status = Queue(method, proxy, bytes, ref options, user);
                    if (status == Native.Ok)
                    {
                        call.Number = ++queued;
                    }
                    else
                    {
                        message = Native.LastError();
                    }
                }
            }
            finally
            {
                if (added)
                {
                    handle.DangerousRelease();
                }
                if (status != Native.Ok)
                {
                    // Not queued: no completion comes.
                    Loans.GiveBack(user);
                    call.Abandon();
                }
            }
            if (status != Native.Ok)
            {
                return Task.FromException<string>(VelaException.FromStatus(status, message));
            }
            call.Watch();
            return call.Task;
        }

        private static int Queue(Method method, IntPtr proxy, byte[] data,
                                 ref Native.CallOptions options, IntPtr user)
        {
            switch (method)
            {
                case Method.Register:
                    return Native.vela_proxy_register_async(proxy, data, ref options,
                                                            AsyncCall.Completion, user);
                case Method.Execute:
                    return Native.vela_proxy_execute_async(proxy, data, ref options,
                                                           AsyncCall.Completion, user);
                default:
                    return Native.vela_proxy_deregister_async(proxy, data, ref options,
                                                              AsyncCall.Completion, user);
            }
        }

        // False while an earlier asynchronous call waits for its completion: the library makes
        // them one at a time, in order, so call `number` has not been made yet.
        private bool HasBegun(long number)
        {
            return Interlocked.Read(ref completed) >= number - 1;
        }

        private string Request(Method method, byte[] data)
        {
            ThrowIfDisposed();
            int status;
            string message = null;
            var reply = IntPtr.Zero;
            var added = false;
            try
            {
                // The reference keeps the native proxy alive for the call; its release waits.
                handle.DangerousAddRef(ref added);
                var options = Native.CallOptions.With(handle.DisposeToken);
                var proxy = handle.DangerousGetHandle();
                switch (method)
                {
                    case Method.Register:
                        status = Native.vela_proxy_register_ex(proxy, data, ref options, out reply);
                        break;
                    case Method.Execute:
                        status = Native.vela_proxy_execute_ex(proxy, data, ref options, out reply);
                        break;
                    default:
                        status = Native.vela_proxy_deregister_ex(proxy, data, ref options);
                        break;
                }
                if (status != Native.Ok)
                {
                    message = Native.LastError();
                }
            }
            finally
            {
                if (added)
                {
                    handle.DangerousRelease();
                }
            }
            if (status == Native.Ok)
            {
                return reply == IntPtr.Zero ? string.Empty : Native.TakeString(reply);
            }
            throw VelaException.FromStatus(status, message);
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

        // One asynchronous request: its task, completed by the library's completion on the
        // proxy's library thread. It is lent to the library until then, and holds its proxy,
        // which stays alive while the request is outstanding.
        private sealed class AsyncCall
        {
            internal static readonly Native.Completion Completion = OnCompletion;

            private readonly VelaProxy owner;
            private readonly CancellationToken cancellation;
            // Continuations go to the pool, never onto the library thread, where one that waits
            // for a later request of the proxy would wait for ever.
            private readonly TaskCompletionSource<string> source = new TaskCompletionSource<string>(
                TaskCreationOptions.RunContinuationsAsynchronously);
            // Guards the fields below.
            private readonly object gate = new object();
            private IntPtr nativeToken;
            private CancellationTokenRegistration registration;
            private bool finished;

            internal AsyncCall(VelaProxy owner, CancellationToken cancellation)
            {
                this.owner = owner;
                this.cancellation = cancellation;
                if (cancellation.CanBeCanceled)
                {
                    Native.Check(Native.vela_cancel_create(out nativeToken));
                }
            }

            // Its place in the proxy's order of asynchronous calls, from 1.
            internal long Number { get; set; }

            // The token the call carries; zero for a call that cannot be cancelled.
            internal IntPtr NativeToken
            {
                get { return nativeToken; }
            }

            internal Task<string> Task
            {
                get { return source.Task; }
            }

            // Once queued: a cancellation of the caller's token ends the call from now on.
            internal void Watch()
            {
                if (!cancellation.CanBeCanceled)
                {
                    return;
                }
                var made = cancellation.Register(OnCancel);
                bool late;
                lock (gate)
                {
                    late = finished;
                    if (!late)
                    {
                        registration = made;
                    }
                }
                if (late)
                {
                    made.Dispose();
                }
            }

            // Releases what a call that was never queued holds.
            internal void Abandon()
            {
                Native.vela_cancel_destroy(nativeToken);
                nativeToken = IntPtr.Zero;
            }

            private void OnCancel()
            {
                bool early;
                lock (gate)
                {
                    if (finished)
                    {
                        return;
                    }
                    Native.vela_cancel_trigger(nativeToken);
                    early = !owner.HasBegun(Number);
                }
                // Triggered before it began, the call will fail at once and send nothing: its
                // task need not wait for the calls ahead of it.
                if (early)
                {
                    source.TrySetCanceled(cancellation);
                }
            }

            [AOT.MonoPInvokeCallback(typeof(Native.Completion))]
            private static void OnCompletion(IntPtr user, int status, IntPtr reply, UIntPtr length)
            {
                // Nothing may unwind into the library.
                try
                {
                    ((AsyncCall)Loans.GiveBack(user)).Finish(status, reply, length);
                }
                catch (Exception)
                {
                }
            }

            private void Finish(int status, IntPtr reply, UIntPtr length)
            {
                // The message first: it is this thread's until its next call into the library.
                var message = status != Native.Ok ? Native.LastError() : null;
                var text = status == Native.Ok ? Native.FromUtf8(reply, length) : null;
                Interlocked.Increment(ref owner.completed);
                IntPtr token;
                CancellationTokenRegistration made;
                lock (gate)
                {
                    finished = true;
                    token = nativeToken;
                    nativeToken = IntPtr.Zero;
                    made = registration;
                }
                // Outside the lock: it waits for a cancellation callback running meanwhile.
                made.Dispose();
                Native.vela_cancel_destroy(token);
                if (status == Native.Ok)
                {
                    source.TrySetResult(text);
                }
                else if (status == Native.Cancelled && cancellation.IsCancellationRequested)
                {
                    source.TrySetCanceled(cancellation);
                }
                else
                {
                    source.TrySetException(VelaException.FromStatus(status, message));
                }
            }
        }
    }
}
