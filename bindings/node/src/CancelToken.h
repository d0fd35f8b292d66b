#ifndef VELA_NODE_CANCELTOKEN_H
#define VELA_NODE_CANCELTOKEN_H

#include <VelaCoreSDK/velacoresdk.h>
#include <node_api.h>

namespace vela_node {

// CancelToken: a vela_cancel owned by a JavaScript object. trigger() ends the calls that carry
// it; release() lets the token go at once (a call under way keeps what it needs of it), else
// the collection of the object does.
class CancelToken {
public:
    static bool Define(napi_env env, napi_value exports);
    // The token of a CancelToken object, or null (TypeError pending) for any other value or a
    // released token.
    static vela_cancel* From(napi_env env, napi_value value);

private:
    static napi_value New(napi_env env, napi_callback_info info);
    static napi_value Trigger(napi_env env, napi_callback_info info);
    static napi_value Release(napi_env env, napi_callback_info info);
    static void Finalize(napi_env env, void* data, void* hint);
    static CancelToken* Unwrap(napi_env env, napi_value value);
    // The token of a method call's `this`.
    static CancelToken* This(napi_env env, napi_callback_info info);

    vela_cancel* cancel_ = nullptr;
};

}  // namespace vela_node

#endif
