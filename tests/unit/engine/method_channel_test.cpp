// Method channels on both sides of one engine.

#include "engine/channel/method_channel.h"
#include "engine/qt/engine_internal.h"
#include "support/coro.h"

#include <gtest/gtest.h>

using namespace nalvo::channel;
using nalvo::test::Running;

namespace {

// The channel is taken by reference and must outlive the call, while method and args are taken by
// value and so live in the coroutine's frame until it ends.
QCoro::Task<Value> invoke(MethodChannel& channel, std::string method, Value args)
{
    Value v = co_await channel.invokeMethod(std::move(method), std::move(args));
    co_return v;
}

// Waits for the call to end, rethrows its stored exception and returns a copy of it when it is an
// E. Another exception is recorded as a test failure, and the throw at the end then leaves the
// test, since there is no E to return.
template <typename E>
E failureOf(Running<Value>& run)
{
    EXPECT_TRUE(nalvo::test::spinUntil([&] { return run.done(); }));
    try {
        std::rethrow_exception(run.error());
    } catch (const E& e) {
        return e;
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    throw std::logic_error("unreachable");
}

} // namespace

// One handler on the platform side picks the outcome by method name; the app side sees it as a
// value or as a particular exception type.
TEST(MethodChannel, CallsReachTheOtherSideWithEveryOutcome)
{
    NalvoEngine engine(nullptr);
    MethodChannel plugin(engine.platformMessenger(), "nalvo/test");
    MethodChannel app(engine.appMessenger(), "nalvo/test");
    // Keeps the result of "later" alive after the handler returns, which is what makes a late
    // answer possible.
    std::unique_ptr<MethodResult> parked;
    plugin.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "add")
            result->success(Value(call.arguments["a"].toInt() + call.arguments["b"].toInt()));
        else if (call.method == "fail")
            result->error("bad", "went wrong", Value(ValueMap{{"why", Value("x")}}));
        else if (call.method == "later")
            parked = std::move(result);
        else if (call.method == "throw")
            throw std::runtime_error("boom");
        else if (call.method == "drop")
            return; // the result goes away unanswered
        else
            result->notImplemented();
    });

    // The 2 is passed as an int and the 40 as a 64-bit integer; both are read with toInt and the
    // sum 42 comes back.
    Running<Value> add(invoke(app, "add", Value(ValueMap{{"a", Value(2)}, {"b", Value(std::int64_t{40})}})));
    EXPECT_EQ(add.get().toInt(), 42);

    Running<Value> fail(invoke(app, "fail", Value()));
    // The code, the message and the nested details must each survive the trip to the other side.
    const auto e = failureOf<PlatformError>(fail);
    EXPECT_EQ(e.code, "bad");
    EXPECT_EQ(e.message, "went wrong");
    EXPECT_EQ(e.details["why"].toString(), "x");

    // "nope" falls through to notImplemented(), and the error names the method that was called.
    Running<Value> unknown(invoke(app, "nope", Value()));
    EXPECT_EQ(failureOf<NotImplementedError>(unknown).method, "nope");

    // The handler's exception does not cross over as it is: the caller gets a PlatformError with a
    // fixed code and no std::runtime_error.
    Running<Value> thrown(invoke(app, "throw", Value()));
    EXPECT_EQ(failureOf<PlatformError>(thrown).code, "handler_failed");

    // The handler returns without moving the result anywhere, so the unique_ptr destroys it, and
    // that destruction must answer "no_response"; otherwise the caller would wait on.
    Running<Value> dropped(invoke(app, "drop", Value()));
    EXPECT_EQ(failureOf<PlatformError>(dropped).code, "no_response");

    // An answer given on a later turn; the second one is ignored.
    Running<Value> later(invoke(app, "later", Value()));
    // A filled parked shows that the handler has run, so the next check proves that the call stays
    // open until an answer is given.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return parked != nullptr; }));
    EXPECT_FALSE(later.done());
    parked->success(Value("late"));
    parked->success(Value("again"));
    EXPECT_EQ(later.get().toString(), "late");
}

TEST(MethodChannel, NoHandlerOrEndedEngineIsNotImplemented)
{
    auto engine = std::make_unique<NalvoEngine>(nullptr);
    MethodChannel app(engine->appMessenger(), "nalvo/nobody");
    Running<Value> none(invoke(app, "x", Value()));
    // Only the exception type matters here; the returned copy is dropped.
    failureOf<NotImplementedError>(none);

    MethodChannel plugin(engine->platformMessenger(), "nalvo/slow");
    std::unique_ptr<MethodResult> parked;
    // The result is held and not answered, so the call is still waiting when the engine shuts
    // down.
    plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) { parked = std::move(r); });
    MethodChannel slow(engine->appMessenger(), "nalvo/slow");
    Running<Value> waiting(invoke(slow, "x", Value()));
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return parked != nullptr; }));
    engine->shutdown();
    // The waiting caller is released at once, and a call after the end fails the same way.
    EXPECT_TRUE(waiting.done());
    failureOf<NotImplementedError>(waiting);
    Running<Value> after(invoke(slow, "x", Value()));
    failureOf<NotImplementedError>(after);
    // Destroying an unanswered result normally answers "no_response"; here it happens after the
    // engine has ended, when the caller already has its failure.
    parked.reset();
}

TEST(MethodChannel, MalformedTrafficIsAnsweredNotCrashedOn)
{
    NalvoEngine engine(nullptr);
    MethodChannel plugin(engine.platformMessenger(), "nalvo/test");
    // The handler would count the call and answer with success, so a count of 0 shows that the bad
    // bytes were stopped before it.
    int calls = 0;
    plugin.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
        ++calls;
        r->success();
    });
    struct Reply {
        bool done = false;
        Bytes bytes;
    } reply;
    // Sent through the C interface directly, because MethodChannel would encode a well-formed
    // call.
    const std::uint8_t garbage[] = {0xFF, 0x00};
    ASSERT_TRUE(nalvo_messenger_send_with_reply(
        engine.appMessenger(), "nalvo/test", garbage, sizeof garbage,
        [](const uint8_t* d, size_t n, void* u) {
            // The lambda captures nothing so that it converts to a C function pointer; the reply
            // variable arrives as u instead.
            auto* r = static_cast<Reply*>(u);
            r->done = true;
            r->bytes.assign(d, d + n);
        },
        &reply));
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return reply.done; }));
    EXPECT_EQ(calls, 0);
    // The refusal is itself a well-formed response, so it decodes and carries a code.
    const auto response = decodeResponse(reply.bytes);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->code, "malformed_call");

    // An answer that is no response reaches the caller as a platform error.
    NalvoMessengerRef platform = engine.platformMessenger();
    // A raw callback takes the place of a MethodChannel here, since it can answer with bytes that
    // are no encoded response.
    nalvo_messenger_set_callback(
        platform, "nalvo/liar",
        [](NalvoMessengerRef m, const NalvoPlatformMessage* msg, void*) {
            const std::uint8_t junk[] = {9, 9, 9};
            nalvo_messenger_send_response(m, msg->response_handle, junk, sizeof junk);
        },
        nullptr);
    MethodChannel app(engine.appMessenger(), "nalvo/liar");
    Running<Value> lied(invoke(app, "x", Value()));
    EXPECT_EQ(failureOf<PlatformError>(lied).code, "malformed_response");
}
