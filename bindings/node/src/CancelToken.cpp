/*
 * Gives JavaScript an object that owns one vela_cancel, from its construction until release() or
 * garbage collection. New creates the library's token, wraps it and tags the object; later calls
 * reach it through Unwrap, which checks the tag. A null cancel_ marks a released token: Release
 * sets it, after which Trigger does nothing and From throws. The wrapper itself stays until
 * Finalize deletes it.
 */
#include "CancelToken.h"

#include <new>

#include "Napi.h"

namespace vela_node {

namespace {
// Marks the objects that wrap a CancelToken, so that no other wrapped object is taken for one.
const napi_type_tag kCancelTag = {0x5a1c3e0f7d2b4c61ULL, 0x9e4f0a6b3c8d7e12ULL};
}  // namespace

bool CancelToken::Define(napi_env env, napi_value exports) {
    const napi_property_descriptor methods[] = {
        {"trigger", nullptr, Trigger, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"release", nullptr, Release, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    return DefineClass(env, exports, "CancelToken", New, methods);
}

napi_value CancelToken::New(napi_env env, napi_callback_info info) {
    Arguments<0> args;
    if (!args.Read(env, info)) {
        return nullptr;
    }
    CancelToken* token = new (std::nothrow) CancelToken();
    if (token == nullptr) {
        napi_throw_error(env, "VELA_ERROR_OUT_OF_MEMORY", "Out of memory.");
        return nullptr;
    }
    const vela_status status = vela_cancel_create(&token->cancel_);
    if (status != VELA_OK) {
        delete token;
        return ThrowStatus(env, status);
    }
    // Once the wrap succeeds, Finalize frees both the wrapper and its vela_cancel; until then each
    // failure has to free what exists so far.
    if (napi_wrap(env, args.self, token, Finalize, nullptr, nullptr) != napi_ok) {
        vela_cancel_destroy(token->cancel_);
        delete token;
        return nullptr;
    }
    napi_type_tag_object(env, args.self, &kCancelTag);
    return args.self;
}

CancelToken* CancelToken::Unwrap(napi_env env, napi_value value) {
    return static_cast<CancelToken*>(
        UnwrapTagged(env, value, kCancelTag, "ERR_INVALID_ARG_TYPE", "not a CancelToken"));
}

// The pointer is borrowed, the CancelToken still owns it. A wrong object gives
// ERR_INVALID_ARG_TYPE from Unwrap, a released token ERR_INVALID_STATE.
vela_cancel* CancelToken::From(napi_env env, napi_value value) {
    CancelToken* token = Unwrap(env, value);
    if (token != nullptr && token->cancel_ == nullptr) {
        ThrowType(env, "ERR_INVALID_STATE", "the CancelToken was released");
        return nullptr;
    }
    return token == nullptr ? nullptr : token->cancel_;
}

// A method taken off its token and called on some other object ends here with a TypeError, since
// that object lacks the tag.
CancelToken* CancelToken::This(napi_env env, napi_callback_info info) {
    Arguments<0> args;
    return args.Read(env, info) ? Unwrap(env, args.self) : nullptr;
}

napi_value CancelToken::Trigger(napi_env env, napi_callback_info info) {
    CancelToken* token = This(env, info);
    if (token == nullptr) {
        return nullptr;
    }
    // A released token ends nothing more: its calls are over.
    if (token->cancel_ != nullptr) {
        const vela_status status = vela_cancel_trigger(token->cancel_);
        if (status != VELA_OK) {
            return ThrowStatus(env, status);
        }
    }
    return Undefined(env);
}

napi_value CancelToken::Release(napi_env env, napi_callback_info info) {
    CancelToken* token = This(env, info);
    if (token == nullptr) {
        return nullptr;
    }
    vela_cancel_destroy(token->cancel_);
    // The JavaScript object outlives this call, so the pointer is cleared: Trigger and From test
    // it, and Finalize would otherwise destroy the same vela_cancel a second time.
    token->cancel_ = nullptr;
    return Undefined(env);
}

void CancelToken::Finalize(napi_env, void* data, void*) {
    CancelToken* token = static_cast<CancelToken*>(data);
    vela_cancel_destroy(token->cancel_);
    delete token;
}

}  // namespace vela_node
