#ifndef VELA_NODE_NAPI_H
#define VELA_NODE_NAPI_H

// Small helpers over node_api.h for the addon's classes: reading arguments and making values.
// Every helper that fails leaves a JavaScript exception pending and says so by its result.

#include <node_api.h>

#include <cstddef>
#include <string>

namespace vela_node {

// The arguments of a call (at most `Max`), and its `this`. Missing ones are null.
template <std::size_t Max>
struct Arguments {
    napi_value values[Max + 1] = {};
    std::size_t count = Max;
    napi_value self = nullptr;
    void* data = nullptr;

    bool Read(napi_env env, napi_callback_info info) {
        return napi_get_cb_info(env, info, &count, values, &self, &data) == napi_ok;
    }
    napi_value operator[](std::size_t i) const { return i < count ? values[i] : nullptr; }
};

// Throws a TypeError with `code` unless one is pending already; returns null for the caller.
napi_value ThrowType(napi_env env, const char* code, const char* message);

// Defines the class `name` on `exports`, made by `constructor`, with `count` methods.
bool DefineClass(napi_env env, napi_value exports, const char* name, napi_callback constructor,
                 const napi_property_descriptor* methods, std::size_t count);
template <std::size_t Count>
bool DefineClass(napi_env env, napi_value exports, const char* name, napi_callback constructor,
                 const napi_property_descriptor (&methods)[Count]) {
    return DefineClass(env, exports, name, constructor, methods, Count);
}

// What `value` wraps when it carries `tag` (so that no other wrapped object is taken for it);
// null, with a TypeError of `code` and `message`, otherwise.
void* UnwrapTagged(napi_env env, napi_value value, const napi_type_tag& tag, const char* code,
                   const char* message);

// The UTF-8 text of a string value; false (TypeError pending) when it is not a string.
bool ReadString(napi_env env, napi_value value, const char* name, std::string& text);

// The NUL-terminated bytes of a request: held in place when they are short, as most are, so that
// reading one costs no allocation.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    const char* c_str() const { return data_; }

private:
    friend bool ReadData(napi_env env, napi_value value, Bytes& bytes);
    static constexpr std::size_t kInline = 1024;
    char inline_[kInline];
    std::string large_;
    const char* data_ = inline_;
};

// The bytes of a string (as UTF-8) or of a Buffer / Uint8Array; false (TypeError pending) for
// anything else.
bool ReadData(napi_env env, napi_value value, Bytes& bytes);

// Pure ASCII text is made as Latin-1, which V8 copies without decoding; anything else as UTF-8.
napi_value MakeString(napi_env env, const char* text, std::size_t length);
napi_value MakeString(napi_env env, const std::string& text);
napi_value MakeInt(napi_env env, int value);
napi_value MakeBool(napi_env env, bool value);
napi_value Undefined(napi_env env);
// [major, minor, build, revision] as a JavaScript array.
napi_value MakeVersion(napi_env env, const int version[4]);

// Throws the error that the module's error factory makes for `status` and the message of the
// library's last call on this thread (see Addon::SetErrorFactory); returns null.
napi_value ThrowStatus(napi_env env, int status);

}  // namespace vela_node

#endif
