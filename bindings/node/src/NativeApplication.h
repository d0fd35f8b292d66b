#ifndef VELA_NODE_NATIVEAPPLICATION_H
#define VELA_NODE_NATIVEAPPLICATION_H

#include <VelaCoreSDK/velacoresdk.h>
#include <node_api.h>

namespace vela_node {

// NativeApplication: a vela_application owned by a JavaScript object (lib/application.js).
// Each fact is a short local read (a registry file or value, the process list), made on the
// calling thread.
class NativeApplication {
public:
    static bool Define(napi_env env, napi_value exports);

private:
    static napi_value New(napi_env env, napi_callback_info info);
    static napi_value Location(napi_env env, napi_callback_info info);
    static napi_value Version(napi_env env, napi_callback_info info);
    static napi_value IsInstalled(napi_env env, napi_callback_info info);
    static napi_value IsRunning(napi_env env, napi_callback_info info);
    static napi_value Launch(napi_env env, napi_callback_info info);
    static void Finalize(napi_env env, void* data, void* hint);
    static NativeApplication* Unwrap(napi_env env, napi_callback_info info, napi_value* first);

    vela_application* application_ = nullptr;
};

}  // namespace vela_node

#endif
