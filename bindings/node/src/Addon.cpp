/*
 * Sets up the addon for one JavaScript environment and keeps the error factory that turns a
 * library status into a JavaScript exception. Init stores an Addon as the environment's instance
 * data before it defines the functions and classes, because From, and through it ThrowStatus,
 * relies on finding it there. Until setErrorFactory has run, MakeError makes a plain Error from
 * the message alone. Finalize drops the factory and the Addon together.
 */
#include "Addon.h"

#include <VelaCoreSDK/velacoresdk.h>

#include <new>

#include "CancelToken.h"
#include "Napi.h"
#include "NativeApplication.h"
#include "NativeProxy.h"

namespace vela_node {

// Init must have succeeded in this environment first: the reference is to the instance data it
// stored. A worker has its own environment and so its own Addon.
Addon& Addon::From(napi_env env) {
    void* data = nullptr;
    napi_get_instance_data(env, &data);
    return *static_cast<Addon*>(data);
}

napi_value Addon::MakeError(napi_env env, int status, const char* message) {
    napi_value factory = nullptr;
    napi_value error = nullptr;
    napi_value arguments[2] = {MakeInt(env, status), MakeString(env, message, NAPI_AUTO_LENGTH)};
    if (errorFactory_ == nullptr ||
        napi_get_reference_value(env, errorFactory_, &factory) != napi_ok || factory == nullptr ||
        napi_call_function(env, Undefined(env), factory, 2, arguments, &error) != napi_ok) {
        // A factory that threw has left its own exception pending, so error stays null and the
        // caller has nothing to throw. After any other failure a plain Error takes its place, with
        // the message but not the status.
        bool pending = false;
        napi_is_exception_pending(env, &pending);
        if (!pending) {
            napi_create_error(env, nullptr, arguments[1], &error);
        }
    }
    return error;
}

napi_value Addon::SetErrorFactory(napi_env env, napi_callback_info info) {
    Arguments<1> args;
    napi_valuetype type = napi_undefined;
    if (!args.Read(env, info) || napi_typeof(env, args[0], &type) != napi_ok ||
        type != napi_function) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE", "the error factory must be a function");
    }
    Addon& addon = From(env);
    if (addon.errorFactory_ != nullptr) {
        // A second call replaces the factory; without this the old one would be kept from
        // collection.
        napi_delete_reference(env, addon.errorFactory_);
    }
    // The count of 1 makes the reference strong, so the factory lives on even when JavaScript
    // drops it.
    napi_create_reference(env, args[0], 1, &addon.errorFactory_);
    return Undefined(env);
}

napi_value Addon::LibraryVersion(napi_env env, napi_callback_info) {
    return MakeString(env, vela_library_version(), NAPI_AUTO_LENGTH);
}

// parseVersion(text): [major, minor, build, revision], -1 for a piece not given.
napi_value Addon::ParseVersion(napi_env env, napi_callback_info info) {
    Arguments<1> args;
    std::string text;
    if (!args.Read(env, info) || !ReadString(env, args[0], "text", text)) {
        return nullptr;
    }
    int version[4] = {-1, -1, -1, -1};
    const vela_status status = vela_version_parse(text.c_str(), version);
    if (status != VELA_OK) {
        return ThrowStatus(env, status);
    }
    return MakeVersion(env, version);
}

void Addon::Finalize(napi_env env, void* data, void*) {
    Addon* addon = static_cast<Addon*>(data);
    if (addon->errorFactory_ != nullptr) {
        napi_delete_reference(env, addon->errorFactory_);
    }
    delete addon;
}

napi_value Addon::Init(napi_env env, napi_value exports) {
    Addon* addon = new (std::nothrow) Addon();
    if (addon == nullptr || napi_set_instance_data(env, addon, Finalize, nullptr) != napi_ok) {
        // The environment does not own the Addon yet, so Finalize will not delete it as well.
        delete addon;
        napi_throw_error(env, nullptr, "velacoresdk: the addon could not keep its state");
        return nullptr;
    }
    const napi_property_descriptor functions[] = {
        {"setErrorFactory", nullptr, SetErrorFactory, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"libraryVersion", nullptr, LibraryVersion, nullptr, nullptr, nullptr, napi_default,
         nullptr},
        {"parseVersion", nullptr, ParseVersion, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    // A failure from here on frees nothing: the environment owns the Addon now, and Finalize
    // deletes it.
    if (napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions) !=
            napi_ok ||
        !CancelToken::Define(env, exports) || !NativeProxy::Define(env, exports) ||
        !NativeApplication::Define(env, exports)) {
        return nullptr;
    }
    return exports;
}

}  // namespace vela_node

NAPI_MODULE_INIT() {
    return vela_node::Addon::Init(env, exports);
}
