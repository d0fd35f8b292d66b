#ifndef VELA_BENCH_REQUESTCLIENT_H
#define VELA_BENCH_REQUESTCLIENT_H

namespace vela_bench {

// One client of a request comparison: round trips of the Execute envelope against an echo server.
class RequestClient {
public:
    virtual ~RequestClient() = default;
    // One round trip; throws when the exchange fails.
    virtual void Call() = 0;
    // Whether the last reply was the request's envelope, byte for byte (outside the clock).
    virtual bool Check() const = 0;
};

}  // namespace vela_bench

#endif
