#ifndef VELACORE_CORE_VELASTRING_H
#define VELACORE_CORE_VELASTRING_H

/// @file
/// Core::VelaString, the text type of every SDK signature, and its comparison and joining
/// operators.

#include <cstddef>

#include <VelaCore/Core/AllocatableObject.h>
#include <VelaCore/Export.h>

namespace Corvane::Wexel::Vela::Core {

/// An immutable byte string, one pointer wide: the text type of every SDK signature.
///
/// Every text that the libraries take or give is UTF-8: pipe names, requests, replies, events,
/// registry paths and values, file and folder paths, process names and launch arguments. On
/// Windows they are converted to and from the system's UTF-16 at the system boundary; text that
/// is not valid UTF-8 there is refused as the call's failure, never read in a code page.
///
/// The text is shared between copies (an atomic reference count), so copying and assigning never
/// allocate and never throw; a string is safe to copy and destroy from several threads at once.
/// The bytes may hold NUL when made from a length; c_str() is always NUL-terminated. Storage comes
/// from the installed MemoryManager. Constructors that make new text may throw std::bad_alloc.
class VELACORE_API VelaString : public AllocatableObject {
public:
    /// The empty string; allocates nothing.
    VelaString() noexcept : rep_(nullptr) {}
    /// Copies the NUL-terminated text; null and "" give the empty string.
    VelaString(const char* text);  // NOLINT(google-explicit-constructor): strings convert freely.
    /// Copies exactly `length` bytes, NUL bytes included.
    VelaString(const char* data, std::size_t length);
    /// Shares the other string's text.
    VelaString(const VelaString& other) noexcept;
    /// Takes the other string's text; the other is left empty.
    VelaString(VelaString&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
    /// Shares the other string's text, releasing this one's.
    VelaString& operator=(const VelaString& other) noexcept;
    /// Takes the other string's text, releasing this one's; the other is left empty.
    VelaString& operator=(VelaString&& other) noexcept;
    /// Releases the text; the last copy frees it.
    ~VelaString();

    /// The bytes, NUL-terminated; "" for the empty string, never null.
    const char* c_str() const noexcept;
    /// The number of bytes, the terminating NUL not counted.
    std::size_t length() const noexcept;
    /// True for the empty string.
    bool empty() const noexcept { return rep_ == nullptr; }
    /// The number of bytes before the first NUL: length() when the string holds none, as for
    /// every string made from NUL-terminated text. Searched for at most once per text and then
    /// remembered (copies share it), so that code that must stop at the first NUL does not walk
    /// the text each time.
    std::size_t TextLength() const noexcept;

    /// Makes a string of `length` bytes whose storage the caller fills through `buffer` before
    /// the string is copied or read (used by readers to receive straight into the string).
    static VelaString WithBuffer(std::size_t length, char*& buffer);

    /// Makes this string hold exactly `length` bytes of `data`, as assigning VelaString(data,
    /// length) does. Where no other string shares this one's text and its storage fits, the
    /// storage is reused instead of allocated anew (a reader receiving message after message into
    /// one string); storage is kept only while it is at most twice the text plus a little, so a
    /// string never holds much more than its text. `data` must not point into this string.
    void Assign(const char* data, std::size_t length);

private:
    struct Rep;
    explicit VelaString(Rep* rep) noexcept : rep_(rep) {}
    Rep* rep_;
};

/// True when both hold the same bytes.
VELACORE_API bool operator==(const VelaString& left, const VelaString& right) noexcept;
/// True when the bytes differ.
inline bool operator!=(const VelaString& left, const VelaString& right) noexcept {
    return !(left == right);
}
/// Byte-wise lexicographic order (bytes compared as unsigned): a strict weak order.
VELACORE_API bool operator<(const VelaString& left, const VelaString& right) noexcept;
/// The bytes of both, one after the other, in a new string.
VELACORE_API VelaString operator+(const VelaString& left, const VelaString& right);
/// The bytes of `left`, then the NUL-terminated `right`, in a new string.
VELACORE_API VelaString operator+(const VelaString& left, const char* right);

}  // namespace Corvane::Wexel::Vela::Core

#endif
