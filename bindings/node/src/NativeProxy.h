#ifndef VELA_NODE_NATIVEPROXY_H
#define VELA_NODE_NATIVEPROXY_H

#include <VelaCoreSDK/velacoresdk.h>
#include <node_api.h>

#include <cstdint>
#include <thread>
#include <unordered_map>

namespace vela_node {

// NativeProxy: a vela_proxy owned by a JavaScript object (lib/proxy.js holds one in each Proxy).
//
// Requests go through the core's asynchronous calls; their completions (on the proxy's library
// thread) and the events (on its listener thread) reach JavaScript through one thread-safe
// function, so the JavaScript thread never waits on the pipe and libuv's pool is never used.
// The thread-safe function is the only thing that can keep the event loop alive: setRef()
// decides whether it does.
//
// The proxy is destroyed on a thread of its own (close(), or the collection of the object),
// never on the JavaScript thread nor on one of the library's, and the object is freed once the
// JavaScript object, its own call() function and the thread-safe function are all gone. When the
// environment ends first (the process exits, a worker stops), its cleanup hook destroys the proxy
// there and then.
class NativeProxy {
public:
    static bool Define(napi_env env, napi_value exports);

private:
    struct Message;

    static napi_value New(napi_env env, napi_callback_info info);
    static napi_value Call(napi_env env, napi_callback_info info);
    static napi_value SetRequestTimeout(napi_env env, napi_callback_info info);
    static napi_value SetSpin(napi_env env, napi_callback_info info);
    static napi_value SetNumber(napi_env env, napi_callback_info info,
                                vela_status (*set)(vela_proxy*, unsigned), const char* what);
    static napi_value AddHandler(napi_env env, napi_callback_info info);
    static napi_value RemoveHandler(napi_env env, napi_callback_info info);
    static napi_value SetRef(napi_env env, napi_callback_info info);
    static napi_value Close(napi_env env, napi_callback_info info);
    // The proxy of `self`, or null with an exception pending; Open() also refuses a closed one.
    static NativeProxy* Unwrap(napi_env env, napi_value self);
    static NativeProxy* Open(napi_env env, napi_value self);

    static void OnCompletion(void* user, vela_status status, const char* reply, size_t length);
    static void OnEvent(void* user, const char* type, const char* data);
    static void CallJs(napi_env env, napi_value callback, void* context, void* data);
    static void WrapperGone(napi_env env, void* data, void* hint);
    static void FunctionGone(napi_env env, void* data, void* hint);
    static void CallGone(napi_env env, void* data, void* hint);
    static void Teardown(void* data);

    // Destroys the proxy on the closer thread, queues `closed` (may be null) once it is gone,
    // then lets the thread-safe function go.
    void StartClosing(Message* closed);
    void DeleteWhenUnused();

    vela_proxy* proxy_ = nullptr;
    napi_threadsafe_function function_ = nullptr;
    napi_ref onEvent_ = nullptr;
    napi_ref onComplete_ = nullptr;
    std::unordered_map<uint32_t, vela_handler*> handlers_;
    uint32_t nextHandler_ = 1;
    std::thread closer_;
    bool closing_ = false;
    bool wrapperAlive_ = false;
    bool functionAlive_ = false;
    bool callAlive_ = false;
    bool hooked_ = false;
};

}  // namespace vela_node

#endif
