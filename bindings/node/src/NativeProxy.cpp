#include "NativeProxy.h"

#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "CancelToken.h"
#include "Napi.h"

namespace vela_node {

namespace {
const napi_type_tag kProxyTag = {0x3b7d1e92c4a05f68ULL, 0x81f26d0ce937a4b5ULL};

enum CallKind : int32_t { kRegister = 0, kExecute = 1, kDeregister = 2 };
}  // namespace

// One item through the thread-safe function: a completion, an event, or the end of close().
struct NativeProxy::Message {
    enum class Kind { Completion, Event, Closed };
    Kind kind = Kind::Completion;
    napi_threadsafe_function function = nullptr;
    // The JavaScript callback of close(): a strong reference, dropped on the JavaScript thread
    // once called.
    napi_ref callback = nullptr;
    // Which call a completion ends, for the proxy's completion function.
    uint32_t id = 0;
    bool asBuffer = false;
    vela_status status = VELA_OK;
    bool hasReply = false;
    // A failure's message, or the event's type.
    std::string first;
    // A reply, or the event's data.
    std::string second;
};

bool NativeProxy::Define(napi_env env, napi_value exports) {
    const napi_property_descriptor methods[] = {
        {"setRequestTimeout", nullptr, SetRequestTimeout, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"setSpin", nullptr, SetSpin, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"addHandler", nullptr, AddHandler, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"removeHandler", nullptr, RemoveHandler, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"setRef", nullptr, SetRef, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"close", nullptr, Close, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    return DefineClass(env, exports, "NativeProxy", New, methods);
}

// new NativeProxy(pipeName, withEvents, onEvent, onComplete): onEvent(type, data) is called on
// the JavaScript thread for each event of a type that has a handler, onComplete(id, status,
// message, reply) for the end of each call. The object gets its own call() (see Call).
napi_value NativeProxy::New(napi_env env, napi_callback_info info) {
    Arguments<4> args;
    std::string pipeName;
    bool withEvents = false;
    napi_valuetype type = napi_undefined;
    napi_valuetype completeType = napi_undefined;
    if (!args.Read(env, info) || !ReadString(env, args[0], "pipeName", pipeName)) {
        return nullptr;
    }
    if (napi_get_value_bool(env, args[1], &withEvents) != napi_ok ||
        napi_typeof(env, args[2], &type) != napi_ok || type != napi_function ||
        napi_typeof(env, args[3], &completeType) != napi_ok || completeType != napi_function) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE",
                         "NativeProxy(pipeName, withEvents, onEvent, onComplete)");
    }
    std::unique_ptr<NativeProxy> self(new (std::nothrow) NativeProxy());
    if (!self) {
        return ThrowStatus(env, VELA_ERROR_OUT_OF_MEMORY);
    }
    const vela_status status =
        vela_proxy_create(pipeName.c_str(), withEvents ? 1 : 0, &self->proxy_);
    if (status != VELA_OK) {
        return ThrowStatus(env, status);
    }
    napi_value name = MakeString(env, "velacoresdk.Proxy", NAPI_AUTO_LENGTH);
    if (napi_create_reference(env, args[2], 1, &self->onEvent_) != napi_ok ||
        napi_create_reference(env, args[3], 1, &self->onComplete_) != napi_ok ||
        napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, self.get(), FunctionGone,
                                        self.get(), CallJs, &self->function_) != napi_ok) {
        vela_proxy_destroy(self->proxy_);
        if (self->onEvent_ != nullptr) {
            napi_delete_reference(env, self->onEvent_);
        }
        if (self->onComplete_ != nullptr) {
            napi_delete_reference(env, self->onComplete_);
        }
        return ThrowType(env, "ERR_VELA_ADDON", "the proxy's thread-safe function was refused");
    }
    self->functionAlive_ = true;
    // Nothing is pending yet: JavaScript refs the function while a call is out or the proxy is
    // registered (setRef).
    napi_unref_threadsafe_function(env, self->function_);
    if (napi_wrap(env, args.self, self.get(), WrapperGone, nullptr, nullptr) != napi_ok) {
        // The function's finalizer frees the object now that no wrapper holds it.
        NativeProxy* orphan = self.release();
        vela_proxy_destroy(orphan->proxy_);
        orphan->proxy_ = nullptr;
        orphan->closing_ = true;
        napi_release_threadsafe_function(orphan->function_, napi_tsfn_release);
        return nullptr;
    }
    self->wrapperAlive_ = true;
    napi_type_tag_object(env, args.self, &kProxyTag);
    // Registered after the thread-safe function, so that it runs before the function's own
    // cleanup at the environment's end (hooks run in reverse order).
    self->hooked_ = napi_add_env_cleanup_hook(env, Teardown, self.get()) == napi_ok;
    // call() carries the object itself, which spares each request the lookups of the wrapper and
    // its tag; the function may outlive the wrapper, so it holds the object too.
    napi_value call = nullptr;
    if (napi_create_function(env, "call", NAPI_AUTO_LENGTH, Call, self.get(), &call) != napi_ok ||
        napi_add_finalizer(env, call, self.get(), CallGone, nullptr, nullptr) != napi_ok) {
        // The wrapper's finalizer (or the cleanup hook) closes the proxy and frees the object.
        self.release();
        return ThrowType(env, "ERR_VELA_ADDON", "the proxy's call function was refused");
    }
    self->callAlive_ = true;
    const napi_property_descriptor method = {"call",  nullptr, nullptr,      nullptr,
                                             nullptr, call,    napi_default, nullptr};
    if (napi_define_properties(env, args.self, 1, &method) != napi_ok) {
        self.release();
        return nullptr;
    }
    self.release();
    return args.self;
}

NativeProxy* NativeProxy::Unwrap(napi_env env, napi_value self) {
    return static_cast<NativeProxy*>(
        UnwrapTagged(env, self, kProxyTag, "ERR_INVALID_THIS", "not a NativeProxy"));
}

NativeProxy* NativeProxy::Open(napi_env env, napi_value self) {
    NativeProxy* proxy = Unwrap(env, self);
    if (proxy == nullptr) {
        return nullptr;
    }
    if (proxy->closing_) {
        napi_throw_error(env, "ERR_VELA_CLOSED", "The proxy is closed.");
        return nullptr;
    }
    return proxy;
}

// call(kind, data, timeoutMs, asBuffer, id[, token]): queues the request; onComplete(id, status,
// message, reply) follows on the JavaScript thread. Throws when the call was not queued. A call
// without a token passes none, which spares asking the type of its absence.
napi_value NativeProxy::Call(napi_env env, napi_callback_info info) {
    Arguments<6> args;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    NativeProxy* self = static_cast<NativeProxy*>(args.data);
    if (self->closing_) {
        napi_throw_error(env, "ERR_VELA_CLOSED", "The proxy is closed.");
        return nullptr;
    }
    int32_t kind = -1;
    uint32_t timeout = 0;
    bool asBuffer = false;
    uint32_t id = 0;
    if (napi_get_value_int32(env, args[0], &kind) != napi_ok || kind < kRegister ||
        kind > kDeregister || napi_get_value_uint32(env, args[2], &timeout) != napi_ok ||
        napi_get_value_bool(env, args[3], &asBuffer) != napi_ok ||
        napi_get_value_uint32(env, args[4], &id) != napi_ok) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE",
                         "call(kind, data, timeoutMs, asBuffer, id[, token])");
    }
    Bytes data;
    if (!ReadData(env, args[1], data)) {
        return nullptr;
    }
    std::unique_ptr<Message> message(new (std::nothrow) Message());
    if (!message) {
        return ThrowStatus(env, VELA_ERROR_OUT_OF_MEMORY);
    }
    vela_call_options options = VELA_CALL_OPTIONS_INIT;
    options.timeout_ms = timeout;
    if (args[5] != nullptr) {
        options.cancel = CancelToken::From(env, args[5]);
        if (options.cancel == nullptr) {
            return nullptr;
        }
    }
    message->function = self->function_;
    message->asBuffer = asBuffer;
    message->id = id;
    vela_status status = VELA_OK;
    switch (kind) {
        case kRegister:
            status = vela_proxy_register_async(self->proxy_, data.c_str(), &options, OnCompletion,
                                               message.get());
            break;
        case kExecute:
            status = vela_proxy_execute_async(self->proxy_, data.c_str(), &options, OnCompletion,
                                              message.get());
            break;
        default:
            status = vela_proxy_deregister_async(self->proxy_, data.c_str(), &options, OnCompletion,
                                                 message.get());
            break;
    }
    if (status != VELA_OK) {
        return ThrowStatus(env, status);
    }
    // The completion owns it now.
    message.release();
    return Undefined(env);
}

// One of the proxy's settings that take a whole number (`what` names it in a TypeError).
napi_value NativeProxy::SetNumber(napi_env env, napi_callback_info info,
                                  vela_status (*set)(vela_proxy*, unsigned), const char* what) {
    Arguments<1> args;
    uint32_t value = 0;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    NativeProxy* self = Open(env, args.self);
    if (self == nullptr) {
        return nullptr;
    }
    if (napi_get_value_uint32(env, args[0], &value) != napi_ok) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE", what);
    }
    const vela_status status = set(self->proxy_, value);
    return status == VELA_OK ? Undefined(env) : ThrowStatus(env, status);
}

napi_value NativeProxy::SetRequestTimeout(napi_env env, napi_callback_info info) {
    return SetNumber(env, info, &vela_proxy_set_request_timeout, "milliseconds must be a number");
}

napi_value NativeProxy::SetSpin(napi_env env, napi_callback_info info) {
    return SetNumber(env, info, &vela_proxy_set_spin, "microseconds must be a number");
}

// addHandler(type): the id of a new handler of the library for the events of `type`.
napi_value NativeProxy::AddHandler(napi_env env, napi_callback_info info) {
    Arguments<1> args;
    std::string type;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    NativeProxy* self = Open(env, args.self);
    if (self == nullptr || !ReadString(env, args[0], "type", type)) {
        return nullptr;
    }
    // A handler's user data is the proxy's thread-safe function, which outlives the listener:
    // it is let go only after the proxy is destroyed.
    vela_handler* added = nullptr;
    const vela_status status =
        vela_proxy_add_handler(self->proxy_, type.c_str(), OnEvent, self->function_, &added);
    if (status != VELA_OK) {
        return ThrowStatus(env, status);
    }
    const uint32_t id = self->nextHandler_++;
    self->handlers_[id] = added;
    napi_value result = nullptr;
    napi_create_uint32(env, id, &result);
    return result;
}

// removeHandler(id): once it returns, the handler's callback is not called again; events that
// it queued already still arrive (lib/proxy.js drops those of a type without listeners).
napi_value NativeProxy::RemoveHandler(napi_env env, napi_callback_info info) {
    Arguments<1> args;
    uint32_t id = 0;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    NativeProxy* self = Open(env, args.self);
    if (self == nullptr) {
        return nullptr;
    }
    if (napi_get_value_uint32(env, args[0], &id) != napi_ok) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE", "id must be a number");
    }
    auto found = self->handlers_.find(id);
    if (found == self->handlers_.end()) {
        return Undefined(env);
    }
    vela_handler* handler = found->second;
    self->handlers_.erase(found);
    const vela_status status = vela_proxy_remove_handler(self->proxy_, handler);
    return status == VELA_OK ? Undefined(env) : ThrowStatus(env, status);
}

// setRef(on): whether the proxy keeps the event loop alive.
napi_value NativeProxy::SetRef(napi_env env, napi_callback_info info) {
    Arguments<1> args;
    bool on = false;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    NativeProxy* self = Unwrap(env, args.self);
    if (self == nullptr) {
        return nullptr;
    }
    if (napi_get_value_bool(env, args[0], &on) != napi_ok) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE", "setRef(on)");
    }
    // Once closing, the closer thread owns the function: what happens to the loop is its end.
    if (!self->closing_) {
        if (on) {
            napi_ref_threadsafe_function(env, self->function_);
        } else {
            napi_unref_threadsafe_function(env, self->function_);
        }
    }
    return Undefined(env);
}

// close(callback): destroys the proxy off the JavaScript thread; callback() follows once it is
// gone, after every completion and event queued before. False when it was closed already.
napi_value NativeProxy::Close(napi_env env, napi_callback_info info) {
    Arguments<1> args;
    napi_valuetype type = napi_undefined;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    NativeProxy* self = Unwrap(env, args.self);
    if (self == nullptr) {
        return nullptr;
    }
    if (napi_typeof(env, args[0], &type) != napi_ok || type != napi_function) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE", "close(callback)");
    }
    if (self->closing_) {
        return MakeBool(env, false);
    }
    std::unique_ptr<Message> closed(new (std::nothrow) Message());
    if (!closed || napi_create_reference(env, args[0], 1, &closed->callback) != napi_ok) {
        return ThrowStatus(env, VELA_ERROR_OUT_OF_MEMORY);
    }
    closed->kind = Message::Kind::Closed;
    // The loop stays up for the callback.
    napi_ref_threadsafe_function(env, self->function_);
    self->StartClosing(closed.release());
    return MakeBool(env, true);
}

void NativeProxy::StartClosing(Message* closed) {
    closing_ = true;
    // The library releases each handler's state itself when the proxy goes.
    handlers_.clear();
    vela_proxy* proxy = proxy_;
    proxy_ = nullptr;
    napi_threadsafe_function function = function_;
    auto close = [proxy, function, closed] {
        vela_proxy_destroy(proxy);
        if (closed != nullptr &&
            napi_call_threadsafe_function(function, closed, napi_tsfn_nonblocking) != napi_ok) {
            // The environment is ending: its callback cannot run, nor its reference be dropped.
            delete closed;
        }
        napi_release_threadsafe_function(function, napi_tsfn_release);
    };
    try {
        closer_ = std::thread(close);
    } catch (const std::system_error&) {
        // No thread to be had: the short wait for the listener to stop is taken here instead.
        close();
    }
}

void NativeProxy::OnCompletion(void* user, vela_status status, const char* reply, size_t length) {
    Message* message = static_cast<Message*>(user);
    message->status = status;
    try {
        if (status == VELA_OK) {
            message->hasReply = reply != nullptr;
            if (reply != nullptr) {
                message->second.assign(reply, length);
            }
        } else {
            message->first = vela_last_error();
        }
    } catch (const std::bad_alloc&) {
        message->status = VELA_ERROR_OUT_OF_MEMORY;
        message->hasReply = false;
        message->second.clear();
        message->first.clear();
    }
    if (napi_call_threadsafe_function(message->function, message, napi_tsfn_nonblocking) !=
        napi_ok) {
        delete message;
    }
}

void NativeProxy::OnEvent(void* user, const char* type, const char* data) {
    const auto function = static_cast<napi_threadsafe_function>(user);
    Message* message = new (std::nothrow) Message();
    if (message == nullptr) {
        return;
    }
    try {
        message->kind = Message::Kind::Event;
        message->first = type;
        message->second = data;
    } catch (const std::bad_alloc&) {
        delete message;
        return;
    }
    if (napi_call_threadsafe_function(function, message, napi_tsfn_nonblocking) != napi_ok) {
        delete message;
    }
}

void NativeProxy::CallJs(napi_env env, napi_value, void* context, void* data) {
    std::unique_ptr<Message> message(static_cast<Message*>(data));
    if (env == nullptr) {
        return;  // the environment is ending: nothing can be called any more
    }
    NativeProxy* self = static_cast<NativeProxy*>(context);
    napi_value callback = nullptr;
    napi_value result = nullptr;
    if (message->kind == Message::Kind::Event) {
        // No handler runs once close() has begun.
        if (self->closing_ || self->onEvent_ == nullptr ||
            napi_get_reference_value(env, self->onEvent_, &callback) != napi_ok ||
            callback == nullptr) {
            return;
        }
        napi_value arguments[2] = {MakeString(env, message->first),
                                   MakeString(env, message->second)};
        napi_call_function(env, Undefined(env), callback, 2, arguments, &result);
        return;
    }
    if (message->kind == Message::Kind::Closed) {
        napi_get_reference_value(env, message->callback, &callback);
        napi_delete_reference(env, message->callback);
        if (callback != nullptr) {
            napi_call_function(env, Undefined(env), callback, 0, nullptr, &result);
        }
        return;
    }
    if (self->onComplete_ == nullptr ||
        napi_get_reference_value(env, self->onComplete_, &callback) != napi_ok ||
        callback == nullptr) {
        return;
    }
    napi_value id = nullptr;
    napi_create_uint32(env, message->id, &id);
    napi_value undefined = Undefined(env);
    napi_value arguments[4] = {id, MakeInt(env, message->status), nullptr, undefined};
    if (message->status == VELA_OK) {
        napi_get_null(env, &arguments[2]);
        if (message->hasReply && message->asBuffer) {
            napi_create_buffer_copy(env, message->second.size(), message->second.data(), nullptr,
                                    &arguments[3]);
        } else if (message->hasReply) {
            arguments[3] = MakeString(env, message->second);
        }
    } else {
        arguments[2] = MakeString(env, message->first);
    }
    napi_call_function(env, undefined, callback, 4, arguments, &result);
}

void NativeProxy::WrapperGone(napi_env, void* data, void*) {
    NativeProxy* self = static_cast<NativeProxy*>(data);
    self->wrapperAlive_ = false;
    if (!self->closing_) {
        self->StartClosing(nullptr);
    }
    self->DeleteWhenUnused();
}

void NativeProxy::FunctionGone(napi_env env, void* data, void*) {
    NativeProxy* self = static_cast<NativeProxy*>(data);
    self->functionAlive_ = false;
    if (self->closer_.joinable()) {
        self->closer_.join();
    }
    if (self->proxy_ != nullptr) {
        // The environment ended the function before anything closed the proxy.
        self->closing_ = true;
        self->handlers_.clear();
        vela_proxy_destroy(self->proxy_);
        self->proxy_ = nullptr;
    }
    if (self->hooked_) {
        napi_remove_env_cleanup_hook(env, Teardown, self);
        self->hooked_ = false;
    }
    if (self->onEvent_ != nullptr) {
        napi_delete_reference(env, self->onEvent_);
        self->onEvent_ = nullptr;
    }
    if (self->onComplete_ != nullptr) {
        napi_delete_reference(env, self->onComplete_);
        self->onComplete_ = nullptr;
    }
    self->DeleteWhenUnused();
}

void NativeProxy::CallGone(napi_env, void* data, void*) {
    NativeProxy* self = static_cast<NativeProxy*>(data);
    self->callAlive_ = false;
    self->DeleteWhenUnused();
}

// The environment ends (process exit, worker stopped): the proxy goes now, on this thread,
// before the environment's thread-safe functions are torn down.
void NativeProxy::Teardown(void* data) {
    NativeProxy* self = static_cast<NativeProxy*>(data);
    self->hooked_ = false;
    if (!self->closing_) {
        self->closing_ = true;
        self->handlers_.clear();
        vela_proxy_destroy(self->proxy_);
        self->proxy_ = nullptr;
        napi_release_threadsafe_function(self->function_, napi_tsfn_release);
    } else if (self->closer_.joinable()) {
        self->closer_.join();
    }
}

void NativeProxy::DeleteWhenUnused() {
    if (!wrapperAlive_ && !functionAlive_ && !callAlive_) {
        delete this;
    }
}

}  // namespace vela_node
