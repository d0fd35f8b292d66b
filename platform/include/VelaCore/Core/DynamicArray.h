#ifndef VELACORE_CORE_DYNAMICARRAY_H
#define VELACORE_CORE_DYNAMICARRAY_H

#include <VelaCore/MsvcClassGuard.h>

#include <cstddef>
#include <cstdint>

namespace Corvane::Wexel::Vela::Core {

// Owns an array made with new T[count]: the destructor destroys the elements and frees the
// block through T's operator delete[]. Movable, not copyable.
template <class T>
class DynamicArray {
public:
    DynamicArray() noexcept : elements_(nullptr), count_(0) {}
    // Takes ownership of `elements`, which must come from new T[count] (or be null with 0).
    DynamicArray(T* elements, std::uint64_t count) noexcept : elements_(elements), count_(count) {}
    DynamicArray(DynamicArray&& other) noexcept : elements_(other.elements_), count_(other.count_) {
        other.elements_ = nullptr;
        other.count_ = 0;
    }
    DynamicArray& operator=(DynamicArray&& other) noexcept {
        if (this != &other) {
            delete[] elements_;
            elements_ = other.elements_;
            count_ = other.count_;
            other.elements_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    DynamicArray(const DynamicArray&) = delete;
    DynamicArray& operator=(const DynamicArray&) = delete;
    ~DynamicArray() { delete[] elements_; }

    std::uint64_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    T& operator[](std::size_t index) noexcept { return elements_[index]; }
    const T& operator[](std::size_t index) const noexcept { return elements_[index]; }
    T* begin() noexcept { return elements_; }
    T* end() noexcept { return elements_ + count_; }
    const T* begin() const noexcept { return elements_; }
    const T* end() const noexcept { return elements_ + count_; }

private:
    T* elements_;
    std::uint64_t count_;
};

}  // namespace Corvane::Wexel::Vela::Core

#endif
