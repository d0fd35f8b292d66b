#include "Napi.h"

#include <VelaCoreSDK/velacoresdk.h>

#include "Addon.h"

namespace vela_node {

napi_value ThrowType(napi_env env, const char* code, const char* message) {
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) {
        napi_throw_type_error(env, code, message);
    }
    return nullptr;
}

bool ReadString(napi_env env, napi_value value, const char* name, std::string& text) {
    napi_valuetype type = napi_undefined;
    if (value == nullptr || napi_typeof(env, value, &type) != napi_ok || type != napi_string) {
        ThrowType(env, "ERR_INVALID_ARG_TYPE", (std::string(name) + " must be a string").c_str());
        return false;
    }
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
        return false;
    }
    text.resize(length);
    // The buffer holds the terminating NUL too; std::string's own follows its last byte.
    return napi_get_value_string_utf8(env, value, &text[0], length + 1, &length) == napi_ok;
}

bool ReadData(napi_env env, napi_value value, std::string& bytes, bool& isText) {
    napi_valuetype type = napi_undefined;
    if (value != nullptr && napi_typeof(env, value, &type) == napi_ok && type == napi_string) {
        isText = true;
        return ReadString(env, value, "data", bytes);
    }
    bool typed = false;
    if (value != nullptr && napi_is_typedarray(env, value, &typed) == napi_ok && typed) {
        napi_typedarray_type kind;
        std::size_t length = 0;
        void* start = nullptr;
        if (napi_get_typedarray_info(env, value, &kind, &length, &start, nullptr, nullptr) ==
                napi_ok &&
            kind == napi_uint8_array) {
            isText = false;
            bytes.assign(static_cast<const char*>(start), length);
            return true;
        }
    }
    ThrowType(env, "ERR_INVALID_ARG_TYPE", "data must be a string, a Buffer or a Uint8Array");
    return false;
}

napi_value MakeString(napi_env env, const char* text, std::size_t length) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text, length, &value);
    return value;
}

napi_value MakeString(napi_env env, const std::string& text) {
    return MakeString(env, text.data(), text.size());
}

napi_value MakeInt(napi_env env, int value) {
    napi_value result = nullptr;
    napi_create_int32(env, value, &result);
    return result;
}

napi_value MakeBool(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

napi_value Undefined(napi_env env) {
    napi_value result = nullptr;
    napi_get_undefined(env, &result);
    return result;
}

napi_value MakeVersion(napi_env env, const int version[4]) {
    napi_value result = nullptr;
    napi_create_array_with_length(env, 4, &result);
    for (uint32_t i = 0; i < 4; ++i) {
        napi_set_element(env, result, i, MakeInt(env, version[i]));
    }
    return result;
}

napi_value ThrowStatus(napi_env env, int status) {
    napi_value error = Addon::From(env).MakeError(env, status, vela_last_error());
    if (error != nullptr) {
        napi_throw(env, error);
    }
    return nullptr;
}

}  // namespace vela_node
