// Micro-benchmarks of the steps every request and every event goes through.

#include <benchmark/benchmark.h>

#include <VelaCore/Client/Pipes/EventMessage.h>
#include <VelaCore/Core/VelaString.h>
#include <VelaCoreSDK/ApplicationVersion.h>

#include <sstream>
#include <string>
#include <vector>

#include "namedpipes/BaseApplicationProxyImpl.h"
#include "namedpipes/BaseApplicationProxyWithEventListenerImpl.h"
#include "sdk/velastlallocator.h"

namespace {

using Corvane::Wexel::Vela::Client::Pipes::EventMessage;
using Corvane::Wexel::Vela::Core::VelaString;
using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyImpl;

// Makes text of exactly `size` bytes that reads as a quoted JSON string: 4 gives "xx" with its
// quotes. Below 2 there is no room for both quotes, so 1 gives a bare x and 0 gives empty text.
std::string Data(std::size_t size) {
    std::string data(size, 'x');
    if (size >= 2) {
        data.front() = '"';
        data.back() = '"';
    }
    return data;
}

// Method and data are built before the loop, so an iteration times BuildMessage and the release of
// the envelope it returned. DoNotOptimize keeps the compiler from dropping a result nobody reads.
void BM_BuildMessage(benchmark::State& state) {
    const BaseApplicationProxyImpl connection("bench");
    const VelaString method("Execute");
    const VelaString data(Data(static_cast<std::size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        VelaString envelope = connection.BuildMessage(method, data);
        benchmark::DoNotOptimize(envelope);
    }
    // Only the data bytes count towards the rate; the method name and the fixed text around them
    // do not.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildMessage)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

// The same envelope through std::basic_ostringstream and str(), for comparison: the stream
// grows its buffer step by step and str() copies the text once more.
void BM_BuildMessageOstringstream(benchmark::State& state) {
    using Stream =
        std::basic_ostringstream<char, std::char_traits<char>,
                                 Corvane::Wexel::Vela::SDK::Core::velastlallocator<char>>;
    const VelaString method("Execute");
    const VelaString data(Data(static_cast<std::size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        Stream stream;
        stream << "{"
               << "\"method\": "
               << "\"";
        stream.write(method.c_str(), static_cast<std::streamsize>(method.length()));
        stream << "\","
               << "\"data\": ";
        stream.write(data.c_str(), static_cast<std::streamsize>(data.length()));
        stream << "}";
        // The temporary from str() lives until the end of this statement, so its c_str() stays
        // valid while VelaString reads it.
        VelaString envelope(stream.str().c_str());
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The sizes match those of BM_BuildMessage, so the two results can be compared row by row.
BENCHMARK(BM_BuildMessageOstringstream)->Arg(64)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024);

// Times making a VelaString from a plain C string and destroying it, at three lengths.
void BM_VelaStringFromText(benchmark::State& state) {
    const std::string text = Data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        VelaString s(text.c_str());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_VelaStringFromText)->Arg(8)->Arg(64)->Arg(1024);

void BM_VelaStringCopy(benchmark::State& state) {
    const VelaString source(Data(1024).c_str());
    for (auto _ : state) {
        VelaString copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_VelaStringCopy);

// Unlike the copy benchmark, the target outlives the iteration: from the second pass on, the
// assignment meets a string that already holds 1024 characters.
void BM_VelaStringCopyAssign(benchmark::State& state) {
    const VelaString source(Data(1024).c_str());
    VelaString target;
    for (auto _ : state) {
        target = source;
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_VelaStringCopyAssign);

void BM_EventMessageDecode(benchmark::State& state) {
    // Arg 0: a plain type; arg 1: a type with escapes, which takes the slow path.
    const VelaString type(state.range(0) == 0 ? "progress" : "pro\\\"gress\\u00e9");
    const std::string message = "{\"event\": \"" + std::string(type.c_str()) +
                                "\",\"data\": " + Data(static_cast<std::size_t>(state.range(1))) +
                                "}";
    // Both outputs are declared outside the loop, so each pass decodes into the strings the
    // previous one filled.
    VelaString decodedType, decodedData;
    for (auto _ : state) {
        const bool ok =
            EventMessage::Decode(message.data(), message.size(), decodedType, decodedData);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EventMessageDecode)->Args({0, 16})->Args({0, 1024})->Args({1, 16});

// Arg 0 parses a version of four parts, arg 1 one of only two.
void BM_ApplicationVersionParse(benchmark::State& state) {
    const VelaString text(state.range(0) == 0 ? "3.1.2.0" : "10.2");
    for (auto _ : state) {
        auto version = Corvane::Wexel::Vela::SDK::Core::ApplicationVersion::Parse(text);
        benchmark::DoNotOptimize(version);
    }
}
BENCHMARK(BM_ApplicationVersionParse)->Arg(0)->Arg(1);

// A handler that does next to nothing, so that dispatch dominates the time. The default type lets
// a vector create many "tick" handlers from a count alone.
class NullHandler : public Corvane::Wexel::Vela::SDK::Core::Events::IEventHandler {
public:
    explicit NullHandler(const char* type = "tick") : type_(type) {}
    VelaString GetHandledEventType() override { return type_; }
    void HandleEvent(const VelaString& type, const VelaString& data) override {
        benchmark::DoNotOptimize(type.c_str());
        benchmark::DoNotOptimize(data.c_str());
    }

private:
    VelaString type_;
};

// Measures delivery of one "tick" event to a proxy with 1, 4 or 64 handlers for that type, beside
// five handlers for types the event does not match.
void BM_OnEventReceived(benchmark::State& state) {
    using Corvane::Wexel::Vela::SDK::Core::NamedPipes::BaseApplicationProxyWithEventListenerImpl;
    BaseApplicationProxyWithEventListenerImpl impl("bench");
    std::vector<NullHandler> handlers(static_cast<std::size_t>(state.range(0)));
    // Other types in the table, so that the lookup walks a tree of some depth.
    std::vector<NullHandler> others;
    // The proxy is given the address of each element while the vector is still being filled.
    // Without room for all five, growth would move the elements and leave the registered pointers
    // dangling; a longer list below needs a larger number here.
    others.reserve(5);
    for (const char* other : {"alpha", "beta", "gamma", "omega", "zeta"}) {
        others.emplace_back(other);
        impl.RegisterEventHandler(&others.back());
    }
    for (NullHandler& handler : handlers) {
        impl.RegisterEventHandler(&handler);
    }
    const VelaString type("tick");
    const VelaString data("{\"progress\": 42}");
    for (auto _ : state) {
        impl.OnEventReceived(type, data);
    }
    // An item is one event, however many handlers are registered, so items per second drop as the
    // handler count grows.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OnEventReceived)->Arg(1)->Arg(4)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
