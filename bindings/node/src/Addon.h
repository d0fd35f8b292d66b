#ifndef VELA_NODE_ADDON_H
#define VELA_NODE_ADDON_H

#include <node_api.h>

namespace vela_node {

// What the addon keeps for each JavaScript environment (the main thread's and each worker's):
// the module's error factory. Everything else lives in the objects that JavaScript holds.
class Addon {
public:
    static napi_value Init(napi_env env, napi_value exports);
    static Addon& From(napi_env env);

    // The module's error for a status and a message (lib/errors.js makes it), or null with an
    // exception pending.
    napi_value MakeError(napi_env env, int status, const char* message);

private:
    static napi_value SetErrorFactory(napi_env env, napi_callback_info info);
    static napi_value LibraryVersion(napi_env env, napi_callback_info info);
    static napi_value ParseVersion(napi_env env, napi_callback_info info);
    static void Finalize(napi_env env, void* data, void* hint);

    napi_ref errorFactory_ = nullptr;
};

}  // namespace vela_node

#endif
