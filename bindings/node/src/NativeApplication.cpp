/*
 * Wraps a vela_application in a JavaScript object and answers its queries by calling the library.
 * New reads the five constructor arguments, creates the library's object and ties it to the
 * JavaScript one, whose collection runs Finalize. The methods share one path: Unwrap finds the
 * native object from `this`, the library fills a local variable, and its status decides between a
 * converted result and ThrowStatus. No answer is kept between calls, so each query asks the
 * library again.
 */
#include "NativeApplication.h"

#include <new>
#include <string>

#include "Napi.h"

namespace vela_node {

namespace {
// Differs from the tag of CancelToken, so a method called with a CancelToken as `this` is refused
// instead of casting its pointer to the wrong class.
const napi_type_tag kApplicationTag = {0xc2e85a1f0b6d4973ULL, 0x4d0b9f3a72e1c856ULL};
}  // namespace

bool NativeApplication::Define(napi_env env, napi_value exports) {
    const napi_property_descriptor methods[] = {
        {"location", nullptr, Location, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"version", nullptr, Version, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"isInstalled", nullptr, IsInstalled, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"isRunning", nullptr, IsRunning, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"launch", nullptr, Launch, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    return DefineClass(env, exports, "NativeApplication", New, methods);
}

// new NativeApplication(root, keyPath, locationValue, versionValue, executable)
napi_value NativeApplication::New(napi_env env, napi_callback_info info) {
    Arguments<5> args;
    int32_t root = 0;
    std::string key;
    std::string location;
    std::string version;
    std::string executable;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    // Node-API cuts a fraction off, so 1.9 is taken as 1, and NaN or an infinity becomes 0. A
    // missing argument is null here and ends in the TypeError.
    if (napi_get_value_int32(env, args[0], &root) != napi_ok) {
        return ThrowType(env, "ERR_INVALID_ARG_TYPE", "root must be a number");
    }
    // The checks stop at the first bad argument, which the error names. All of them are read
    // before anything is allocated, so these returns have nothing to free.
    if (!ReadString(env, args[1], "keyPath", key) ||
        !ReadString(env, args[2], "locationValue", location) ||
        !ReadString(env, args[3], "versionValue", version) ||
        !ReadString(env, args[4], "executable", executable)) {
        return nullptr;
    }
    NativeApplication* self = new (std::nothrow) NativeApplication();
    if (self == nullptr) {
        return ThrowStatus(env, VELA_ERROR_OUT_OF_MEMORY);
    }
    const vela_status status =
        vela_application_create(root, key.c_str(), location.c_str(), version.c_str(),
                                executable.c_str(), &self->application_);
    if (status != VELA_OK) {
        // No library object came out of the failed call, so only the wrapper is deleted.
        delete self;
        return ThrowStatus(env, status);
    }
    // From a successful wrap on, Finalize owns self and its application_; a failed one leaves both
    // to be freed here.
    if (napi_wrap(env, args.self, self, Finalize, nullptr, nullptr) != napi_ok) {
        vela_application_destroy(self->application_);
        delete self;
        return nullptr;
    }
    napi_type_tag_object(env, args.self, &kApplicationTag);
    return args.self;
}

// Passes the call's first argument out through `first` when the caller gives a place for it;
// methods without arguments pass null. On failure `first` is left untouched and a TypeError is
// pending.
NativeApplication* NativeApplication::Unwrap(napi_env env, napi_callback_info info,
                                             napi_value* first) {
    Arguments<1> args;
    // Unreadable arguments leave no object to find: the same TypeError.
    void* data = UnwrapTagged(env, args.Read(env, info) ? args.self : nullptr, kApplicationTag,
                              "ERR_INVALID_THIS", "not a NativeApplication");
    if (data != nullptr && first != nullptr) {
        *first = args[0];
    }
    return static_cast<NativeApplication*>(data);
}

napi_value NativeApplication::Location(napi_env env, napi_callback_info info) {
    NativeApplication* self = Unwrap(env, info, nullptr);
    char* location = nullptr;
    if (self == nullptr) {
        return nullptr;
    }
    const vela_status status = vela_application_location(self->application_, &location);
    if (status != VELA_OK) {
        return ThrowStatus(env, status);
    }
    // MakeString copies the text into a JavaScript string, so the library's own string can be
    // freed right after; it has to be, since the caller owns it.
    napi_value result = MakeString(env, location, NAPI_AUTO_LENGTH);
    vela_string_free(location);
    return result;
}

// version(): [major, minor, build, revision], -1 in all four when it cannot be read.
napi_value NativeApplication::Version(napi_env env, napi_callback_info info) {
    NativeApplication* self = Unwrap(env, info, nullptr);
    // Starts at -1 so that a piece the library leaves alone reads as not given, not as version 0.
    int version[4] = {-1, -1, -1, -1};
    if (self == nullptr) {
        return nullptr;
    }
    const vela_status status = vela_application_version(self->application_, version);
    if (status != VELA_OK) {
        return ThrowStatus(env, status);
    }
    return MakeVersion(env, version);
}

napi_value NativeApplication::IsInstalled(napi_env env, napi_callback_info info) {
    NativeApplication* self = Unwrap(env, info, nullptr);
    int installed = 0;
    if (self == nullptr) {
        return nullptr;
    }
    const vela_status status = vela_application_is_installed(self->application_, &installed);
    // Any nonzero answer becomes true. A query that fails throws, so JavaScript can tell it from a
    // plain false.
    return status == VELA_OK ? MakeBool(env, installed != 0) : ThrowStatus(env, status);
}

napi_value NativeApplication::IsRunning(napi_env env, napi_callback_info info) {
    NativeApplication* self = Unwrap(env, info, nullptr);
    int running = 0;
    if (self == nullptr) {
        return nullptr;
    }
    const vela_status status = vela_application_is_running(self->application_, &running);
    return status == VELA_OK ? MakeBool(env, running != 0) : ThrowStatus(env, status);
}

// launch(arguments): the process id, or -1 when the executable is not there.
napi_value NativeApplication::Launch(napi_env env, napi_callback_info info) {
    napi_value first = nullptr;
    NativeApplication* self = Unwrap(env, info, &first);
    std::string arguments;
    int processId = -1;
    // The order matters: self is tested first, so the argument is not read with a TypeError
    // pending. A call without arguments leaves first null, which ReadString refuses; launching
    // with none takes an empty string.
    if (self == nullptr || !ReadString(env, first, "arguments", arguments)) {
        return nullptr;
    }
    const vela_status status =
        vela_application_launch(self->application_, arguments.c_str(), &processId);
    // Only a failed status throws. An id of -1 with VELA_OK is returned as a normal result, so
    // JavaScript has to test for it.
    return status == VELA_OK ? MakeInt(env, processId) : ThrowStatus(env, status);
}

// Runs only for objects whose wrap succeeded, so application_ was created by then. The library's
// object goes first, while self still holds the pointer to it.
void NativeApplication::Finalize(napi_env, void* data, void*) {
    NativeApplication* self = static_cast<NativeApplication*>(data);
    vela_application_destroy(self->application_);
    delete self;
}

}  // namespace vela_node
