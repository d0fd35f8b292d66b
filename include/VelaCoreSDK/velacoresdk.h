#ifndef VELACORESDK_VELACORESDK_H
#define VELACORESDK_VELACORESDK_H

/**
 * @file velacoresdk.h
 * The C interface of libvelacoresdk: the same proxies, installed-application facts and version
 * parsing as the C++ classes, for any compiler and any language that can call C.
 *
 * Every function that can fail returns a ::vela_status; on failure vela_last_error() gives the
 * message of that call, the same text as the C++ exception's ("Running instance of the server
 * not found.", "Failed to communicate with the server.", ...). No exception and no contained
 * fault leaves a function; a null or unknown handle, a handle of another kind or one destroyed
 * already, or a null pointer gives ::VELA_ERROR_INVALID_ARGUMENT (handles are never reused).
 *
 * Strings that the library hands out are released with vela_string_free(), never with the
 * client's own free(): the client may use another C runtime. Handles are opaque.
 *
 * C++ programs built by any compiler, MSVC included, may use velacoresdk.hpp, a header-only C++
 * API over these functions. On Windows, MSVC links velacoresdk.lib. A host that loads
 * libvelacoresdk.dll at run time by its full path (as the C# and Python bindings do) lets the
 * system find libvelacore.dll beside it: LoadLibraryExW(path, NULL,
 * LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); a plain LoadLibraryW
 * looks in the host's folders only and fails with error 126.
 */

#include <stddef.h>
#include <stdint.h>

#include <VelaCoreSDK/Export.h>
#include <VelaCoreSDK/Version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The result of a call. New codes may be added; treat an unknown one as a failure. */
typedef int vela_status;

/** The call succeeded. */
#define VELA_OK 0
/** A null or unknown handle, a null pointer, or a value out of its range. */
#define VELA_ERROR_INVALID_ARGUMENT 1
/** No server answered on the pipe after the attempts of vela_proxy_register(). */
#define VELA_ERROR_SERVER_NOT_FOUND 2
/** The request could not be sent or its reply not read. */
#define VELA_ERROR_COMMUNICATION 3
/** The proxy is not registered (execute or deregister before register). */
#define VELA_ERROR_NOT_REGISTERED 4
/** The proxy is registered already. */
#define VELA_ERROR_ALREADY_REGISTERED 5
/** The proxy was made without the event channel. */
#define VELA_ERROR_NO_EVENT_CHANNEL 6
/** The text is not a version: a piece holds no digits. */
#define VELA_ERROR_INVALID_VERSION 7
/** The text is not a version: a number does not fit 32 bits. */
#define VELA_ERROR_VERSION_OUT_OF_RANGE 8
/** Memory ran out. */
#define VELA_ERROR_OUT_OF_MEMORY 9
/** The call is not allowed on this thread (destroying a proxy from its own event callback), or in
    this process (dispatching a forked child's copy of a queued proxy). */
#define VELA_ERROR_WRONG_THREAD 10
/** Any other failure; the message says what. */
#define VELA_ERROR_FAILED 11
/** The request deadline passed (vela_proxy_set_request_timeout(), VELA_REQUEST_TIMEOUT_MS); the
    connection is broken, as after ::VELA_ERROR_COMMUNICATION. */
#define VELA_ERROR_TIMEOUT 12
/** vela_proxy_cancel() or the call's cancel token ended the call; a connection that was open is
    broken. */
#define VELA_ERROR_CANCELLED 13
/** Another call that may not overlap this one is under way: a second
    vela_proxy_dispatch_events() on the same proxy (on another thread, or from inside a callback
    of the first). */
#define VELA_ERROR_BUSY 14

/** Registry root HKEY_CLASSES_ROOT, for vela_application_create(). */
#define VELA_REGISTRY_CLASSES_ROOT 0
/** Registry root HKEY_CURRENT_USER. */
#define VELA_REGISTRY_CURRENT_USER 1
/** Registry root HKEY_LOCAL_MACHINE. */
#define VELA_REGISTRY_LOCAL_MACHINE 2
/** Registry root HKEY_USERS. */
#define VELA_REGISTRY_USERS 3
/** Registry root HKEY_CURRENT_CONFIG. */
#define VELA_REGISTRY_CURRENT_CONFIG 5

/** A request proxy on one pipe, with or without the event channel. Requests on one proxy may
    come from several threads: they are taken one at a time, each getting the reply to its own
    request. Handlers may be added and removed from any thread. */
typedef struct vela_proxy vela_proxy;
/** One event callback added to a proxy. */
typedef struct vela_handler vela_handler;
/** An installed application described by its registry key and executable name. */
typedef struct vela_application vela_application;
/** A cancel token: ends the calls that carry it in their ::vela_call_options, on any proxy. */
typedef struct vela_cancel vela_cancel;

/**
 * What one request call may carry beside its data, for the `_ex` and `_async` functions. Set
 * `size` to sizeof(vela_call_options) (VELA_CALL_OPTIONS_INIT does), so that a library built
 * with an older or newer header reads exactly the fields both know; fields added later are
 * zero in a struct that sets them to nothing.
 */
typedef struct vela_call_options {
    /** sizeof(vela_call_options). */
    size_t size;
    /** Ends this call when triggered (vela_cancel_trigger()); null for none. The call keeps what
        it needs of the token: the token may be destroyed while the call is under way. */
    vela_cancel* cancel;
    /** This call's deadline in milliseconds, as vela_proxy_set_request_timeout() sets one for
        every call; 0 keeps the proxy's. */
    unsigned timeout_ms;
} vela_call_options;

/** A ::vela_call_options with no token and the proxy's deadline. */
#define VELA_CALL_OPTIONS_INIT \
    { sizeof(vela_call_options), NULL, 0u }

/** No event channel (vela_proxy_options.events): requests only. */
#define VELA_EVENTS_NONE 0
/** Events are read by the proxy's listener thread and their callbacks run there, one event at a
    time (as vela_proxy_create() with `with_events` non-zero). */
#define VELA_EVENTS_ON_LISTENER 1
/** Events are read by the proxy's listener thread into a queue, and their callbacks run on the
    thread that calls vela_proxy_dispatch_events(); vela_proxy_event_handle() is ready while
    events wait. */
#define VELA_EVENTS_QUEUED 2

/** At the bound the listener stops reading until a dispatch has made room: nothing is lost, and
    the server's writes to this client wait (vela_proxy_options.queue_when_full). */
#define VELA_QUEUE_WAIT 0
/** At the bound the oldest waiting events are dropped to make room, counted by
    vela_proxy_dropped_events() and each named on the VELA_TRACE=1 line. */
#define VELA_QUEUE_DROP_OLDEST 1

/** The queue's bound on waiting events when vela_proxy_options.queue_max_events is 0. */
#define VELA_QUEUE_DEFAULT_MAX_EVENTS 65536u
/** The queue's bound on the waiting events' bytes when vela_proxy_options.queue_max_bytes is 0:
    16 MiB. */
#define VELA_QUEUE_DEFAULT_MAX_BYTES (16u * 1024u * 1024u)

/**
 * How vela_proxy_create_ex() makes a proxy. Set `size` to sizeof(vela_proxy_options)
 * (VELA_PROXY_OPTIONS_INIT does), as for ::vela_call_options: fields a newer header adds are
 * zero in a struct that sets them to nothing.
 */
typedef struct vela_proxy_options {
    /** sizeof(vela_proxy_options). */
    size_t size;
    /** VELA_EVENTS_NONE, VELA_EVENTS_ON_LISTENER or VELA_EVENTS_QUEUED. */
    int events;
    /** With VELA_EVENTS_QUEUED, the most events that wait at once (0:
        VELA_QUEUE_DEFAULT_MAX_EVENTS). */
    size_t queue_max_events;
    /** With VELA_EVENTS_QUEUED, the most bytes (event types and data) that wait at once (0:
        VELA_QUEUE_DEFAULT_MAX_BYTES). An event larger than this waits alone. */
    size_t queue_max_bytes;
    /** With VELA_EVENTS_QUEUED, what the bound does: VELA_QUEUE_WAIT or VELA_QUEUE_DROP_OLDEST. */
    int queue_when_full;
} vela_proxy_options;

/** A ::vela_proxy_options for a proxy without events; set `events` for one with them. */
#define VELA_PROXY_OPTIONS_INIT \
    { sizeof(vela_proxy_options), VELA_EVENTS_NONE, 0u, 0u, VELA_QUEUE_WAIT }

/**
 * Called for each event of the type it was added for, one event at a time: on the proxy's
 * listener thread, or, for a proxy made with VELA_EVENTS_QUEUED, on the thread that calls
 * vela_proxy_dispatch_events(). `user` as given to vela_proxy_add_handler(), then the event type
 * and data (valid during the call only). It may add and remove handlers and make requests on the
 * same proxy (taken in turn with those of other threads), but must not destroy the proxy. A
 * handler it removes is not called again, not even for the rest of the event under way. A
 * callback that blocks holds up every later event.
 */
typedef void (*vela_event_callback)(void* user, const char* event_type, const char* event_data);

/**
 * Called once for the `user` of a handler added with vela_proxy_add_handler_ex(), when the
 * handler is removed or its proxy destroyed and no call of the handler is running (a handler
 * removed from inside its own callback is released when that callback returns): the place to
 * free what `user` points to.
 */
typedef void (*vela_release_callback)(void* user);

/**
 * Called exactly once for each call queued with vela_proxy_register_async(),
 * vela_proxy_execute_async() or vela_proxy_deregister_async(), on the proxy's library thread, in
 * the order the calls were queued: `user` as given, the call's status, and on success the reply
 * (`length` bytes, NUL-terminated, valid during the call only; null with length 0 for a
 * deregistration or a failure). On failure vela_last_error() gives the message during the call.
 * It may make requests, queue further calls and destroy the proxy, its own included.
 */
typedef void (*vela_completion)(void* user, vela_status status, const char* reply, size_t length);

/**
 * The version of the library the program runs with, such as "3.1.2.0": static text, never
 * released. VELACORESDK_VERSION_STRING (Version.h) is the version of the headers it was
 * compiled against.
 */
VELACORESDK_API const char* vela_library_version(void);

/**
 * The same version as one number, major * 1000000 + minor * 10000 + patch * 100 + tweak
 * (3010200 for 3.1.2.0), to compare with VELACORESDK_VERSION or VELACORESDK_MAKE_VERSION(): a
 * program that needs 3.1.2 or later of the library it loaded checks
 * `vela_library_version_number() >= VELACORESDK_MAKE_VERSION(3, 1, 2, 0)`.
 */
VELACORESDK_API int vela_library_version_number(void);

/**
 * The message of the last call on this thread that returned a status: empty after a success.
 * Owned by the library; valid until the next such call on the same thread.
 */
VELACORESDK_API const char* vela_last_error(void);

/** Releases a string that the library handed out. Null is ignored. */
VELACORESDK_API void vela_string_free(char* text);

/**
 * Makes a proxy for the pipe `pipe_name`; with `with_events` non-zero, events come on the pipe
 * of that name followed by "Event" once a registration got a non-empty reply. Opens nothing. A
 * name that cannot name a pipe on this system (holding '/' or '\\', too long, not UTF-8) gives
 * ::VELA_ERROR_INVALID_ARGUMENT at once, with a message that says what a name may hold.
 */
VELACORESDK_API vela_status vela_proxy_create(const char* pipe_name, int with_events,
                                              vela_proxy** proxy);

/**
 * Makes a proxy for the pipe `pipe_name` as `options` say (null: as VELA_PROXY_OPTIONS_INIT, no
 * events): with `events` VELA_EVENTS_ON_LISTENER it is the proxy of vela_proxy_create() with
 * `with_events` non-zero; with VELA_EVENTS_QUEUED the listener only reads the events into a
 * queue bounded by `queue_max_events` and `queue_max_bytes`, and their callbacks run in
 * vela_proxy_dispatch_events(), on the application's own thread (a game loop's frame, a GUI's
 * thread, an event loop waiting on vela_proxy_event_handle()). An unknown `events` or
 * `queue_when_full`, a `size` smaller than its own field, or fields beyond those this library
 * knows that are not zero give ::VELA_ERROR_INVALID_ARGUMENT. Opens nothing; the name is checked
 * as by vela_proxy_create().
 */
VELACORESDK_API vela_status vela_proxy_create_ex(const char* pipe_name,
                                                 const vela_proxy_options* options,
                                                 vela_proxy** proxy);

/**
 * Closes the pipe without deregistering, stops the listener, drops the events still queued,
 * completes the queued asynchronous calls with ::VELA_ERROR_CANCELLED, and releases the proxy
 * and its handlers (calling their release callbacks): once it returns no callback of the proxy
 * runs any more (but the completion that called it), and the handle stays invalid. A request
 * that a callback makes meanwhile fails at once. Null is accepted. No other call on the proxy may
 * overlap it (to end a call in flight first, see vela_proxy_cancel()). Fails with
 * ::VELA_ERROR_WRONG_THREAD (and destroys nothing) when called from the proxy's own event callback;
 * from its own completion it is allowed.
 */
VELACORESDK_API vela_status vela_proxy_destroy(vela_proxy* proxy);

/**
 * Connects to the server (eleven attempts one second apart when none listens; with a request
 * deadline, only those that end within it) and registers with `data`. On success `*reply` is
 * the server's reply, to be released with vela_string_free(); on failure it is set to null, and
 * no connection is left open: call it again to retry. ::VELA_ERROR_ALREADY_REGISTERED while a
 * connection is open, broken or not (see vela_proxy_deregister()).
 */
VELACORESDK_API vela_status vela_proxy_register(vela_proxy* proxy, const char* data, char** reply);

/**
 * Sends one request with `data`; `*reply` as for vela_proxy_register(). After
 * ::VELA_ERROR_COMMUNICATION, ::VELA_ERROR_TIMEOUT or ::VELA_ERROR_CANCELLED the connection is
 * broken and later requests fail at once: vela_proxy_deregister() and then vela_proxy_register()
 * connect afresh.
 */
VELACORESDK_API vela_status vela_proxy_execute(vela_proxy* proxy, const char* data, char** reply);

/**
 * Deregisters with `data` and disconnects; on a broken connection it sends nothing and only
 * closes it, without an error, so that vela_proxy_register() may follow. The listener of an
 * event proxy keeps running. A proxy without events gives ::VELA_ERROR_NOT_REGISTERED when no
 * connection is open, and ::VELA_ERROR_CANCELLED when vela_proxy_cancel() cut the send short
 * (the connection is closed all the same); a proxy with events reports neither, as its C++
 * class does.
 */
VELACORESDK_API vela_status vela_proxy_deregister(vela_proxy* proxy, const char* data);

/**
 * vela_proxy_register(), vela_proxy_execute() and vela_proxy_deregister() with `options` (null:
 * none), which may carry a cancel token and a deadline of this call's own. A call whose token was
 * triggered before it began fails with ::VELA_ERROR_CANCELLED at once and sends nothing (also
 * while it waits for its turn behind another call); a token triggered during the call ends it as
 * vela_proxy_cancel() does; one triggered after it has no effect. A token that is not live gives
 * ::VELA_ERROR_INVALID_ARGUMENT.
 */
VELACORESDK_API vela_status vela_proxy_register_ex(vela_proxy* proxy, const char* data,
                                                   const vela_call_options* options, char** reply);
/** vela_proxy_execute() with `options`; see vela_proxy_register_ex(). */
VELACORESDK_API vela_status vela_proxy_execute_ex(vela_proxy* proxy, const char* data,
                                                  const vela_call_options* options, char** reply);
/** vela_proxy_deregister() with `options`; see vela_proxy_register_ex(). */
VELACORESDK_API vela_status vela_proxy_deregister_ex(vela_proxy* proxy, const char* data,
                                                     const vela_call_options* options);

/**
 * Queues the call and returns at once: the proxy's library thread (one per proxy, started by its
 * first such call and ended by vela_proxy_destroy()) makes the queued calls one at a time, in
 * order, and calls `completion` exactly once for each (see ::vela_completion). `data` and
 * `options` are copied. vela_proxy_destroy() completes every call still queued with
 * ::VELA_ERROR_CANCELLED, and ends the one under way the same way, before it returns. VELA_OK
 * when queued; any other status means that the completion will not be called.
 */
VELACORESDK_API vela_status vela_proxy_register_async(vela_proxy* proxy, const char* data,
                                                      const vela_call_options* options,
                                                      vela_completion completion, void* user);
/** vela_proxy_execute() queued; see vela_proxy_register_async(). */
VELACORESDK_API vela_status vela_proxy_execute_async(vela_proxy* proxy, const char* data,
                                                     const vela_call_options* options,
                                                     vela_completion completion, void* user);
/** vela_proxy_deregister() queued; see vela_proxy_register_async(). */
VELACORESDK_API vela_status vela_proxy_deregister_async(vela_proxy* proxy, const char* data,
                                                        const vela_call_options* options,
                                                        vela_completion completion, void* user);

/**
 * Bounds each later call of the proxy (a request sent and its whole reply; for
 * vela_proxy_register() also the search for the server) to `milliseconds`; 0 removes the bound.
 * A call whose exchange takes longer fails with ::VELA_ERROR_TIMEOUT and leaves the connection
 * broken (see vela_proxy_execute()); a registration that finds no server in time fails with
 * ::VELA_ERROR_SERVER_NOT_FOUND. The first value comes from the environment variable
 * VELA_REQUEST_TIMEOUT_MS when the proxy is made. Any thread.
 */
VELACORESDK_API vela_status vela_proxy_set_request_timeout(vela_proxy* proxy,
                                                           unsigned milliseconds);

/** The longest spin vela_proxy_set_spin() takes, one second. */
#define VELA_MAX_SPIN_US 1000000u

/**
 * Makes each later request of the proxy poll for its reply without blocking for up to
 * `microseconds` before it blocks; 0, the default, blocks at once. Where idle processors sleep
 * deeply (virtual machines, laptops in deep power states), a reply that comes within the spin
 * is taken without the thread being put to sleep and woken again, which saves most of a small
 * request's round trip for a few microseconds of processor time per call; 20 to 50 suits a
 * server on the same machine. Adaptive: while replies keep coming later than the spin, requests
 * block at once and try the spin only now and then, so a slow server or a processor shared with
 * it costs almost nothing. vela_proxy_cancel(), a cancel token, the request deadline and
 * vela_proxy_destroy() end a spinning call as they end a blocked one. The first value comes
 * from the environment variable VELA_SPIN_US when the proxy is made (more than
 * ::VELA_MAX_SPIN_US there is cut to it). More than ::VELA_MAX_SPIN_US gives
 * ::VELA_ERROR_INVALID_ARGUMENT. Any thread.
 */
VELACORESDK_API vela_status vela_proxy_set_spin(vela_proxy* proxy, unsigned microseconds);

/**
 * Ends the vela_proxy_register(), vela_proxy_execute() or vela_proxy_deregister() in flight on
 * `proxy` at once: a search for the server stops, its pause is cut short, and the call returns
 * ::VELA_ERROR_CANCELLED; a connection it had open is left broken. A call whose reply was read
 * whole before the cancel took effect succeeds, and its connection stays healthy. With no call in
 * flight it changes nothing: to cancel a call that may not have begun yet, give it a cancel
 * token (vela_call_options). Any thread, callbacks included; never blocks. It may overlap
 * vela_proxy_destroy() of the same proxy: it then reaches the proxy before it goes, or gives
 * ::VELA_ERROR_INVALID_ARGUMENT.
 */
VELACORESDK_API vela_status vela_proxy_cancel(vela_proxy* proxy);

/** Makes a cancel token, not triggered, into `*cancel`. */
VELACORESDK_API vela_status vela_cancel_create(vela_cancel** cancel);

/**
 * Triggers the token: every call that carries it now ends with ::VELA_ERROR_CANCELLED (see
 * vela_proxy_register_ex()), and every later one fails at once. A token stays triggered. Any
 * thread, callbacks included; never blocks for long.
 */
VELACORESDK_API vela_status vela_cancel_trigger(vela_cancel* cancel);

/** Releases the token; calls that carry it go on as they are. Null is accepted. */
VELACORESDK_API vela_status vela_cancel_destroy(vela_cancel* cancel);

/**
 * Adds `callback` with `user` for the events of `event_type` and sets `*handler` to it. Fails
 * with ::VELA_ERROR_NO_EVENT_CHANNEL on a proxy made without events.
 */
VELACORESDK_API vela_status vela_proxy_add_handler(vela_proxy* proxy, const char* event_type,
                                                   vela_event_callback callback, void* user,
                                                   vela_handler** handler);

/**
 * vela_proxy_add_handler() with `release` (null: none), called once with `user` when the handler
 * is removed or the proxy destroyed, and no call of the handler is running (see
 * ::vela_release_callback). When this fails, `release` is not called: `user` stays the caller's.
 */
VELACORESDK_API vela_status vela_proxy_add_handler_ex(vela_proxy* proxy, const char* event_type,
                                                      vela_event_callback callback, void* user,
                                                      vela_release_callback release,
                                                      vela_handler** handler);

/**
 * Removes and releases `handler`. Once it returns on a thread other than the one running the
 * callbacks (the listener's, or the one dispatching a queued proxy's events), its callback is not
 * called again; from inside a callback, none that starts later is. A handler
 * removed already, or of another proxy, gives ::VELA_ERROR_INVALID_ARGUMENT.
 */
VELACORESDK_API vela_status vela_proxy_remove_handler(vela_proxy* proxy, vela_handler* handler);

/**
 * Runs the callbacks of the events waiting in the queue of a proxy made with VELA_EVENTS_QUEUED,
 * on the calling thread, in the order the events arrived: at most `max_events` of them (0: those
 * that waited when the call began, not those that arrive meanwhile). When none waits it first
 * waits up to `timeout_ms` for one (0: not at all). `*dispatched` (null: not wanted) is how many
 * events it took out of the queue and handed to their callbacks (an event no handler is added for
 * counts too). Any thread may dispatch, not only the one that made the proxy, but one at a time:
 * a second dispatch while one is under way, on another thread or from inside one of its
 * callbacks, gives ::VELA_ERROR_BUSY and runs nothing. The callbacks follow the rules of
 * ::vela_event_callback; the proxy must not be destroyed during a dispatch. A proxy made
 * otherwise gives ::VELA_ERROR_INVALID_ARGUMENT; in a process forked from the one that made the
 * proxy the queue is the parent's, and the call gives ::VELA_ERROR_WRONG_THREAD.
 */
VELACORESDK_API vela_status vela_proxy_dispatch_events(vela_proxy* proxy, size_t max_events,
                                                       unsigned timeout_ms, size_t* dispatched);

/**
 * Sets `*handle` to what an event loop waits on for the queue of a proxy made with
 * VELA_EVENTS_QUEUED: ready while events wait, not ready once a dispatch has emptied the queue.
 * On POSIX a file descriptor (an `int`) that poll(), epoll and select() see readable; on Windows
 * an event HANDLE for WaitForMultipleObjects() or MsgWaitForMultipleObjects(). The proxy owns it
 * until vela_proxy_destroy(): never read from it, reset, or close it; it is close-on-exec (not
 * inherited). A proxy made otherwise gives ::VELA_ERROR_INVALID_ARGUMENT; a forked child
 * ::VELA_ERROR_WRONG_THREAD, as for vela_proxy_dispatch_events().
 */
VELACORESDK_API vela_status vela_proxy_event_handle(vela_proxy* proxy, intptr_t* handle);

/**
 * Sets `*dropped` to how many events the queue of a proxy made with VELA_EVENTS_QUEUED has
 * dropped so far: the oldest ones at the bound under VELA_QUEUE_DROP_OLDEST, and any for which
 * memory lacked. A proxy made otherwise gives ::VELA_ERROR_INVALID_ARGUMENT. Any thread.
 */
VELACORESDK_API vela_status vela_proxy_dropped_events(vela_proxy* proxy, uint64_t* dropped);

/**
 * Describes an installed application: the registry root (VELA_REGISTRY_...), the key path
 * under it, the names of the values holding the install folder and the dotted version, and
 * the executable's file name, which is also the name that the process list shows.
 */
VELACORESDK_API vela_status vela_application_create(int registry_root, const char* key_path,
                                                    const char* location_value_name,
                                                    const char* version_value_name,
                                                    const char* executable_name,
                                                    vela_application** application);

/** Releases the description. Null, and a handle that is not a live application, are ignored;
    the message of vela_last_error() is left as it was. No other call on the application may
    overlap it, as for vela_proxy_destroy(). */
VELACORESDK_API void vela_application_destroy(vela_application* application);

/**
 * The install folder recorded in the registry, released with vela_string_free(); the empty
 * string when it cannot be read.
 */
VELACORESDK_API vela_status vela_application_location(const vela_application* application,
                                                      char** location);

/**
 * The installed version as major, minor, build, revision; -1 in all four when it cannot be read
 * or parsed.
 */
VELACORESDK_API vela_status vela_application_version(const vela_application* application,
                                                     int version[4]);

/** `*installed` is 1 when the install folder is recorded, else 0. */
VELACORESDK_API vela_status vela_application_is_installed(const vela_application* application,
                                                          int* installed);

/** `*running` is 1 when a process of the executable runs, else 0. */
VELACORESDK_API vela_status vela_application_is_running(const vela_application* application,
                                                        int* running);

/**
 * Starts the installed executable with `arguments` (null: none); `*process_id` is the
 * platform's launch result, or -1 when the executable is not there.
 */
VELACORESDK_API vela_status vela_application_launch(const vela_application* application,
                                                    const char* arguments, int* process_id);

/**
 * Parses dotted text such as "3.1.2.0" as ApplicationVersion::Parse does: pieces not given are
 * -1. A piece without digits gives ::VELA_ERROR_INVALID_VERSION ("invalid stoi argument"), a
 * number that does not fit 32 bits ::VELA_ERROR_VERSION_OUT_OF_RANGE ("stoi argument out of
 * range"); `version` is then left unchanged.
 */
VELACORESDK_API vela_status vela_version_parse(const char* text, int version[4]);

#ifdef __cplusplus
}
#endif

#endif
