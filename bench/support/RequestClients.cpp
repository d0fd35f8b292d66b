/*
 * Gives a benchmark several ways to make the same Execute round trip against an echo server, from
 * plain write() and read() on a Unix socket, through variants of gathering and receiving, up to
 * the pipe utilities, the SDK proxy and the C interface. MakeRequestClient turns a kind name into
 * a client, whose constructor connects and prepares the expected envelope. Call() then brings in
 * one reply and keeps it in the object, and Check() compares that reply with the envelope. The
 * next Call() reuses or releases the reply's storage, so Check() has to come between two calls. A
 * failed exchange throws.
 */
#include "support/RequestClients.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <VelaCore/Communication/Pipes/Utils.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/velacoresdk.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/BenchSupport.h"
#include "support/ExecuteClient.h"

namespace vela_bench {

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Pipes = Corvane::Wexel::Vela::Communication::Pipes::Utils;

// The reason is read from errno, so this has to run straight after the failing call, before
// another library call can overwrite it.
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// One recv() that moved at least a byte, repeated after a signal; throws at the end of the
// stream and on an error.
std::size_t Receive(int fd, char* into, std::size_t size, int flags) {
    // `size` must not be 0: recv() would then return 0, which counts as the end of the stream
    // here. The callers loop only while bytes are still wanted.
    for (;;) {
        const ssize_t got = recv(fd, into, size, flags);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        // The test for 0 comes first because recv() leaves errno alone at the end of the stream; a
        // leftover EINTR from an earlier call would otherwise keep the loop spinning.
        if (got == 0 || errno != EINTR) {
            Fail("recv");
        }
    }
}

// The part every client over the socket shares: the connection, the data and the envelope the
// echo must return.
class SocketClient : public RequestClient {
public:
    // `defaultBuffer` leaves the socket's send buffer at the system's size. That setting is the
    // one difference between the kinds "lean" and "lean-default", so comparing them shows the
    // effect of the buffer alone.
    SocketClient(const std::string& path, const std::string& data, bool defaultBuffer = false)
        : fd_(ConnectUnix(path)), data_(data), envelope_(ExecuteEnvelope(data)) {
        if (fd_ < 0) {
            Fail(("cannot connect to " + path).c_str());
        }
        if (!defaultBuffer) {
            const int size = kSendBuffer;
            setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
    }
    // The object owns the descriptor, hence no copies: a second owner would close the same number
    // again, perhaps after it had been given to another file.
    ~SocketClient() override { close(fd_); }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

protected:
    // The length is compared first, which keeps memcmp() within both buffers.
    bool Matches(const char* reply, std::size_t length) const {
        return length == envelope_.size() && std::memcmp(reply, envelope_.data(), length) == 0;
    }

    const int fd_;
    const std::string data_;
    const std::string envelope_;
};

// The floor's reply side: read() into one buffer as large as the frame until it is whole, the
// frame's first byte on a 64-byte boundary (support/BenchSupport.h).
class LeanReader {
public:
    // At least 4 bytes, so that a whole header fits before the frame's length is known.
    explicit LeanReader(std::size_t capacity) : buffer_(capacity < 4 ? 4 : capacity) {}

    void Read(int fd) {
        std::size_t have = 0;
        // `want` has two stages: the 4 header bytes, then header plus body once the length can be
        // read. For a body of 94 bytes it goes from 4 to 98, and a single read() that brings all
        // 98 ends the loop at once. An empty body leaves it at 4, which ends the loop too.
        std::size_t want = 4;
        while (have < want) {
            // Asks for all the free room, not just the missing bytes, so that header and body can
            // arrive in one system call.
            const ssize_t got = read(fd, buffer_.data() + have, buffer_.size() - have);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                Fail("read");
            }
            have += static_cast<std::size_t>(got);
            if (want == 4 && have >= 4) {
                want = 4 + FrameLength(buffer_.data());
                // Happens when a reply is longer than the capacity given at construction. Resize
                // keeps the bytes already read but may move them, so data() is fetched again on
                // each turn of the loop.
                if (want > buffer_.size()) {
                    buffer_.Resize(want);
                }
            }
        }
        // One request, one reply: nothing can follow the reply.
        if (have != want) {
            throw std::runtime_error("more than one reply");
        }
        length_ = want - 4;
    }
    const char* Reply() const { return buffer_.data() + 4; }
    std::size_t Length() const { return length_; }

private:
    AlignedBuffer buffer_;
    std::size_t length_ = 0;
};

// Sends a frame that was built in full beforehand, so a call costs little more than the system
// calls and the kernel's copies. `frame_` has to stay declared before `reader_`, whose capacity is
// taken from it.
class LeanClient : public SocketClient {
public:
    LeanClient(const std::string& path, const std::string& data, bool defaultBuffer)
        : SocketClient(path, data, defaultBuffer),
          frame_(Frame(envelope_)),
          reader_(frame_.size()) {}

    void Call() override {
        const char* at = frame_.data();
        std::size_t left = frame_.size();
        while (left > 0) {
            const ssize_t written = write(fd_, at, left);
            if (written < 0) {
                // Nothing was written in this case, so `at` and `left` still mark the right place
                // to resume after an earlier partial write.
                if (errno == EINTR) {
                    continue;
                }
                Fail("write");
            }
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        reader_.Read(fd_);
    }
    bool Check() const override { return Matches(reader_.Reply(), reader_.Length()); }

private:
    const std::string frame_;
    LeanReader reader_;
};

// Exchanges the same prebuilt frame through WriteAll and RawFrameReader. `reply_` points into the
// reader's own buffer and is valid only until the next Call(), so it is neither freed nor kept
// longer.
class BufferedClient : public SocketClient {
public:
    BufferedClient(const std::string& path, const std::string& data)
        : SocketClient(path, data, true), frame_(Frame(envelope_)), reader_(fd_) {}

    void Call() override {
        // The order matters: after a failed write the reader is not asked, as it could block
        // waiting for a reply to a request that never went out whole.
        if (!WriteAll(fd_, frame_.data(), frame_.size()) || !reader_.Next(reply_, length_)) {
            Fail("raw exchange");
        }
    }
    bool Check() const override { return Matches(reply_, length_); }

private:
    const std::string frame_;
    RawFrameReader reader_;
    const char* reply_ = nullptr;
    std::size_t length_ = 0;
};

// The frame as the SDK's pieces, gathered by the kernel; with `countLength` the data's length
// is found by strlen() each time, as from NUL-terminated text.
class GatherClient : public SocketClient {
public:
    GatherClient(const std::string& path, const std::string& data, bool countLength)
        : SocketClient(path, data), countLength_(countLength), reader_(envelope_.size() + 4) {}

    void Call() override {
        Send();
        reader_.Read(fd_);
    }
    bool Check() const override { return Matches(reader_.Reply(), reader_.Length()); }

protected:
    void Send() {
        // Both ways give the same number for text without a NUL inside; strlen() merely walks all
        // the data on each call, and that walk is the cost being compared.
        const std::size_t dataLength = countLength_ ? std::strlen(data_.c_str()) : data_.size();
        // The sizes of the five body parts below, without the header; changing a literal means
        // changing its number in both places. Data of 300 bytes gives 330, or 0x14A, so the header
        // bytes are 4A 01 00 00.
        const std::size_t length = 12 + 7 + 10 + dataLength + 1;
        unsigned char header[4] = {
            static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
            static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
        // Rebuilt on every send because the loop below changes the entries. The casts are needed
        // since iovec has no const form; sendmsg() only reads from them.
        iovec parts[6] = {{header, 4},
                          {const_cast<char*>("{\"method\": \""), 12},
                          {const_cast<char*>("Execute"), 7},
                          {const_cast<char*>("\",\"data\": "), 10},
                          {const_cast<char*>(data_.data()), dataLength},
                          {const_cast<char*>("}"), 1}};
        iovec* next = parts;
        std::size_t count = 6;
        while (count > 0) {
            msghdr message{};
            message.msg_iov = next;
            message.msg_iovlen = count;
            // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error, which is thrown
            // below, instead of a SIGPIPE that would by default end the process.
            const ssize_t written = sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Fail("sendmsg");
            }
            auto taken = static_cast<std::size_t>(written);
            // Steps over the parts that went out whole, then trims the one cut in the middle. If
            // 20 bytes were sent, the header (4) and the first literal (12) are dropped, and
            // "Execute" resumes 4 bytes in with 3 left. The >= also passes over empty data.
            while (count > 0 && taken >= next->iov_len) {
                taken -= next->iov_len;
                ++next;
                --count;
            }
            if (count > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + taken;
                next->iov_len -= taken;
            }
        }
    }

private:
    const bool countLength_;
    LeanReader reader_;
};

// As the strlen client, with the reply read as the pipe's reader once read it.
class SplitClient : public GatherClient {
public:
    SplitClient(const std::string& path, const std::string& data)
        : GatherClient(path, data, true), buffer_(new char[kBuffer]) {}
    ~SplitClient() override { std::free(reply_); }

    void Call() override {
        Send();
        // Releasing the old reply is part of the call, as is allocating the new one. The pointer
        // is cleared so that the destructor does not free it again if a receive below throws.
        std::free(reply_);
        reply_ = nullptr;
        std::size_t have = 0;
        while (have < 4) {
            // Takes whatever has arrived up to the buffer's size, so the start of the body usually
            // comes along with the header and has to be copied out afterwards.
            have += Receive(fd_, buffer_.get() + have, kBuffer - have, 0);
        }
        length_ = FrameLength(buffer_.get());
        const std::size_t buffered = have - 4;
        reply_ = static_cast<char*>(std::malloc(length_ + 1));
        if (reply_ == nullptr) {
            throw std::bad_alloc();
        }
        // The smaller of the two sizes keeps the copy inside the block. For 4 MiB of data the body
        // is 4194334 bytes; a first receive that fills the buffer (135168) supplies 135164 of
        // them, and the other 4059170 go straight into the block below without a second copy.
        std::memcpy(reply_, buffer_.get() + 4, buffered < length_ ? buffered : length_);
        for (std::size_t at = buffered; at < length_;) {
            at += Receive(fd_, reply_ + at, length_ - at, 0);
        }
        reply_[length_] = '\0';
    }
    bool Check() const override { return Matches(reply_, length_); }

private:
    static constexpr std::size_t kBuffer = 132 * 1024;
    std::unique_ptr<char[]> buffer_;
    char* reply_ = nullptr;
    std::size_t length_ = 0;
};

// As gather, with the reply read as the pipe's reader reads it after a large frame: the
// header alone, then the body in one receive that waits for all of it (MSG_WAITALL), into a
// fresh block (malloc, released at the next call) placed as the SDK places it, 4 bytes past a
// 64-byte boundary.
class DirectClient : public GatherClient {
public:
    DirectClient(const std::string& path, const std::string& data)
        : GatherClient(path, data, false) {}
    ~DirectClient() override { std::free(block_); }

    void Call() override {
        Send();
        std::free(block_);
        block_ = nullptr;
        char header[4];
        // Never asks for more than the header's remaining bytes, so the whole body is still in the
        // socket when its final place is known.
        for (std::size_t have = 0; have < 4;) {
            have += Receive(fd_, header + have, 4 - have, 0);
        }
        length_ = FrameLength(header);
        // The shift computed below is at most 63 bytes, so 64 spare ones always leave room for the
        // body.
        block_ = static_cast<char*>(std::malloc(length_ + 64));
        if (block_ == nullptr) {
            throw std::bad_alloc();
        }
        const std::size_t at = reinterpret_cast<std::uintptr_t>(block_) % 64;
        // For a block 16 bytes past a boundary the shift is (68 - 16) % 64 = 52, and 16 + 52 = 68
        // is 4 past the next boundary. `block_` keeps the address malloc() returned, the only one
        // free() accepts; `reply_` is just a view into it.
        reply_ = block_ + (4 + 64 - at) % 64;
        for (std::size_t have = 0; have < length_;) {
            // Even with MSG_WAITALL a signal can cut the receive short, so the loop stays.
            have += Receive(fd_, reply_ + have, length_ - have, MSG_WAITALL);
        }
    }
    bool Check() const override { return Matches(reply_, length_); }

private:
    char* block_ = nullptr;
    char* reply_ = nullptr;
    std::size_t length_ = 0;
};

// Goes through the library's pipe functions with a handle it owns, opened by pipe name and not by
// socket path. Set against "execute", it shows what the proxy adds.
class UtilsClient : public RequestClient {
public:
    UtilsClient(const std::string& name, const std::string& data)
        : handle_(Pipes::OpenPipe(name.c_str())), data_(data), envelope_(ExecuteEnvelope(data)) {
        if (handle_ == nullptr) {
            throw std::runtime_error("utils: cannot open the pipe " + name);
        }
    }
    ~UtilsClient() override { Pipes::ClosePipe(handle_); }
    UtilsClient(const UtilsClient&) = delete;
    UtilsClient& operator=(const UtilsClient&) = delete;

    // As the execute client, without the proxy.
    void Call() override {
        const Pipes::MessagePart parts[5] = {{"{\"method\": \"", 12},
                                             {"Execute", 7},
                                             {"\",\"data\": ", 10},
                                             {data_.data(), data_.size()},
                                             {"}", 1}};
        if (!Pipes::SendMessageParts(handle_, parts, 5)) {
            throw std::runtime_error("utils: send failed");
        }
        // Lets go of the old reply before the next one is read, so that this client does not hold
        // two large replies at once.
        reply_ = VelaString();
        reply_ = Pipes::ReadMessage(handle_);
    }
    bool Check() const override {
        return reply_.length() == envelope_.size() &&
               std::memcmp(reply_.c_str(), envelope_.data(), envelope_.size()) == 0;
    }

private:
    void* const handle_;
    const std::string data_;
    const std::string envelope_;
    VelaString reply_;
};

// The C interface: vela_proxy_execute, blocking, as a client of any language calls it.
class CExecuteClient : public RequestClient {
public:
    CExecuteClient(const std::string& name, const std::string& data)
        : data_(data), envelope_(ExecuteEnvelope(data)) {
        char* reply = nullptr;
        if (vela_proxy_create(name.c_str(), 0, &proxy_) != VELA_OK ||
            vela_proxy_register(proxy_, "{}", &reply) != VELA_OK) {
            throw std::runtime_error(std::string("c: cannot register: ") + vela_last_error());
        }
        // The reply to the registration is not needed, but it was handed over to the caller and
        // has to be released.
        vela_string_free(reply);
    }
    ~CExecuteClient() override {
        vela_string_free(reply_);
        vela_proxy_destroy(proxy_);
    }
    CExecuteClient(const CExecuteClient&) = delete;
    CExecuteClient& operator=(const CExecuteClient&) = delete;

    void Call() override {
        vela_string_free(reply_);
        // After a failed call no stale pointer is left to be freed twice, and Check() sees null
        // instead of an old reply.
        reply_ = nullptr;
        if (vela_proxy_execute(proxy_, data_.c_str(), &reply_) != VELA_OK) {
            throw std::runtime_error(std::string("c: ") + vela_last_error());
        }
    }
    bool Check() const override {
        // This interface returns no length, so strlen() finds it; the null test has to come first.
        return reply_ != nullptr && std::strlen(reply_) == envelope_.size() &&
               std::memcmp(reply_, envelope_.data(), envelope_.size()) == 0;
    }

protected:
    vela_proxy* proxy_ = nullptr;
    const std::string data_;
    const std::string envelope_;

private:
    char* reply_ = nullptr;
};

// The C interface's asynchronous form, vela_proxy_execute_async, with `depth` calls in flight:
// each Call() waits for the oldest one to complete and queues the next, so that one Call() is
// one completed request, as an asynchronous client with work of its own sees them (depth 1: one
// at a time, its latency with both hand-overs between the threads).
class CAsyncClient : public CExecuteClient {
public:
    CAsyncClient(const std::string& name, const std::string& data, int depth)
        : CExecuteClient(name, data), depth_(depth) {}
    // Each pending completion holds a pointer to this object. Waiting for all of them here, before
    // the members and then the base class's proxy go away, keeps a late one from touching a
    // destroyed client.
    ~CAsyncClient() override {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return inFlight_ == 0; });
    }

    void Call() override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Tops up to `depth_`. With a depth of 16 the first Call() starts from 0 and sends until
        // 16 are pending; if 3 have completed by a later Call(), it sends 3 more.
        while (inFlight_ < depth_) {
            // Counted before the request is sent: its completion may run before
            // vela_proxy_execute_async returns, and would otherwise lower a count that had not
            // been raised yet.
            ++inFlight_;
            // Completion() takes the same mutex, so holding it during the call would stall
            // completions, or deadlock if one ran on this thread.
            lock.unlock();
            if (vela_proxy_execute_async(proxy_, data_.c_str(), nullptr, &Completion, this) !=
                VELA_OK) {
                throw std::runtime_error(std::string("async: ") + vela_last_error());
            }
            lock.lock();
        }
        // The condition is tested under the lock, so a reply that arrived during the sending above
        // is found at once and its notification is not missed.
        done_.wait(lock, [&] { return !replies_.empty(); });
        // Replies are taken in the order in which they completed. Every request carries the same
        // data, so Check() can compare any of them with the one envelope.
        last_ = std::move(replies_.front());
        replies_.pop_front();
    }
    bool Check() const override { return last_ == envelope_; }

private:
    // Static because the C interface takes a plain function pointer; `user` brings the object
    // back.
    static void Completion(void* user, vela_status status, const char* reply, size_t length) {
        auto* client = static_cast<CAsyncClient*>(user);
        std::lock_guard<std::mutex> lock(client->mutex_);
        // A failed call queues an entry too, otherwise a Call() waiting for it might never wake.
        // The text is copied, so nothing here depends on `reply` after the callback returns.
        client->replies_.emplace_back(status == VELA_OK ? std::string(reply, length) : "");
        --client->inFlight_;
        // Notifying while the lock is held keeps the destructor from going on, and destroying
        // `done_`, before notify_one() has returned.
        client->done_.notify_one();
    }

    const int depth_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::string> replies_;
    int inFlight_ = 0;
    std::string last_;
};

}  // namespace

// The names MakeRequestClient accepts; a new kind has to be added in both places. The list is
// built on the first call and lives until the program ends, so the reference can be kept.
const std::vector<std::string>& RequestClientKinds() {
    static const std::vector<std::string> kinds{
        "lean", "lean-default", "raw",     "gather",  "strlen", "split",
        "direct", "utils",    "execute", "c-execute", "c-async", "c-async-1"};
    return kinds;
}

std::unique_ptr<RequestClient> MakeRequestClient(const std::string& kind,
                                                 const std::string& directory,
                                                 const std::string& name, const std::string& data) {
    // Only the clients built on SocketClient use the path. The others pass the bare pipe name to
    // the library.
    const std::string path = directory + "/" + name;
    if (kind == "lean" || kind == "lean-default") {
        return std::make_unique<LeanClient>(path, data, kind == "lean-default");
    }
    if (kind == "raw") {
        return std::make_unique<BufferedClient>(path, data);
    }
    if (kind == "gather" || kind == "strlen") {
        return std::make_unique<GatherClient>(path, data, kind == "strlen");
    }
    if (kind == "split") {
        return std::make_unique<SplitClient>(path, data);
    }
    if (kind == "direct") {
        return std::make_unique<DirectClient>(path, data);
    }
    if (kind == "utils") {
        return std::make_unique<UtilsClient>(name, data);
    }
    if (kind == "execute") {
        return std::make_unique<ExecuteClient>(name, data);
    }
    if (kind == "c-execute") {
        return std::make_unique<CExecuteClient>(name, data);
    }
    if (kind == "c-async" || kind == "c-async-1") {
        // 16 calls in flight show throughput, while 1 shows the latency of the asynchronous path.
        return std::make_unique<CAsyncClient>(name, data, kind == "c-async" ? 16 : 1);
    }
    throw std::runtime_error("unknown client kind " + kind);
}

}  // namespace vela_bench
