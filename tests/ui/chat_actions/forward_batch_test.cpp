// The batch rule of forwarding, over a scripted send action.

#include "core/network/api_exception.h"
#include "features/chat/actions/forward_batch.h"

#include "support/coro.h"
#include "ui/chat_actions/actions_fixture.h"

#include <gtest/gtest.h>

namespace nalvo::actionstest {
namespace {

// What the scripted send does with an item: return normally, throw an ordinary ApiException, or
// throw one marked as cancelled.
enum class Outcome { sent, fails, cancelled };

struct Item {
    const char* id;
    Outcome outcome = Outcome::sent;
    bool eligible = true; // false: a temporary id (still being sent)
};

// One row of the table: the items given, then the ids expected in each result list, in order. The
// failed ids are written without their temp_ prefix.
struct BatchCase {
    const char* name;
    std::vector<Item> items;
    std::vector<std::string> forwarded;
    std::vector<std::string> failed;
    // Compared with the prefix left on, so a temporary message that reached send would show up as
    // a mismatch.
    std::vector<std::string> sendsTried;
    const char* firstError; // nullptr: none
    bool firstCancelled = false;
};

std::vector<std::string> idsOf(const std::vector<MessagePtr>& list)
{
    std::vector<std::string> out;
    for (const auto& m : list)
        out.push_back(m->id.toStdString());
    return out;
}

TEST(ForwardBatch, SendsInOrderAndStopsOnlyAtACancelledFailure)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // In the row cancelled mid-way, a is sent and b throws a cancelled failure, so c is not tried
    // and joins b in failed, as does the ineligible d; the error kept is b's. After an ordinary
    // failure the next item is still tried. In the row on the first error, t is refused without a
    // send, and its text wins over the later failure of b.
    const std::vector<BatchCase> cases{
        {"all sent", {{"a"}, {"b"}}, {"a", "b"}, {}, {"a", "b"}, nullptr},
        {"ineligible in the middle",
         {{"a"}, {"t", Outcome::sent, false}, {"c"}},
         {"a", "c"},
         {"t"},
         {"a", "c"},
         kNotForwardableText},
        {"ordinary failure costs one", {{"a", Outcome::fails}, {"b"}}, {"b"}, {"a"}, {"a", "b"}, "内容违规"},
        {"cancelled mid-way stops the rest",
         {{"a"}, {"b", Outcome::cancelled}, {"c"}, {"d", Outcome::sent, false}},
         {"a"},
         {"b", "c", "d"},
         {"a", "b"},
         "账号已切换，请重新转发",
         true},
        {"first error is the first met",
         {{"t", Outcome::sent, false}, {"b", Outcome::fails}},
         {},
         {"t", "b"},
         {"b"},
         kNotForwardableText},
        {"nothing given", {}, {}, {}, {}, nullptr},
    };
    for (const BatchCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<MessagePtr> messages;
        std::map<std::string, Outcome> outcomes;
        for (const Item& item : k.items) {
            Message m = *message(item.id, "u2", at);
            // The prefix is what makes an item ineligible in this test.
            if (!item.eligible)
                m.id = QStringLiteral("temp_") + m.id;
            messages.push_back(std::make_shared<const Message>(m));
            // Keyed by the id after the prefix is added, since send looks it up by the id it
            // receives. A missing key would read as Outcome::sent, the enum's zero value.
            outcomes[m.id.toStdString()] = item.outcome;
        }
        std::vector<std::string> tried;
        // Kept in a local until the batch has been awaited: the captures of a coroutine lambda
        // live in the closure, not in the coroutine, so the closure must outlive each call.
        std::function<QCoro::Task<>(MessagePtr)> send = [&](MessagePtr m) -> QCoro::Task<> {
            const std::string id = m->id.toStdString();
            // Noted before the outcome is looked up, so a send that throws counts as tried.
            tried.push_back(id);
            if (outcomes[id] == Outcome::fails)
                throw ApiException(QStringLiteral("内容违规"));
            if (outcomes[id] == Outcome::cancelled)
                throw ApiException(QStringLiteral("账号已切换，请重新转发"), std::nullopt, std::nullopt, true);
            co_return;
        };
        const ForwardBatchResult r = test::await(forwardMessageBatch(messages, send));
        auto strip = [](std::vector<std::string> ids) {
            // Cuts the prefix only at the start of an id: temp_t becomes t, and a stays a.
            for (auto& id : ids)
                if (id.rfind("temp_", 0) == 0)
                    id = id.substr(5);
            return ids;
        };
        EXPECT_EQ(idsOf(r.forwarded), k.forwarded);
        EXPECT_EQ(strip(idsOf(r.failed)), k.failed);
        EXPECT_EQ(tried, k.sendsTried);
        if (!k.firstError) {
            EXPECT_FALSE(r.firstError);
            continue;
        }
        // Must end the test when null, as rethrowing a null exception_ptr is undefined.
        ASSERT_TRUE(r.firstError);
        try {
            // The message and the cancelled flag can be read only by rethrowing. An exception of
            // another type is not caught here and fails the test.
            std::rethrow_exception(r.firstError);
        } catch (const ApiException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(k.firstError));
            EXPECT_EQ(e.cancelled(), k.firstCancelled);
        }
    }
}

TEST(ForwardBatch, EligibilityAndWireTypes)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // The one accepted message; each rejected one below is a copy with a single field changed, so
    // a failure points at one rule.
    Message ok = *message("m1", "u2", at);
    EXPECT_TRUE(isForwardable(ok));
    Message revoked = ok;
    revoked.isRevoked = true;
    Message failed = ok;
    failed.sendStatus = SendStatus::failed;
    Message clientId = ok;
    // The id becomes c-m1, equal to the message's own client id.
    clientId.id = *clientId.clientMessageId;
    Message empty = ok;
    empty.id.clear();
    for (const Message* m : {&revoked, &failed, &clientId, &empty})
        EXPECT_FALSE(isForwardable(*m));

    // The last four kinds, from location on, are expected to go out as text.
    const std::vector<std::pair<MessageType, const char*>> types{
        {MessageType::image, "image"},   {MessageType::sticker, "sticker"}, {MessageType::voice, "voice"},
        {MessageType::video, "video"},   {MessageType::file, "file"},       {MessageType::text, "text"},
        {MessageType::location, "text"}, {MessageType::card, "text"},       {MessageType::system, "text"},
        {MessageType::unknown, "text"}};
    for (const auto& [type, wire] : types)
        EXPECT_EQ(forwardWireType(type), QString::fromUtf8(wire)) << toString(type).toStdString();
}

// A copy names the original's attachment (its download address expires and is no attachment);
// without one, the media address goes as received.
TEST(ForwardBatch, MediaCopiesNameTheOriginalsAttachment)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    struct Case {
        MessageType type;
        const char* attachment; // nullptr: the map has none
        std::optional<QString> expected;
    };
    const QString download = QStringLiteral("https://cdn.test/_storage/up-1?sig=x");
    // A sticker is named as an image and a voice message as audio. The last three rows expect the
    // media address instead: there is no attachment id, the id is only blanks, or the message is a
    // text, whose attachment id is not used.
    const std::vector<Case> cases{
        {MessageType::image, "att-1", QStringLiteral("nalvo-attachment:image:att-1")},
        {MessageType::sticker, "att-2", QStringLiteral("nalvo-attachment:image:att-2")},
        {MessageType::video, "att-3", QStringLiteral("nalvo-attachment:video:att-3")},
        {MessageType::voice, "att-4", QStringLiteral("nalvo-attachment:audio:att-4")},
        {MessageType::file, "att-5", QStringLiteral("nalvo-attachment:file:att-5")},
        {MessageType::image, nullptr, download},
        {MessageType::image, "  ", download},
        {MessageType::text, "att-6", download},
    };
    for (const auto& k : cases) {
        Message m = *message("m1", "u2", at);
        m.type = k.type;
        m.mediaUrl = download;
        Json raw = Json::object();
        // With nullptr the key is left out altogether rather than set to null.
        if (k.attachment)
            raw["attachmentId"] = k.attachment;
        m.raw = std::make_shared<const Json>(raw);
        EXPECT_EQ(forwardMediaReference(m), k.expected) << toString(k.type).toStdString();
    }
}

} // namespace
} // namespace nalvo::actionstest
