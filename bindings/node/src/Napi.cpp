/*
 * Converts between JavaScript values and C++ ones for the addon's classes, and turns failures into
 * pending exceptions. Arguments come in through ReadString and ReadData, results go out through
 * the Make functions, and objects are matched to their native side by UnwrapTagged. A callback
 * that fails returns null with the exception pending, so the null from ThrowType and ThrowStatus
 * can be returned directly.
 */
#include "Napi.h"

#include <VelaCoreSDK/velacoresdk.h>

#include <cstdint>
#include <cstring>

#include "Addon.h"

namespace vela_node {

// An exception already pending is the earlier and more exact cause, so it is kept and this one is
// dropped.
napi_value ThrowType(napi_env env, const char* code, const char* message) {
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) {
        napi_throw_type_error(env, code, message);
    }
    return nullptr;
}

bool DefineClass(napi_env env, napi_value exports, const char* name, napi_callback constructor,
                 const napi_property_descriptor* methods, std::size_t count) {
    napi_value made = nullptr;
    return napi_define_class(env, name, NAPI_AUTO_LENGTH, constructor, nullptr, count, methods,
                             &made) == napi_ok &&
           napi_set_named_property(env, exports, name, made) == napi_ok;
}

// The tag is checked before the unwrap because napi_unwrap gives back a bare pointer, with nothing
// to tell which class it belongs to. The caller may cast the result only to the class that sets
// this tag.
void* UnwrapTagged(napi_env env, napi_value value, const napi_type_tag& tag, const char* code,
                   const char* message) {
    bool tagged = false;
    void* data = nullptr;
    if (value == nullptr || napi_check_object_type_tag(env, value, &tag, &tagged) != napi_ok ||
        !tagged || napi_unwrap(env, value, &data) != napi_ok) {
        ThrowType(env, code, message);
        return nullptr;
    }
    return data;
}

bool ReadString(napi_env env, napi_value value, const char* name, std::string& text) {
    napi_valuetype type = napi_undefined;
    if (value == nullptr || napi_typeof(env, value, &type) != napi_ok || type != napi_string) {
        ThrowType(env, "ERR_INVALID_ARG_TYPE", (std::string(name) + " must be a string").c_str());
        return false;
    }
    // Without a buffer the call only measures: the length is in UTF-8 bytes, without the
    // terminating NUL. "é" counts as 2.
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
        return false;
    }
    text.resize(length);
    // The buffer holds the terminating NUL too; std::string's own follows its last byte.
    return napi_get_value_string_utf8(env, value, &text[0], length + 1, &length) == napi_ok;
}

bool ReadData(napi_env env, napi_value value, Bytes& bytes) {
    // One pass for a string that fits in place; a non-string says so by its status. The copy
    // stops before a character that does not fit whole (at most 4 bytes), so only a copy that
    // came that close to the end may have been cut short. A missing value is refused below.
    std::size_t copied = 0;
    const napi_status status =
        napi_get_value_string_utf8(env, value, bytes.inline_, Bytes::kInline, &copied);
    if (status == napi_ok) {
        // The 1024-byte buffer takes at most 1023 bytes and the NUL. A 4-byte character that no
        // longer fits stops the copy at 1020 at the earliest, so 1019 bytes or fewer are surely
        // complete, while 1020 to 1023 are read again in full, even if nothing was cut.
        if (copied + 4 < Bytes::kInline) {
            return true;
        }
        if (!ReadString(env, value, "data", bytes.large_)) {
            return false;
        }
        bytes.data_ = bytes.large_.c_str();
        return true;
    }
    bool typed = false;
    if (status == napi_string_expected && napi_is_typedarray(env, value, &typed) == napi_ok &&
        typed) {
        napi_typedarray_type kind;
        std::size_t length = 0;
        void* start = nullptr;
        if (napi_get_typedarray_info(env, value, &kind, &length, &start, nullptr, nullptr) ==
                napi_ok &&
            kind == napi_uint8_array) {
            const char* from = static_cast<const char*>(start);
            // Strictly less leaves room for the NUL: 1023 bytes fit in place with the NUL at index
            // 1023, 1024 bytes go to large_. Either way the bytes are copied, so later changes to
            // the JavaScript array do not reach them.
            if (length < Bytes::kInline) {
                std::memcpy(bytes.inline_, from, length);
                bytes.inline_[length] = '\0';
            } else {
                bytes.large_.assign(from, length);
                bytes.data_ = bytes.large_.c_str();
            }
            return true;
        }
    }
    ThrowType(env, "ERR_INVALID_ARG_TYPE", "data must be a string, a Buffer or a Uint8Array");
    return false;
}

namespace {
// Tests eight bytes at a time, then the rest one by one: 11 bytes take one word and three single
// steps. Empty text counts as ASCII.
bool IsAscii(const char* text, std::size_t length) {
    const char* end = text + length;
    for (; end - text >= 8; text += 8) {
        uint64_t word;
        // memcpy reads the word from any address, where a cast pointer would need aligned text.
        std::memcpy(&word, text, 8);
        // ASCII bytes are 0x00 to 0x7F, so a top bit set in any of the eight means other text. The
        // mask is the same for each byte, so byte order does not matter.
        if ((word & 0x8080808080808080ULL) != 0) {
            return false;
        }
    }
    for (; text < end; ++text) {
        if ((static_cast<unsigned char>(*text) & 0x80) != 0) {
            return false;
        }
    }
    return true;
}
}  // namespace

napi_value MakeString(napi_env env, const char* text, std::size_t length) {
    if (length == NAPI_AUTO_LENGTH) {
        length = std::strlen(text);
    }
    napi_value value = nullptr;
    if (IsAscii(text, length)) {
        napi_create_string_latin1(env, text, length, &value);
    } else {
        napi_create_string_utf8(env, text, length, &value);
    }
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

// Call it straight after the library call that failed, on the same thread, before another library
// call can replace the message.
napi_value ThrowStatus(napi_env env, int status) {
    napi_value error = Addon::From(env).MakeError(env, status, vela_last_error());
    // Null means that making the error threw; that exception is pending already and goes to
    // JavaScript instead.
    if (error != nullptr) {
        napi_throw(env, error);
    }
    return nullptr;
}

}  // namespace vela_node
