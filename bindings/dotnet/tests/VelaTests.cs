// The binding against real servers, run under Mono by scripts/test.d/47-dotnet.sh:
//
//   mono VelaTests.exe PIPE SERVER_LOG SILENT_PIPE LATE_PIPE KEY LOCATION VERSION [NAME...]
//
// PIPE is a vela-server that pushes "alpha" and "beta" events all the time, writing its log to
// SERVER_LOG (each event's line counts the event clients connected); SILENT_PIPE a server
// that registers clients and then never answers their first request; LATE_PIPE one that answers
// a client's first request a second late and the others at once (with their data); KEY the
// current user's registry key whose InstallLocation and Version values are LOCATION and
// VERSION. With NAMEs, only the tests of those names run. Each test has its own deadline; the
// program exits with the number of tests that failed.
//
//   mono VelaTests.exe --exit-child SILENT_PIPE PIPE
//
// is the program of the test exit_with_proxies_open: it leaves proxies open and returns.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;

using Corvane.Vela;

internal static class VelaTests
{
    private static string pipe;
    private static string serverLog;
    private static string silentPipe;
    private static string latePipe;
    private static string registryKey;
    private static string location;
    private static string version;

    private static int Main(string[] args)
    {
        if (args.Length == 3 && args[0] == "--exit-child")
        {
            return ExitChild(args[1], args[2]);
        }
        if (args.Length < 7)
        {
            Console.Error.WriteLine(
                "usage: VelaTests.exe PIPE SERVER_LOG SILENT_PIPE LATE_PIPE KEY LOCATION VERSION " +
                "[NAME...]");
            return 2;
        }
        pipe = args[0];
        serverLog = args[1];
        silentPipe = args[2];
        latePipe = args[3];
        registryKey = args[4];
        location = args[5];
        version = args[6];
        var only = new HashSet<string>(args, StringComparer.Ordinal);

        var tests = new List<KeyValuePair<string, Action>>
        {
            Test("register_execute_deregister", RegisterExecuteDeregister),
            Test("utf8_round_trip", Utf8RoundTrip),
            Test("events_of_two_types_and_removal", EventsOfTwoTypesAndRemoval),
            Test("throwing_handler_is_reported", ThrowingHandlerIsReported),
            Test("handler_on_synchronization_context", HandlerOnSynchronizationContext),
            Test("dispose_inside_a_handler", DisposeInsideAHandler),
            Test("queued_events_dispatched_by_the_caller", QueuedEventsDispatchedByTheCaller),
            Test("collected_proxy_while_events_flow", CollectedProxyWhileEventsFlow),
            Test("handlers_released_by_the_library", HandlersReleasedByTheLibrary),
            Test("execute_async_cancelled", ExecuteAsyncCancelled),
            Test("cancel_and_dispose_end_a_request", CancelAndDisposeEndARequest),
            Test("cancel_before_the_call_begins", CancelBeforeTheCallBegins),
            Test("thousand_async_calls_hold_no_thread", ThousandAsyncCallsHoldNoThread),
            Test("exit_with_proxies_open", ExitWithProxiesOpen),
            Test("request_timeout", RequestTimeoutOnSilentServer),
            Test("missing_server_with_short_deadline", MissingServerWithShortDeadline),
            Test("application_facts", ApplicationFacts),
            Test("misuse_and_bad_input", MisuseAndBadInput),
            Test("versions", Versions),
        };

        var failed = 0;
        var ran = 0;
        foreach (var test in tests)
        {
            if (args.Length > 7 && !only.Contains(test.Key))
            {
                continue;
            }
            ran++;
            if (!Run(test.Key, test.Value, TimeSpan.FromSeconds(60)))
            {
                failed++;
            }
        }
        Console.WriteLine("{0} test(s), {1} failed", ran, failed);
        // Exit at once even if a failed test left a thread blocked.
        Environment.Exit(failed);
        return failed;
    }

    private static KeyValuePair<string, Action> Test(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    private static bool Run(string name, Action body, TimeSpan deadline)
    {
        Exception failure = null;
        var watch = Stopwatch.StartNew();
        var thread = new Thread(() =>
        {
            try
            {
                body();
            }
            catch (Exception error)
            {
                failure = error;
            }
        });
        thread.IsBackground = true;
        thread.Start();
        if (!thread.Join(deadline))
        {
            Console.WriteLine("FAIL {0}: still running after {1} s", name, deadline.TotalSeconds);
            return false;
        }
        if (failure != null)
        {
            Console.WriteLine("FAIL {0}: {1}", name, failure);
            return false;
        }
        Console.WriteLine("ok   {0} ({1} ms)", name, watch.ElapsedMilliseconds);
        return true;
    }

    // ---- helpers

    private sealed class TestFailure : Exception
    {
        public TestFailure(string message) : base(message)
        {
        }
    }

    private static void Check(bool condition, string what)
    {
        if (!condition)
        {
            throw new TestFailure(what);
        }
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
        {
            throw new TestFailure(string.Format("{0}: expected <{1}>, got <{2}>", what, expected,
                                                actual));
        }
    }

    private static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T error)
        {
            return error;
        }
        catch (Exception other)
        {
            throw new TestFailure(string.Format("{0}: expected {1}, got {2}", what,
                                                typeof(T).Name, other));
        }
        throw new TestFailure(string.Format("{0}: expected {1}, nothing thrown", what,
                                            typeof(T).Name));
    }

    // Polls until the condition holds; fails after the bound.
    private static void WaitUntil(Func<bool> condition, string what, int seconds = 20)
    {
        var watch = Stopwatch.StartNew();
        while (!condition())
        {
            if (watch.Elapsed > TimeSpan.FromSeconds(seconds))
            {
                throw new TestFailure("timed out waiting for " + what);
            }
            Thread.Sleep(5);
        }
    }

    // Cancels the token and waits up to ten seconds for the task to end, however it ends;
    // returns how long that took.
    private static TimeSpan CancelAndWait(CancellationTokenSource cancellation, Task task)
    {
        var watch = Stopwatch.StartNew();
        cancellation.Cancel();
        try
        {
            task.Wait(TimeSpan.FromSeconds(10));
        }
        catch (AggregateException)
        {
        }
        return watch.Elapsed;
    }

    // The server's event interval is 20 ms for alpha and 30 ms for beta: this many milliseconds
    // is several events of each.
    private const int SeveralEvents = 250;

    // The event clients that the server counted at its latest event: how many listeners of
    // proxies are connected (the tests run one at a time and dispose what they make).
    private static int EventClients()
    {
        using (var file = new FileStream(serverLog, FileMode.Open, FileAccess.Read,
                                         FileShare.ReadWrite | FileShare.Delete))
        {
            file.Seek(Math.Max(0, file.Length - 4096), SeekOrigin.Begin);
            var tail = new StreamReader(file).ReadToEnd();
            const string key = "\"clients\": ";
            var at = tail.LastIndexOf(key, StringComparison.Ordinal);
            Check(at >= 0, "an event line in " + serverLog);
            var end = tail.IndexOf('}', at);
            return int.Parse(tail.Substring(at + key.Length, end - at - key.Length));
        }
    }

    private static void WaitForEventClients(int count, string what)
    {
        WaitUntil(() => EventClients() == count, count + " event client(s) " + what);
    }

    private sealed class Counter
    {
        private int count;
        public int Value
        {
            get { return Volatile.Read(ref count); }
        }
        public void Add()
        {
            Interlocked.Increment(ref count);
        }
    }

    // ---- requests

    private static void RegisterExecuteDeregister()
    {
        using (var proxy = new VelaProxy(pipe, withEvents: true))
        {
            Equal(pipe, proxy.PipeName, "pipe name");
            Check(proxy.HasEvents, "made with events");
            Equal(Timeout.InfiniteTimeSpan, proxy.RequestTimeout, "no deadline unless set");
            Check(proxy.Register("{\"client\": \"dotnet\"}").Length > 0, "a registration reply");
            proxy.RequestTimeout = TimeSpan.FromSeconds(30);  // far above an answer's time
            Equal(TimeSpan.FromSeconds(30), proxy.RequestTimeout, "the deadline set");
            proxy.Spin = TimeSpan.FromTicks(500);  // 50 µs: changes how a request waits, never what it gets
            Equal(TimeSpan.FromTicks(500), proxy.Spin, "the spin set");
            Equal("{\"ok\": true, \"echo\": {\"ping\": 1}}", proxy.Execute("{\"ping\": 1}"),
                  "execute reply");
            var reply = proxy.ExecuteAsync("{\"ping\": 2}").Result;
            Equal("{\"ok\": true, \"echo\": {\"ping\": 2}}", reply, "ExecuteAsync reply");
            proxy.Deregister("{\"client\": \"dotnet\"}");
            // Deregistered, the proxy registers anew.
            Check(proxy.RegisterAsync("{}").Result.Length > 0, "a second registration");
            proxy.DeregisterAsync("{}").Wait();
        }
    }

    private static void Utf8RoundTrip()
    {
        // Two-, three- and four-byte sequences, and a character outside every code page.
        const string text = "{\"text\": \"h\u00e9llo w\u00f6rld \u65e5\u672c\u8a9e \u2713 \U0001F600\"}";
        using (var proxy = new VelaProxy(pipe))
        {
            proxy.Register("{\"name\": \"caf\u00e9\"}");
            Equal("{\"ok\": true, \"echo\": " + text + "}", proxy.Execute(text), "echoed text");
            proxy.Deregister("{}");
        }
    }

    // ---- events

    private static void EventsOfTwoTypesAndRemoval()
    {
        var alpha = new Counter();
        var beta = new Counter();
        var wrong = new List<string>();
        var selfRemoved = new Counter();
        using (var proxy = new VelaProxy(pipe, withEvents: true))
        {
            var alphaSubscription = proxy.AddHandler("alpha", (type, data) =>
            {
                if (type != "alpha" || !data.StartsWith("{\"tick\"", StringComparison.Ordinal))
                {
                    lock (wrong) wrong.Add(type + " " + data);
                }
                alpha.Add();
            });
            proxy.AddHandler("beta", (type, data) =>
            {
                if (type != "beta")
                {
                    lock (wrong) wrong.Add(type + " " + data);
                }
                beta.Add();
            });
            // A handler that removes itself from inside its own call.
            IDisposable self = null;
            self = proxy.AddHandler("alpha", (type, data) =>
            {
                selfRemoved.Add();
                Volatile.Read(ref self).Dispose();
            });
            proxy.Register("{}");
            WaitUntil(() => alpha.Value >= 3 && beta.Value >= 3, "alpha and beta events");
            lock (wrong) Equal(0, wrong.Count, "events of the wrong type or data: " + string.Join("; ", wrong));

            alphaSubscription.Dispose();
            alphaSubscription.Dispose();  // a second time changes nothing
            var alphaAfter = alpha.Value;
            var betaAfter = beta.Value;
            WaitUntil(() => beta.Value >= betaAfter + 5, "beta events after alpha's removal");
            Equal(alphaAfter, alpha.Value, "alpha events after its handler was removed");
            Equal(1, selfRemoved.Value, "calls of the handler that removed itself");
            proxy.Deregister("{}");
            WaitForEventClients(1, "while the listener runs on after deregistering");
        }
        WaitForEventClients(0, "once the proxy is disposed");
    }

    private static void ThrowingHandlerIsReported()
    {
        var reports = new List<VelaHandlerExceptionEventArgs>();
        object sender = null;
        var beta = new Counter();
        using (var proxy = new VelaProxy(pipe, withEvents: true))
        {
            proxy.UnhandledHandlerException += (source, e) =>
            {
                lock (reports)
                {
                    sender = source;
                    reports.Add(e);
                }
                throw new Exception("a throwing report handler is dropped as well");
            };
            proxy.AddHandler("alpha", (type, data) => { throw new InvalidOperationException("boom"); });
            proxy.AddHandler("beta", (type, data) => beta.Add());
            proxy.Register("{}");
            WaitUntil(() => { lock (reports) return reports.Count >= 3; }, "three reports");
            var betaThen = beta.Value;
            WaitUntil(() => beta.Value >= betaThen + 3, "events after the reports");
            lock (reports)
            {
                Check(ReferenceEquals(sender, proxy), "the proxy is the sender");
                Equal("alpha", reports[0].EventType, "the event's type");
                Check(reports[0].EventData.StartsWith("{\"tick\"", StringComparison.Ordinal), "the event's data");
                Check(reports[0].Exception is InvalidOperationException &&
                      reports[0].Exception.Message == "boom", "the handler's exception");
            }
            proxy.Deregister("{}");
        }
    }

    // Runs what is posted to it, in order, on one thread of its own.
    private sealed class SingleThreadContext : SynchronizationContext, IDisposable
    {
        private readonly Queue<KeyValuePair<SendOrPostCallback, object>> queue =
            new Queue<KeyValuePair<SendOrPostCallback, object>>();
        private readonly Thread thread;
        private bool stopping;

        public SingleThreadContext()
        {
            thread = new Thread(Loop);
            thread.IsBackground = true;
            thread.Start();
        }

        public int ThreadId
        {
            get { return thread.ManagedThreadId; }
        }

        public override void Post(SendOrPostCallback callback, object state)
        {
            lock (queue)
            {
                queue.Enqueue(new KeyValuePair<SendOrPostCallback, object>(callback, state));
                Monitor.Pulse(queue);
            }
        }

        public void Dispose()
        {
            lock (queue)
            {
                stopping = true;
                Monitor.Pulse(queue);
            }
            thread.Join();
        }

        private void Loop()
        {
            SetSynchronizationContext(this);
            for (;;)
            {
                KeyValuePair<SendOrPostCallback, object> item;
                lock (queue)
                {
                    while (queue.Count == 0 && !stopping)
                    {
                        Monitor.Wait(queue);
                    }
                    if (queue.Count == 0)
                    {
                        return;
                    }
                    item = queue.Dequeue();
                }
                item.Key(item.Value);
            }
        }
    }

    private static void HandlerOnSynchronizationContext()
    {
        var onContext = new Counter();
        var elsewhere = new Counter();
        var listener = new Counter();
        var reportedOnContext = new Counter();
        var sequence = new List<int>();
        using (var context = new SingleThreadContext())
        using (var proxy = new VelaProxy(pipe, withEvents: true))
        {
            proxy.UnhandledHandlerException += (source, e) =>
            {
                if (Thread.CurrentThread.ManagedThreadId == context.ThreadId)
                {
                    reportedOnContext.Add();
                }
            };
            proxy.AddHandler("alpha", (type, data) =>
            {
                if (Thread.CurrentThread.ManagedThreadId == context.ThreadId &&
                    SynchronizationContext.Current == context)
                {
                    onContext.Add();
                }
                else
                {
                    elsewhere.Add();
                }
                // {"tick": N}: in order, as the server sent them.
                var n = int.Parse(data.Substring(9, data.Length - 10));
                lock (sequence) sequence.Add(n);
            }, context);
            proxy.AddHandler("beta", (type, data) => { throw new ArgumentException("on the context"); },
                             context);
            proxy.AddHandler("alpha", (type, data) =>
            {
                if (Thread.CurrentThread.ManagedThreadId != context.ThreadId)
                {
                    listener.Add();
                }
            });
            proxy.Register("{}");
            WaitUntil(() => onContext.Value >= 5 && reportedOnContext.Value >= 2,
                      "handlers on the context");
            proxy.Deregister("{}");
        }
        Equal(0, elsewhere.Value, "calls off the context");
        Check(listener.Value > 0, "the handler without a context runs on the listener");
        lock (sequence)
        {
            for (var i = 1; i < sequence.Count; i++)
            {
                Check(sequence[i] > sequence[i - 1], "events in order: " + string.Join(",", sequence));
            }
        }
    }

    // The library refuses to destroy a proxy from its own listener thread; the binding hands the
    // release to another thread.
    private static void DisposeInsideAHandler()
    {
        var calls = new Counter();
        Exception thrown = null;
        var proxy = new VelaProxy(pipe, withEvents: true);
        proxy.AddHandler("alpha", (type, data) =>
        {
            calls.Add();
            try
            {
                proxy.Dispose();
            }
            catch (Exception error)
            {
                thrown = error;
            }
        });
        proxy.Register("{}");
        WaitUntil(() => calls.Value >= 1, "the first event");
        Thread.Sleep(SeveralEvents);
        Equal(1, calls.Value, "handler calls after Dispose inside it");
        Check(thrown == null, "Dispose inside a handler threw " + thrown);
        Throws<ObjectDisposedException>(() => proxy.Execute("{}"), "a request after Dispose");
        proxy.Dispose();
        WaitForEventClients(0, "once the proxy disposed inside its handler is released");
    }

    // A game loop's proxy: its handlers run in Dispatch, on the thread that calls it, and only
    // there; one dispatch at a time; a queue that drops its oldest events counts them; a Dispose
    // inside a dispatched handler releases the proxy once the dispatch has returned.
    private static void QueuedEventsDispatchedByTheCaller()
    {
        var calls = new List<int>();
        var nested = new Counter();
        var outside = 0;
        var dispatching = false;
        VelaProxy proxy = null;
        proxy = new VelaProxy(pipe, new VelaEventQueue { MaxEvents = 8 });
        Check(proxy.HasEvents && proxy.HasQueuedEvents, "a queued proxy has events");
        proxy.AddHandler("alpha", (type, data) =>
        {
            calls.Add(Thread.CurrentThread.ManagedThreadId);
            outside += dispatching ? 0 : 1;
            if (calls.Count == 1)
            {
                var busy = Throws<VelaException>(() => proxy.Dispatch(), "a dispatch inside one");
                Equal(VelaStatus.Busy, busy.Status, "its status");
                nested.Add();
            }
            if (calls.Count == 5)
            {
                proxy.Dispose();
            }
        });
        proxy.Register("{}");
        var frames = 0;
        WaitUntil(() =>
        {
            if (proxy.HasQueuedEvents && calls.Count < 5)
            {
                dispatching = true;
                proxy.Dispatch();  // A frame of a game loop.
                dispatching = false;
                frames++;
            }
            Thread.Sleep(10);
            return calls.Count >= 5;
        }, "five events dispatched");
        Check(calls.TrueForAll(id => id == Thread.CurrentThread.ManagedThreadId),
              "every handler on the dispatching thread");
        Equal(0, outside, "handler calls outside Dispatch");
        Equal(1, nested.Value, "the nested dispatch refused");
        Throws<ObjectDisposedException>(() => proxy.Dispatch(), "a dispatch after Dispose");
        WaitForEventClients(0, "once the proxy disposed inside its dispatch is released");

        using (var lossy = new VelaProxy(pipe, new VelaEventQueue { MaxEvents = 1, DropOldest = true }))
        using (var listening = new VelaProxy(pipe, withEvents: true))
        {
            lossy.Register("{}");
            WaitUntil(() => lossy.DroppedEvents > 0, "the oldest events dropped");
            Equal(1, lossy.Dispatch(), "the newest event, kept");
            var misuse = Throws<VelaMisuseException>(() => listening.Dispatch(),
                                                     "Dispatch of a proxy whose events are not queued");
            Equal(VelaStatus.InvalidArgument, misuse.Status, "its status");
        }
    }

    private static readonly Counter droppedEvents = new Counter();

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static WeakReference DropRegisteredProxy()
    {
        var proxy = new VelaProxy(pipe, withEvents: true);
        // The handler does not refer to the proxy: nothing keeps it alive once this returns.
        proxy.AddHandler("alpha", (type, data) => droppedEvents.Add());
        proxy.AddHandler("beta", (type, data) => droppedEvents.Add());
        proxy.Register("{}");
        WaitUntil(() => droppedEvents.Value >= 2, "events to the proxy about to be dropped");
        return new WeakReference(proxy);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static VelaProxy LiveProxy(Counter events)
    {
        // A delegate that only the binding holds: collected, its next event would crash.
        var proxy = new VelaProxy(pipe, withEvents: true);
        proxy.AddHandler("alpha", new Action<string, string>((type, data) => events.Add()));
        proxy.Register("{}");
        return proxy;
    }

    private static void CollectedProxyWhileEventsFlow()
    {
        var live = new Counter();
        using (var proxy = LiveProxy(live))
        {
            var dropped = new List<WeakReference>();
            for (var i = 0; i < 3; i++)
            {
                dropped.Add(DropRegisteredProxy());
            }
            var watch = Stopwatch.StartNew();
            var before = live.Value;
            while (dropped.Exists(weak => weak.IsAlive) || watch.ElapsedMilliseconds < 1000)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Check(watch.Elapsed < TimeSpan.FromSeconds(20), "the dropped proxies were collected");
                Thread.Sleep(10);
            }
            // The finaliser released them: their listeners have stopped.
            WaitForEventClients(1, "once the dropped proxies are released");
            var droppedThen = droppedEvents.Value;
            Thread.Sleep(SeveralEvents);
            Equal(droppedThen, droppedEvents.Value, "events to collected proxies");
            Check(live.Value > before + 10, "events went on to the live proxy through the collections");
            proxy.Deregister("{}");
        }
    }

    // How many objects the library holds through the binding now (handlers until their
    // release, asynchronous calls until their completion): the binding's own count, read here.
    private static long Lent()
    {
        var loans = typeof(VelaProxy).Assembly.GetType("Corvane.Vela.Loans", true);
        var field = loans.GetField("outstanding", BindingFlags.NonPublic | BindingFlags.Static);
        return (long)field.GetValue(null);
    }

    // A handler is released exactly once, when the library lets go of it: removed from another
    // thread (before the removal returns), from inside its own call (once that call has
    // returned), or with its proxy.
    private static void HandlersReleasedByTheLibrary()
    {
        foreach (var ending in new[] { "removed", "removed inside its call", "disposed" })
        {
            var held = Lent();
            var proxy = new VelaProxy(pipe, withEvents: true);
            var inside = new List<long>();
            IDisposable subscription = null;
            subscription = proxy.AddHandler("alpha", (type, data) =>
            {
                lock (inside)
                {
                    if (ending == "removed inside its call" && inside.Count == 0)
                    {
                        Volatile.Read(ref subscription).Dispose();
                        inside.Add(Lent());
                    }
                }
            });
            var betas = new Counter();
            proxy.AddHandler("beta", (type, data) => betas.Add());
            Equal(held + 2, Lent(), ending + ": held once added");
            proxy.Register("{}");
            WaitUntil(() => betas.Value >= 1, ending + ": an event");
            if (ending == "removed")
            {
                subscription.Dispose();
                Equal(held + 1, Lent(), "held once removed");
            }
            else if (ending == "removed inside its call")
            {
                WaitUntil(() => { lock (inside) return inside.Count == 1; }, "the removal");
                lock (inside) Equal(held + 2, inside[0], "held while its own call runs");
                WaitUntil(() => Lent() == held + 1, "the release once that call returned");
            }
            subscription.Dispose();  // again: nothing
            proxy.Dispose();
            Equal(held, Lent(), ending + ": held once the proxy is disposed");
        }
    }

    // ---- cancellation and deadlines

    private static void ExecuteAsyncCancelled()
    {
        using (var proxy = new VelaProxy(silentPipe))
        using (var cancellation = new CancellationTokenSource())
        {
            proxy.Register("{}");
            var request = proxy.ExecuteAsync("{\"never\": \"answered\"}", cancellation.Token);
            Check(!request.Wait(300), "the silent server answered");
            var took = CancelAndWait(cancellation, request);
            Check(request.IsCompleted, "the request ended after the cancellation");
            Check(took < TimeSpan.FromSeconds(2),
                  "it ended promptly, not after " + (long)took.TotalMilliseconds + " ms");
            Check(request.IsCanceled, "the task is cancelled, not " + request.Status);

            // The broken connection closes without error, and the proxy registers again.
            proxy.Deregister("{}");
            proxy.Register("{}");
            proxy.Deregister("{}");

            // A token cancelled already: nothing is sent.
            var early = proxy.ExecuteAsync("{}", cancellation.Token);
            Check(early.IsCanceled, "a request with a cancelled token");
        }

        // The search for a server that is not there stops too (it would take eleven seconds).
        using (var proxy = new VelaProxy("DotnetNoSuchServer"))
        using (var cancellation = new CancellationTokenSource())
        {
            var search = proxy.RegisterAsync("{}", cancellation.Token);
            Check(!search.Wait(300), "the search ended by itself");
            var took = CancelAndWait(cancellation, search);
            Check(search.IsCanceled, "the search is cancelled, not " + search.Status);
            Check(took < TimeSpan.FromSeconds(2),
                  "it stopped promptly, not after " + (long)took.TotalMilliseconds + " ms");
        }
    }

    private static void CancelAndDisposeEndARequest()
    {
        using (var proxy = new VelaProxy(silentPipe))
        {
            proxy.Register("{}");
            var request = Task.Run(() => proxy.Execute("{}"));
            Check(!request.Wait(300), "the silent server answered");
            // A request waiting for its turn leaves the queue when its token is cancelled; the
            // one in flight goes on.
            using (var cancellation = new CancellationTokenSource())
            {
                var queued = proxy.ExecuteAsync("{}", cancellation.Token);
                Check(!queued.Wait(100), "a queued request ran");
                CancelAndWait(cancellation, queued);
                Check(queued.IsCanceled, "the queued request is cancelled, not " + queued.Status);
                Check(!request.IsCompleted, "the request in flight ended with the queued one");
            }
            proxy.Cancel();
            var error = Throws<AggregateException>(() => request.Wait(TimeSpan.FromSeconds(10)),
                                                   "a cancelled Execute");
            var cancelled = error.InnerException as VelaCancelledException;
            Check(cancelled != null, "VelaCancelledException, not " + error.InnerException);
            Equal(VelaStatus.Cancelled, cancelled.Status, "status");
            proxy.Deregister("{}");
            proxy.Cancel();  // with nothing in flight, nothing changes
        }

        var other = new VelaProxy(silentPipe);
        other.Register("{}");
        var pending = other.ExecuteAsync("{}");
        Check(!pending.Wait(300), "the silent server answered");
        var watch = Stopwatch.StartNew();
        other.Dispose();
        Check(watch.Elapsed < TimeSpan.FromSeconds(2), "Dispose returned at once");
        Throws<AggregateException>(() => pending.Wait(TimeSpan.FromSeconds(10)),
                                   "a request whose proxy was disposed");
        Check(watch.Elapsed < TimeSpan.FromSeconds(5), "the request ended with the proxy");
    }

    // A cancellation that comes before its call has begun is not lost: the call behind one that
    // never ends is dropped at once, without waiting for it, and sends nothing.
    private static void CancelBeforeTheCallBegins()
    {
        var held = Lent();
        using (var proxy = new VelaProxy(silentPipe))
        using (var first = new CancellationTokenSource())
        using (var second = new CancellationTokenSource())
        {
            proxy.Register("{}");
            var inFlight = proxy.ExecuteAsync("{\"first\": 1}", first.Token);
            var queued = proxy.ExecuteAsync("{\"queued\": 1}", second.Token);
            Check(!queued.Wait(100), "the queued request ended by itself");
            var took = CancelAndWait(second, queued);
            Check(queued.IsCanceled, "the queued request is cancelled, not " + queued.Status);
            Check(took < TimeSpan.FromSeconds(2), "it ended at once, not after " +
                  (long)took.TotalMilliseconds + " ms");
            Check(!inFlight.IsCompleted, "the request in flight ended with the queued one");
            CancelAndWait(first, inFlight);
            Check(inFlight.IsCanceled,
                  "the request in flight is cancelled, not " + inFlight.Status);
            proxy.Deregister("{}");
            proxy.Register("{}");
            proxy.Deregister("{}");
        }
        // Both completions came, each once.
        Equal(held, Lent(), "what the library holds");
    }

    private static int ThreadCount()
    {
        return Directory.GetDirectories("/proc/self/task").Length;
    }

    // While a thousand asynchronous requests wait, the process has one thread more, the proxy's
    // library thread: none waits for a reply.
    private static void ThousandAsyncCallsHoldNoThread()
    {
        using (var proxy = new VelaProxy(latePipe))
        {
            proxy.Register("{}");
            var before = ThreadCount();
            var calls = new Task<string>[1000];
            for (var i = 0; i < calls.Length; i++)
            {
                calls[i] = proxy.ExecuteAsync("{\"n\": " + i + "}");
            }
            var waiting = ThreadCount();
            var outstanding = 0;
            foreach (var call in calls)
            {
                outstanding += call.IsCompleted ? 0 : 1;
            }
            Check(Task.WaitAll(calls, TimeSpan.FromSeconds(30)), "the replies");
            Console.WriteLine("     threads: {0} before, {1} with {2} requests waiting", before,
                              waiting, outstanding);
            Equal(calls.Length, outstanding, "requests waiting when the threads were counted");
            Check(waiting - before <= 1, "threads: " + before + " before, " + waiting +
                  " while the requests waited");
            for (var i = 0; i < calls.Length; i++)
            {
                Equal("{\"n\": " + i + "}", calls[i].Result, "reply " + i);
            }
            proxy.Deregister("{}");
        }
    }

    // Leaves open, and returns from Main: a proxy with asynchronous requests waiting, one with a
    // blocking request under way on another thread, and one whose listener delivers events.
    private static int ExitChild(string silent, string ticking)
    {
        var waiting = new VelaProxy(silent);
        waiting.Register("{}");
        for (var i = 0; i < 5; i++)
        {
            waiting.ExecuteAsync("{}");
        }
        var blocked = new VelaProxy(silent);
        blocked.Register("{}");
        var started = new ManualResetEvent(false);
        var thread = new Thread(() =>
        {
            started.Set();
            try
            {
                blocked.Execute("{}");
            }
            catch (VelaException)
            {
            }
        });
        thread.IsBackground = true;
        thread.Start();
        started.WaitOne();
        var events = new VelaProxy(ticking, withEvents: true);
        var seen = new Counter();
        events.AddHandler("alpha", (type, data) => seen.Add());
        events.Register("{}");
        WaitUntil(() => seen.Value >= 3, "events");
        Console.WriteLine("leaving");
        return 0;
    }

    // The runtime waits at exit for the threads that have run its code, and lets none enter it
    // once it shuts down: the proxies left open are released before, and the program ends.
    private static void ExitWithProxiesOpen()
    {
        var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                         "\"" + typeof(VelaTests).Assembly.Location +
                                         "\" --exit-child " + silentPipe + " " + pipe);
        start.UseShellExecute = false;
        start.RedirectStandardOutput = true;
        using (var child = Process.Start(start))
        {
            var output = child.StandardOutput.ReadToEndAsync();
            if (!child.WaitForExit(30000))
            {
                child.Kill();
                throw new TestFailure("the program did not exit in 30 s with proxies open");
            }
            Equal(0, child.ExitCode, "exit status");
            Equal("leaving", output.Result.Trim(), "output");
        }
    }

    private static void RequestTimeoutOnSilentServer()
    {
        using (var proxy = new VelaProxy(silentPipe))
        {
            proxy.Register("{}");
            proxy.RequestTimeout = TimeSpan.FromMilliseconds(300);
            var watch = Stopwatch.StartNew();
            var error = Throws<VelaTimeoutException>(() => proxy.Execute("{}"),
                                                     "a request past its deadline");
            Check(watch.Elapsed < TimeSpan.FromSeconds(10), "the deadline ended the wait");
            Equal(VelaStatus.Timeout, error.Status, "status");
            Check(error is VelaCommunicationException, "a timeout is a failed exchange too");
            // The connection is broken: later requests fail at once, until it is closed.
            Throws<VelaCommunicationException>(() => proxy.Execute("{}"), "a request after it");
            proxy.Deregister("{}");
            proxy.RequestTimeout = Timeout.InfiniteTimeSpan;
            Equal(Timeout.InfiniteTimeSpan, proxy.RequestTimeout, "the deadline removed");
            proxy.Register("{}");
            proxy.Deregister("{}");
        }
    }

    private static void MissingServerWithShortDeadline()
    {
        using (var proxy = new VelaProxy("DotnetNoSuchServer"))
        {
            proxy.RequestTimeout = TimeSpan.FromSeconds(1);
            var watch = Stopwatch.StartNew();
            var error = Throws<VelaServerNotFoundException>(() => proxy.Register("{}"),
                                                            "registering with nobody");
            // Without the deadline the search takes eleven seconds.
            Check(watch.Elapsed < TimeSpan.FromSeconds(8), "the deadline cut the search short");
            Equal(VelaStatus.ServerNotFound, error.Status, "status");
            Equal("Running instance of the server not found.", error.Message, "message");
        }
    }

    // ---- installed application, versions, misuse

    private static void ApplicationFacts()
    {
        using (var application = new VelaApplication(VelaRegistryRoot.CurrentUser, registryKey,
                                                     "InstallLocation", "Version", "vela-server"))
        {
            Equal(location, application.InstalledLocation, "install folder");
            Equal(VelaVersion.Parse(version), application.InstalledVersion, "installed version");
            Check(application.IsInstalled, "installed");
            Check(application.IsRunning, "vela-server runs");
            // The executable is not in the recorded folder.
            Equal(-1, application.Launch("--help"), "launch of a missing executable");
        }
        using (var missing = new VelaApplication(VelaRegistryRoot.LocalMachine, "Software\\NoSuchVendor",
                                                 "InstallLocation", "Version", "no-such-program"))
        {
            Equal("", missing.InstalledLocation, "folder of a missing key");
            Equal(new VelaVersion(-1, -1, -1, -1), missing.InstalledVersion, "version of a missing key");
            Check(!missing.IsInstalled, "not installed");
            Check(!missing.IsRunning, "not running");
            missing.Dispose();
            Throws<ObjectDisposedException>(() => { var unused = missing.IsInstalled; },
                                            "a disposed application");
        }
        Throws<VelaMisuseException>(() => new VelaApplication((VelaRegistryRoot)4, "k", "l", "v", "e"),
                                    "a registry root that is none");
    }

    private static void MisuseAndBadInput()
    {
        using (var proxy = new VelaProxy(pipe))
        {
            var error = Throws<VelaMisuseException>(() => proxy.Execute("{}"), "execute before register");
            Equal(VelaStatus.NotRegistered, error.Status, "status");
            Equal("BaseProxy: Pipe is not initialized (call Register() first)", error.Message, "message");
            Equal(VelaStatus.NoEventChannel,
                  Throws<VelaMisuseException>(() => proxy.AddHandler("alpha", (t, d) => { }),
                                              "a handler without events").Status, "status");
            proxy.Register("{}");
            Equal(VelaStatus.AlreadyRegistered,
                  Throws<VelaMisuseException>(() => proxy.Register("{}"), "a second registration").Status,
                  "status");
            Throws<ArgumentException>(() => proxy.Execute("{\"a\": \"\0\"}"), "a NUL in the data");
            Throws<ArgumentNullException>(() => proxy.Execute(null), "null data");
            Throws<ArgumentOutOfRangeException>(() => proxy.RequestTimeout = TimeSpan.Zero, "a zero deadline");
            Throws<ArgumentOutOfRangeException>(() => proxy.RequestTimeout = TimeSpan.FromDays(60),
                                                "a deadline past 32 bits of milliseconds");
            Throws<ArgumentOutOfRangeException>(() => proxy.Spin = TimeSpan.FromTicks(-10), "a negative spin");
            Throws<ArgumentOutOfRangeException>(() => proxy.Spin = TimeSpan.FromSeconds(2), "a spin past a second");
            // Still registered and working after the refused calls.
            Equal("{\"ok\": true, \"echo\": {}}", proxy.Execute("{}"), "execute after refusals");
            proxy.Deregister("{}");
            proxy.Dispose();
            proxy.Dispose();
            Throws<ObjectDisposedException>(() => proxy.Execute("{}"), "execute after Dispose");
            Throws<ObjectDisposedException>(() => proxy.ExecuteAsync("{}"), "ExecuteAsync after Dispose");
            Throws<ObjectDisposedException>(() => proxy.AddHandler("alpha", (t, d) => { }),
                                            "a handler after Dispose");
        }
        Equal(VelaStatus.InvalidArgument,
              Throws<VelaMisuseException>(() => new VelaProxy(""), "an empty pipe name").Status, "status");
        // What a name may hold, in the library's words.
        var badName = Throws<VelaMisuseException>(() => new VelaProxy("a/b"), "a name no pipe can have");
        Equal(VelaStatus.InvalidArgument, badName.Status, "status");
        Check(badName.Message.Contains("a pipe name is UTF-8 text without '/', '\\' or NUL"),
              "the message says what a name may hold: " + badName.Message);
        Throws<ArgumentNullException>(() => new VelaProxy(null), "a null pipe name");
        using (var events = new VelaProxy(pipe, true))
        {
            Throws<ArgumentNullException>(() => events.AddHandler("alpha", null), "a null handler");
            Throws<ArgumentNullException>(() => events.AddHandler(null, (t, d) => { }), "a null type");
        }
    }

    private static void Versions()
    {
        var cases = new[]
        {
            new { Text = "3.1.2.0", Pieces = new[] { 3, 1, 2, 0 }, Shown = "3.1.2.0" },
            new { Text = "3.1", Pieces = new[] { 3, 1, -1, -1 }, Shown = "3.1" },
            new { Text = "10", Pieces = new[] { 10, -1, -1, -1 }, Shown = "10" },
        };
        foreach (var item in cases)
        {
            var parsed = VelaVersion.Parse(item.Text);
            Equal(new VelaVersion(item.Pieces[0], item.Pieces[1], item.Pieces[2], item.Pieces[3]),
                  parsed, "pieces of " + item.Text);
            Equal(item.Shown, parsed.ToString(), "text of " + item.Text);
        }
        var failures = new[]
        {
            new { Text = "3.x", Status = VelaStatus.InvalidVersion, Message = "invalid stoi argument" },
            new { Text = "3.99999999999", Status = VelaStatus.VersionOutOfRange,
                  Message = "stoi argument out of range" },
        };
        foreach (var item in failures)
        {
            var error = Throws<VelaException>(() => VelaVersion.Parse(item.Text), item.Text);
            Equal(item.Status, error.Status, "status of " + item.Text);
            Equal(item.Message, error.Message, "message of " + item.Text);
            VelaVersion none;
            Check(!VelaVersion.TryParse(item.Text, out none) && none == null, "TryParse of " + item.Text);
        }
        VelaVersion some;
        Check(VelaVersion.TryParse("1.2", out some) && some == new VelaVersion(1, 2), "TryParse of 1.2");
        Throws<ArgumentNullException>(() => VelaVersion.Parse(null), "null text");
        Equal(4, VelaLibrary.Version.Split('.').Length, "library version " + VelaLibrary.Version);
        Equal(VelaLibrary.Version, VelaVersion.Parse(VelaLibrary.Version).ToString(),
              "the library version parses");
    }
}
