#ifndef VELA_BENCH_REQUESTCLIENTS_H
#define VELA_BENCH_REQUESTCLIENTS_H

// The request clients of the comparison, each one round trip of the Execute envelope against a
// frame echo server. "lean" is the floor: the least a client can do over the socket and its
// framing. The kinds between it and "execute" each change one step towards the SDK's way of
// sending and receiving (strlen and split as it was, direct as it is), so that the cost of each
// step shows on its own:
//
//   lean          one write() of the prebuilt frame; read() into one reused buffer as large as
//                 the frame, the frame's first byte on a 64-byte boundary, until the whole reply
//                 is there; the socket's send buffer raised as the pipes raise theirs
//                 (kSendBuffer), so that the SDK gains nothing from a setting or a placement
//                 that a raw client could make as well
//   lean-default  as lean, with the system's default send buffer
//   raw           the comparison's earlier raw client: send() of the prebuilt frame, the reply
//                 through a buffered reader (RawFrameReader), the default send buffer
//   gather        as lean, but the frame leaves as the SDK's pieces (header, envelope parts,
//                 the data where it lies) in one gathering sendmsg()
//   strlen        as gather, with the data's length counted by strlen() before each send
//   split         as strlen, with the reply read as the pipe's reader read it before: a first
//                 recv() into a buffer of 132 KiB, then a fresh block of the announced length
//                 (malloc, wherever it falls, released at the next call), the buffered part
//                 copied into it, the rest received into it
//   direct        as gather, with the reply read as the pipe's reader reads it now after a large
//                 frame: the header alone, then the body in one receive that waits for all of
//                 it (MSG_WAITALL) into a fresh block placed as the SDK places it (4 bytes past
//                 a 64-byte boundary, released at the next call)
//   utils         libvelacore alone: Utils::SendMessageParts and Utils::ReadMessage
//   execute       BaseApplicationProxy::Execute through the SDK and libvelacore
//   c-execute     vela_proxy_execute: the C interface, blocking
//   c-async       vela_proxy_execute_async with 16 calls in flight: one call is one completed
//                 request, the library's thread making them one after another
//   c-async-1     the same one call at a time: its latency, with both hand-overs between the
//                 caller's thread and the library's

#include <memory>
#include <string>
#include <vector>

#include "support/RequestClient.h"

namespace vela_bench {

// The send buffer the pipes ask for (platform/posix/Pipe.h); the kernel doubles it.
constexpr int kSendBuffer = 208 * 1024;

// The kinds above, in order.
const std::vector<std::string>& RequestClientKinds();

// A client of `kind` connected to the frame echo server listening at `directory`/`name`
// (the SDK's kinds find it through VELA_PIPE_DIR, which the caller sets to `directory`), for
// requests with `data`. Throws for an unknown kind or when it cannot connect.
std::unique_ptr<RequestClient> MakeRequestClient(const std::string& kind,
                                                 const std::string& directory,
                                                 const std::string& name, const std::string& data);

}  // namespace vela_bench

#endif
