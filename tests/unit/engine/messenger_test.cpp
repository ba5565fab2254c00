// The messenger's contract over the C interface: queued, in-order, exactly one answer.

#include "engine/qt/engine_internal.h"
#include "support/coro.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One log can serve both ends of a conversation: echoHandler and recordReply append to the same
// events vector, so a test can compare the order of handling and replying. Its address travels
// through the C interface as the user pointer, so it has to outlive the callbacks that use it.
struct Log {
    std::vector<std::string> events;
    // Filled only for messages left unanswered (answerTimes 0), so that a test can try to answer
    // one later.
    std::vector<const NalvoMessageResponseHandle*> handles;
    NalvoMessengerRef messenger = nullptr;
    int answerTimes = 1; // how often the handler answers each message
};

// With n == 0 the pointer is not read, so a null d with zero length is fine.
std::string str(const uint8_t* d, size_t n)
{
    return n ? std::string(reinterpret_cast<const char*>(d), n) : "";
}

// Records "handled <body>" and then answers answerTimes times through the same response handle;
// body "1" gives the event "handled 1" and the answer "re:1".
void echoHandler(NalvoMessengerRef m, const NalvoPlatformMessage* msg, void* user)
{
    auto* log = static_cast<Log*>(user);
    const std::string body = str(msg->message, msg->message_size);
    log->events.push_back("handled " + body);
    const std::string answer = "re:" + body;
    for (int i = 0; i < log->answerTimes; ++i)
        nalvo_messenger_send_response(m, msg->response_handle, reinterpret_cast<const uint8_t*>(answer.data()),
                                      answer.size());
    if (log->answerTimes == 0)
        log->handles.push_back(msg->response_handle);
}

// Writes an empty answer as "<empty>", so that it stands out in the log from an answer with text.
void recordReply(const uint8_t* d, size_t n, void* user)
{
    static_cast<Log*>(user)->events.push_back("reply " + (n ? str(d, n) : std::string("<empty>")));
}

// The C call returns a number, and nonzero counts as accepted. True says nothing about delivery:
// the answer comes later through recordReply, into log.
bool send(NalvoMessengerRef m, const char* channel, const std::string& body, Log& log)
{
    return nalvo_messenger_send_with_reply(m, channel, reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                           &recordReply, &log)
        != 0;
}

} // namespace

TEST(Messenger, DeliversAsynchronouslyAndInSendOrder)
{
    NalvoEngine engine(nullptr);
    Log log;
    nalvo_messenger_set_callback(engine.platformMessenger(), "ch", &echoHandler, &log);
    for (const char* body : {"1", "2", "3"})
        ASSERT_TRUE(send(engine.appMessenger(), "ch", body, log));
    // Nothing runs inside the send.
    EXPECT_TRUE(log.events.empty());
    // Three messages give six events, one "handled" and one "reply" each.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return log.events.size() == 6; }));
    // The first reply comes after the third handling, so answers are queued too instead of running
    // the reply callback inside nalvo_messenger_send_response.
    EXPECT_EQ(
        log.events,
        (std::vector<std::string>{"handled 1", "handled 2", "handled 3", "reply re:1", "reply re:2", "reply re:3"}));
}

TEST(Messenger, SidesAreSeparate)
{
    // A handler on the application side does not receive what the application sends.
    NalvoEngine engine(nullptr);
    // Two logs keep the handler's events apart from the sender's, so either can be checked alone.
    Log appSide;
    Log replies;
    nalvo_messenger_set_callback(engine.appMessenger(), "ch", &echoHandler, &appSide);
    ASSERT_TRUE(send(engine.appMessenger(), "ch", "x", replies));
    // Once the empty reply is in, the message has been dealt with, so an empty appSide means that
    // the handler was passed over and is not just late.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return !replies.events.empty(); }));
    EXPECT_TRUE(appSide.events.empty());
    EXPECT_EQ(replies.events, std::vector<std::string>{"reply <empty>"});

    // The platform side reaches it.
    ASSERT_TRUE(send(engine.platformMessenger(), "ch", "y", replies));
    // The reply to "x" is still in the log, so the second answer makes two.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return replies.events.size() == 2; }));
    EXPECT_EQ(appSide.events, std::vector<std::string>{"handled y"});
    EXPECT_EQ(replies.events.back(), "reply re:y");
}

TEST(Messenger, ExactlyOneAnswerPerMessage)
{
    NalvoEngine engine(nullptr);
    Log handler;
    Log replies;
    nalvo_messenger_set_callback(engine.platformMessenger(), "twice", &echoHandler, &handler);

    // A handler that answers twice: the caller hears once.
    handler.answerTimes = 2;
    ASSERT_TRUE(send(engine.appMessenger(), "twice", "a", replies));
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return !replies.events.empty(); }));
    nalvo::test::spinFor(std::chrono::milliseconds(50)); // time for a second answer to show
    EXPECT_EQ(replies.events, std::vector<std::string>{"reply re:a"});

    // A handler that never answers: answered empty when the engine ends, once; a late
    // answer after that finds nothing.
    handler.answerTimes = 0;
    ASSERT_TRUE(send(engine.appMessenger(), "twice", "b", replies));
    // No handler is set for this channel. Its empty answer may come during the next spin or at
    // shutdown; the log looks the same either way, since "b" ends with an empty answer too.
    ASSERT_TRUE(send(engine.appMessenger(), "nobody-yet", "c", replies));
    // The saved handle shows that the handler has run for "b" and left it open.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return handler.handles.size() == 1; }));
    // The log is checked right after this call with no spinning, so shutdown has to deliver the
    // outstanding answers before it returns.
    engine.shutdown();
    EXPECT_EQ(replies.events, (std::vector<std::string>{"reply re:a", "reply <empty>", "reply <empty>"}));
    // The length 4 covers "late" without its terminating zero.
    nalvo_messenger_send_response(engine.platformMessenger(), handler.handles[0],
                                  reinterpret_cast<const uint8_t*>("late"), 4);
    nalvo::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(replies.events.size(), 3u);
    // After the end nothing is accepted.
    EXPECT_FALSE(send(engine.appMessenger(), "twice", "d", replies));
}

TEST(Messenger, UnhandledChannelAnswersEmptyAndRemovedHandlerStopsReceiving)
{
    NalvoEngine engine(nullptr);
    Log handler;
    Log replies;
    ASSERT_TRUE(send(engine.appMessenger(), "none", "q", replies));
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return !replies.events.empty(); }));
    EXPECT_EQ(replies.events.back(), "reply <empty>");

    nalvo_messenger_set_callback(engine.platformMessenger(), "ch", &echoHandler, &handler);
    ASSERT_TRUE(send(engine.appMessenger(), "ch", "1", replies));
    // The event loop has had no turn since the send, so "1" is still queued when its handler goes.
    // The handler must therefore be looked up at delivery and not at sending.
    nalvo_messenger_set_callback(engine.platformMessenger(), "ch", nullptr, nullptr);
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return replies.events.size() == 2; }));
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(replies.events.back(), "reply <empty>");
}

TEST(Messenger, StaleAndNullHandlesAreHarmless)
{
    NalvoMessengerRef stale = nullptr;
    {
        // The engine ends with this block while the reference taken from it lives on.
        NalvoEngine engine(nullptr);
        stale = engine.appMessenger();
    }
    Log log;
    EXPECT_FALSE(send(stale, "ch", "x", log));
    EXPECT_FALSE(send(nullptr, "ch", "x", log));
    // This call and the next give no result to check; the test is that they return and leave the
    // log empty.
    nalvo_messenger_set_callback(stale, "ch", &echoHandler, &log);
    nalvo_messenger_send_response(nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(log.events.empty());

    NalvoEngine engine(nullptr);
    // This engine is alive, so the two refusals come from the channel name, once empty and once
    // null.
    EXPECT_FALSE(send(engine.appMessenger(), "", "x", log));
    EXPECT_FALSE(send(engine.appMessenger(), nullptr, "x", log));
}
