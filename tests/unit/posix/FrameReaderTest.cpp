// The POSIX frame reader over a socket pair: whatever the mix of small and large frames and
// however the writer splits its writes, both reads yield exactly the frames sent, including
// after a large frame, when the next header is read on its own.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/PipeHandle.h"
#include "posix/Pipe.h"

namespace {

using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::Pipes::PipeError;
using Corvane::Wexel::Vela::Posix::FrameReader;

std::string Framed(const std::string& payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i));
    }
    return frame + payload;
}

std::string Payload(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    }
    return text;
}

// A socket pair whose writing end a thread feeds with `stream` in writes of `pieces` bytes (in
// turn), then closes.
class Feed {
public:
    Feed(std::string stream, std::vector<std::size_t> pieces) : stream_(std::move(stream)) {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_));
        writer_ = std::thread([this, pieces] {
            std::size_t at = 0;
            for (std::size_t turn = 0; at < stream_.size(); ++turn) {
                const std::size_t piece = pieces[turn % pieces.size()];
                const std::size_t size = piece < stream_.size() - at ? piece : stream_.size() - at;
                const ssize_t written = send(fds_[0], stream_.data() + at, size, MSG_NOSIGNAL);
                if (written <= 0) {
                    break;
                }
                at += static_cast<std::size_t>(written);
            }
            close(fds_[0]);
        });
    }
    // A reader that stopped early (a failed check) must not leave the writer blocked.
    ~Feed() {
        shutdown(fds_[1], SHUT_RDWR);
        writer_.join();
        close(fds_[1]);
    }
    int ReadEnd() const { return fds_[1]; }

private:
    std::string stream_;
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

TEST(FrameReader, MixedFramesArriveWholeHoweverTheyAreSplit) {
    // Small ones, one just at the size after which the next header is read alone, bursts of
    // small ones behind large ones, one larger than the buffer, and empty ones.
    const std::size_t alone = FrameReader::kHeaderAlone;
    const std::size_t buffer = FrameReader::kBufferSize;
    const std::vector<std::size_t> sizes{10,         alone - 1,  3,         alone, 5,     7,
                                         0,          buffer + 9, 1,         2,     alone, 0,
                                         buffer * 3, buffer,     alone + 1, 64,    1};
    std::vector<std::string> payloads;
    std::string stream;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        payloads.push_back(Payload(sizes[i], static_cast<char>('a' + i)));
        stream += Framed(payloads.back());
    }
    const std::vector<std::vector<std::size_t>> splits{
        {stream.size()}, {1, 2, 1, 30000}, {3, 5, 4096}, {2, 70000}, {alone + 2, 1}};
    for (const std::vector<std::size_t>& split : splits) {
        for (const bool view : {false, true}) {
            Feed feed(stream, split);
            FrameReader reader(feed.ReadEnd());
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                std::string got;
                if (view) {
                    const char* data = nullptr;
                    std::size_t length = 0;
                    ASSERT_EQ(FrameReader::Result::kFrame, reader.NextView(data, length));
                    got.assign(data, length);
                } else {
                    VelaString message;
                    ASSERT_EQ(FrameReader::Result::kFrame, reader.Next(message));
                    got.assign(message.c_str(), message.length());
                }
                ASSERT_EQ(payloads[i].size(), got.size()) << "frame " << i << " split " << split[0];
                ASSERT_TRUE(got == payloads[i]) << "frame " << i << " split " << split[0];
            }
            VelaString after;
            EXPECT_EQ(FrameReader::Result::kClosed, reader.Next(after));
        }
    }
}

TEST(FrameReader, AStreamCutAfterALargeFrameIsCutShortOrClosedAsBefore) {
    const std::string large = Framed(Payload(FrameReader::kHeaderAlone * 2, 'L'));
    struct Case {
        std::string tail;  // what follows the large frame before the writer closes
        bool cutShort;
    } cases[] = {
        {"", false},                                // ends between frames
        {std::string("\x10\x00", 2), true},         // half a header
        {Framed("0123456789").substr(0, 9), true},  // a header and part of its body
        {Framed(Payload(FrameReader::kHeaderAlone * 3, 'M')).substr(0, 50000), true},
    };
    for (const Case& c : cases) {
        Feed feed(large + c.tail, {large.size() + c.tail.size()});
        FrameReader reader(feed.ReadEnd());
        VelaString message;
        ASSERT_EQ(FrameReader::Result::kFrame, reader.Next(message));
        EXPECT_EQ(FrameReader::kHeaderAlone * 2, message.length());
        if (c.cutShort) {
            try {
                reader.Next(message);
                ADD_FAILURE() << "no error for a tail of " << c.tail.size();
            } catch (const PipeError& error) {
                EXPECT_STREQ("pipe closed in the middle of a message", error.what());
            }
        } else {
            EXPECT_EQ(FrameReader::Result::kClosed, reader.Next(message));
        }
    }
}

}  // namespace
