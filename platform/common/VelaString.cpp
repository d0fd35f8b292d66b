/*
 * Implements a string that is one pointer to a reference-counted block holding a header, the text
 * and a NUL. Copies share the block and change only its count, and the last Drop frees it. Text is
 * written only while a single string holds the block: constructors, WithBuffer and Join fill a
 * fresh one, and Assign reuses the present one only when its count is one. No block is made for
 * empty text, so a null rep_ reads as length 0.
 */
#include <VelaCore/Core/MemoryManager.h>
#include <VelaCore/Core/VelaString.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace Corvane::Wexel::Vela::Core {

namespace {
// What Rep::textLength holds until the text has been searched for a NUL.
constexpr std::size_t kNotSearched = std::numeric_limits<std::size_t>::max();
}  // namespace

// The shared text: a header followed by capacity + 1 bytes, of which length + 1 are the text
// (the last one NUL).
struct VelaString::Rep {
    std::atomic<std::size_t> references;
    std::size_t length;
    // Fixed by Make, while Assign may move length up and down beneath it.
    std::size_t capacity;
    // The bytes before the first NUL, once known (kNotSearched before). Every copy that shares
    // the text shares what was found; threads that search at once find the same.
    std::atomic<std::size_t> textLength;

    // The text starts right behind the header, in the extra bytes that Make allocates.
    char* text() noexcept { return reinterpret_cast<char*>(this + 1); }

    // Returns a block with a count of one, which belongs to the caller. Apart from the NUL at
    // length the text is uninitialised, and length must not exceed capacity.
    static Rep* Make(std::size_t length, std::size_t capacity) {
        // Without this test the size below could wrap round to a small block that the text would
        // then overrun.
        if (capacity > std::numeric_limits<std::size_t>::max() - sizeof(Rep) - 1) {
            throw std::bad_alloc();
        }
        void* block = MemoryManager::Allocate(sizeof(Rep) + capacity + 1,
                                              "Corvane::Wexel::Vela::Core::VelaString");
        Rep* rep = new (block) Rep;
        rep->references.store(1, std::memory_order_relaxed);
        rep->length = length;
        rep->capacity = capacity;
        rep->textLength.store(kNotSearched, std::memory_order_relaxed);
        rep->text()[length] = '\0';
        return rep;
    }
    static Rep* Make(std::size_t length) { return Make(length, length); }

    // Relaxed is enough: the caller already holds a reference, so the count cannot reach zero
    // meanwhile.
    void Acquire() noexcept { references.fetch_add(1, std::memory_order_relaxed); }

    void Drop() noexcept {
        // The release half publishes this thread's use of the text, and the acquire half lets the
        // last holder see all such uses before it frees the block.
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            this->~Rep();
            MemoryManager::Release(this);
        }
    }
};

VelaString::VelaString(const char* text)
    : VelaString(text, text == nullptr ? 0 : std::strlen(text)) {
    // Text that ended at its first NUL holds none.
    if (rep_ != nullptr) {
        rep_->textLength.store(rep_->length, std::memory_order_relaxed);
    }
}

VelaString::VelaString(const char* data, std::size_t length) : rep_(nullptr) {
    if (length != 0) {
        rep_ = Rep::Make(length);
        std::memcpy(rep_->text(), data, length);
    }
}

VelaString::VelaString(const VelaString& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) {
        rep_->Acquire();
    }
}

VelaString& VelaString::operator=(const VelaString& other) noexcept {
    // Acquired before the old text is dropped: in a self-assignment with a count of one, the other
    // order would free the block still in use.
    if (other.rep_ != nullptr) {
        other.rep_->Acquire();
    }
    if (rep_ != nullptr) {
        rep_->Drop();
    }
    rep_ = other.rep_;
    return *this;
}

VelaString& VelaString::operator=(VelaString&& other) noexcept {
    // Moving a string onto itself would otherwise drop its text and leave it empty.
    if (this != &other) {
        if (rep_ != nullptr) {
            rep_->Drop();
        }
        rep_ = other.rep_;
        other.rep_ = nullptr;
    }
    return *this;
}

VelaString::~VelaString() {
    if (rep_ != nullptr) {
        rep_->Drop();
    }
}

const char* VelaString::c_str() const noexcept {
    return rep_ != nullptr ? rep_->text() : "";
}

std::size_t VelaString::length() const noexcept {
    return rep_ != nullptr ? rep_->length : 0;
}

// Five bytes a b NUL c d have length() 5 but TextLength() 2. Text without a NUL gives its full
// length, and the result is kept in the shared block.
std::size_t VelaString::TextLength() const noexcept {
    if (rep_ == nullptr) {
        return 0;
    }
    std::size_t found = rep_->textLength.load(std::memory_order_relaxed);
    if (found == kNotSearched) {
        const void* nul = std::memchr(rep_->text(), '\0', rep_->length);
        found = nul == nullptr
                    ? rep_->length
                    : static_cast<std::size_t>(static_cast<const char*>(nul) - rep_->text());
        rep_->textLength.store(found, std::memory_order_relaxed);
    }
    return found;
}

// The caller fills all length bytes before sharing the string or asking for TextLength(), whose
// cached result would not follow later writes.
VelaString VelaString::WithBuffer(std::size_t length, char*& buffer) {
    if (length == 0) {
        // Gives the caller a non-null pointer for zero bytes; it is shared by all such calls, so
        // nothing is to be stored there.
        static char none[1] = {'\0'};
        buffer = none;
        return VelaString();
    }
    Rep* rep = Rep::Make(length);
    buffer = rep->text();
    return VelaString(rep);
}

namespace {
// Storage that Assign keeps: at most twice the text, and never less than this.
constexpr std::size_t kAssignMinimum = 64;
}  // namespace

// Text of 100 bytes reuses an unshared block of capacity 100 to 200; a capacity of 300 is given up
// for a new block, so one long text does not pin its memory. Text under 64 bytes gets a capacity
// of 64, which later short texts reuse.
void VelaString::Assign(const char* data, std::size_t length) {
    // The acquire pairs with the release of the last other copy's Drop(): once the count reads
    // one, no other thread touches the text any more.
    if (rep_ != nullptr && rep_->references.load(std::memory_order_acquire) == 1 && length != 0 &&
        length <= rep_->capacity &&
        rep_->capacity <= (length < kAssignMinimum ? kAssignMinimum : 2 * length)) {
        // Here data must lie outside this string's own text, as memcpy does not allow overlap.
        std::memcpy(rep_->text(), data, length);
        rep_->text()[length] = '\0';
        rep_->length = length;
        // The NUL position found for the old text no longer holds.
        rep_->textLength.store(kNotSearched, std::memory_order_relaxed);
        return;
    }
    if (length == 0) {
        *this = VelaString();
        return;
    }
    Rep* rep = Rep::Make(length, length < kAssignMinimum ? kAssignMinimum : length);
    std::memcpy(rep->text(), data, length);
    // Dropped only after the copy, so on this path data may point into the old text, and a failed
    // allocation leaves the string unchanged.
    if (rep_ != nullptr) {
        rep_->Drop();
    }
    rep_ = rep;
}

bool operator==(const VelaString& left, const VelaString& right) noexcept {
    const std::size_t length = left.length();
    // Equal lengths are checked first, which keeps memcmp within both texts; bytes after a NUL
    // count too.
    return length == right.length() && std::memcmp(left.c_str(), right.c_str(), length) == 0;
}

bool operator<(const VelaString& left, const VelaString& right) noexcept {
    const std::size_t leftLength = left.length();
    const std::size_t rightLength = right.length();
    const int order = std::memcmp(left.c_str(), right.c_str(),
                                  leftLength < rightLength ? leftLength : rightLength);
    // When the common bytes are equal the shorter text sorts first, so ab comes before abc. Bytes
    // compare as unsigned.
    return order < 0 || (order == 0 && leftLength < rightLength);
}

namespace {
VelaString Join(const VelaString& left, const char* right, std::size_t rightLength) {
    const std::size_t leftLength = left.length();
    // A sum that wrapped would give a buffer shorter than the two copies below.
    if (rightLength > std::numeric_limits<std::size_t>::max() - leftLength) {
        throw std::bad_alloc();
    }
    char* buffer = nullptr;
    VelaString joined = VelaString::WithBuffer(leftLength + rightLength, buffer);
    std::memcpy(buffer, left.c_str(), leftLength);
    std::memcpy(buffer + leftLength, right, rightLength);
    return joined;
}
}  // namespace

VelaString operator+(const VelaString& left, const VelaString& right) {
    return Join(left, right.c_str(), right.length());
}

VelaString operator+(const VelaString& left, const char* right) {
    return Join(left, right, right == nullptr ? 0 : std::strlen(right));
}

// Leaves room for rep_ alone, so anything more to be stored about a text belongs in Rep.
static_assert(sizeof(VelaString) == sizeof(void*), "VelaString is one pointer wide");

}  // namespace Corvane::Wexel::Vela::Core
