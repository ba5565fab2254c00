/*
 * Checks the receive side of NalvoRealtime by feeding hand-built bytes to a link that never
 * connects. ProtoWriter builds a payload, envelope wraps it under the field number that acts as
 * its kind, framed adds the length prefix, and Recorder hands the result to the link and collects
 * what the callbacks report. Sync cursors are static and looked up by account key, so they are
 * reset wherever a test depends on them. Other tests call the static parsing and id helpers
 * directly.
 */
#include "realtime_access.h"

#include "core/socket/proto.h"

#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

namespace nalvo {
namespace {

using Access = NalvoRealtimeTestAccess;
using namespace std::chrono_literals;

// Fields 1 to 3 lie below 10, so envelopeKind does not mistake them for the kind; the payload goes
// under the number given.
QByteArray envelope(quint64 kind, const QByteArray& payload)
{
    ProtoWriter w;
    w.uint(1, 1);
    w.str(2, "00000000-0000-4000-8000-000000000000");
    w.uint(3, 1);
    w.bytes(kind, payload);
    return w.toBytes();
}

// The prefix is the envelope size as four big-endian bytes and does not count itself: a 5-byte
// envelope gives 00 00 00 05 and 9 bytes in all.
QByteArray framed(const QByteArray& env)
{
    char header[4];
    qToBigEndian(quint32(env.size()), header);
    return QByteArray(header, 4) + env;
}

QByteArray liveMessage(const QString& id, const QString& conversation = "c1")
{
    ProtoWriter w;
    w.str(1, id);
    w.str(3, conversation);
    return envelope(52, w.toBytes());
}

// One sync page: field 1 is the cursor, field 2 says whether more pages follow, and field 3
// appears once per item, so the number of those fields is the item count.
QByteArray syncResult(qint64 cursor, int items, bool hasMore)
{
    ProtoWriter w;
    w.uint(1, quint64(cursor));
    w.uint(2, hasMore ? 1 : 0);
    for (int i = 0; i < items; ++i)
        w.bytes(3, "item");
    return envelope(54, w.toBytes());
}

// A link that has not connected: sends go nowhere, the receive path is real.
struct Recorder {
    FakeTimeSource clock;
    std::vector<QString> messages;
    int frames = 0, friendEvents = 0, authenticated = 0;
    std::vector<bool> closed;
    std::vector<int> resyncs;
    // Declared last so that it is destroyed first, while the vectors and counters its callbacks
    // write to still exist.
    std::unique_ptr<NalvoRealtime> link;

    // The callbacks capture this, so a Recorder must stay at the address where it was built.
    Recorder()
    {
        RealtimeCallbacks cb;
        cb.onLiveMessage = [this](const NalvoLiveMessage& m) { messages.push_back(m.id); };
        cb.onAuthenticated = [this] { ++authenticated; };
        cb.onClosed = [this](bool rejected) { closed.push_back(rejected); };
        cb.onFrame = [this] { ++frames; };
        cb.onFriendEvent = [this] { ++friendEvents; };
        cb.onResync = [this](int n) { resyncs.push_back(n); };
        link = std::make_unique<NalvoRealtime>(std::move(cb), clock, RealtimeEndpoint{"127.0.0.1", 1, {}});
        // Links share the cursors, so a new Recorder also clears them for one made earlier in the
        // same test.
        NalvoRealtime::resetSyncCursors();
        Access::setAccount(*link, "acct");
    }
    void feed(const QByteArray& bytes) { Access::feed(*link, bytes); }
};

TEST(RealtimeFraming, CoalescedAndSplitChunksAreJoined)
{
    Recorder r;
    const QByteArray third = framed(liveMessage("m3"));
    // The chunk ends after three of the four length bytes of the third frame, and those three must
    // wait in the buffer.
    r.feed(framed(liveMessage("m1")) + framed(liveMessage("m2")) + third.left(3));
    EXPECT_EQ(r.messages, (std::vector<QString>{"m1", "m2"}));
    EXPECT_EQ(Access::buffered(*r.link), 3);
    // The rest of the length, then the envelope one byte at a time.
    r.feed(third.mid(3, 2));
    // The feed before brought the last length byte and the first envelope byte, hence the start at
    // 5. Checking before each byte shows that m3 does not appear early.
    for (qsizetype i = 5; i < third.size(); ++i) {
        EXPECT_EQ(r.messages.size(), 2u);
        r.feed(third.mid(i, 1));
    }
    EXPECT_EQ(r.messages, (std::vector<QString>{"m1", "m2", "m3"}));
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(Access::buffered(*r.link), 0);
    EXPECT_TRUE(r.closed.empty());
}

TEST(RealtimeFraming, LengthOutsideOneToOneMebibyteClosesTheLink)
{
    struct Case {
        quint32 length;
        bool closes;
    };
    // The limit of 1,048,576 is itself allowed. In that case the link keeps waiting for the body
    // and takes the next frame as part of it, so no message appears there either.
    for (const Case c : {Case{0, true}, Case{1'048'577, true}, Case{0xFFFFFFFF, true}, Case{1'048'576, false}}) {
        Recorder r;
        char header[4];
        qToBigEndian(c.length, header);
        // The following frame is dropped with the rest of the chunk when the link closes.
        r.feed(QByteArray(header, 4) + framed(liveMessage("after")));
        // A bad length is no refusal of the login, so onClosed gets false.
        EXPECT_EQ(r.closed, c.closes ? std::vector<bool>{false} : std::vector<bool>{}) << c.length;
        EXPECT_TRUE(r.messages.empty()) << c.length;
        EXPECT_EQ(r.link->isClosed(), c.closes);
    }
}

TEST(RealtimeFraming, FullSizeFrameIsHandled)
{
    Recorder r;
    // An ignored field 99 pads the envelope to exactly 1 MiB.
    QByteArray env;
    // The first pass measures the overhead and corrects pad by the difference. Both pad values
    // need a three-byte length varint, so the overhead stays the same and the second pass hits the
    // size.
    for (qsizetype pad = 1'048'400; env.size() != 1'048'576;) {
        ProtoWriter w;
        w.str(1, "big");
        w.str(3, "c1");
        w.bytes(99, QByteArray(pad, 'x'));
        env = envelope(52, w.toBytes());
        pad += 1'048'576 - env.size();
    }
    r.feed(framed(env));
    EXPECT_EQ(r.messages, std::vector<QString>{"big"});
    EXPECT_TRUE(r.closed.empty());
}

TEST(RealtimeFraming, MalformedFramesAreDroppedAndTheLinkStaysUp)
{
    Recorder r;
    // A truncated varint, a wire type 3 field, and a live message payload with a bad length.
    r.feed(framed(QByteArray::fromHex("08ff")) + framed(QByteArray::fromHex("0b"))
           + framed(envelope(52, QByteArray::fromHex("0a7f"))) + framed(liveMessage("ok")));
    // Dropped frames count too: onFrame runs even when the content of a complete frame cannot be
    // read.
    EXPECT_EQ(r.frames, 4);
    EXPECT_EQ(r.messages, std::vector<QString>{"ok"});
    EXPECT_TRUE(r.closed.empty());
}

TEST(RealtimeEnvelope, KindIsTheLastLengthDelimitedFieldFromTen)
{
    ProtoWriter both;
    both.bytes(52, "a");
    both.bytes(54, "b");
    both.uint(60, 1); // a varint numbered above 10 does not count
    EXPECT_EQ(NalvoRealtime::envelopeKind(both.toBytes()), 54u);
    EXPECT_EQ(NalvoRealtime::frameField(both.toBytes(), 54), std::optional<QByteArrayView>("b"));

    // Field 52 has the wrong wire type and field 2 is below ten, so nothing qualifies and the kind
    // is 0.
    ProtoWriter varintOnly;
    varintOnly.uint(52, 3);
    varintOnly.bytes(2, "id");
    EXPECT_EQ(NalvoRealtime::envelopeKind(varintOnly.toBytes()), 0u);
    EXPECT_FALSE(NalvoRealtime::frameField(varintOnly.toBytes(), 52).has_value());

    ProtoWriter repeated;
    repeated.bytes(44, "first");
    repeated.bytes(44, "last");
    EXPECT_EQ(NalvoRealtime::frameField(repeated.toBytes(), 44), std::optional<QByteArrayView>("last"));
}

TEST(RealtimeEnvelope, KindFiftyTwoThenFiftyFourIsASyncResult)
{
    Recorder r;
    ProtoWriter w;
    // On its own this is a valid live message: field 1, length 2, "m1". It must not be delivered,
    // because field 54 follows.
    w.bytes(52, QByteArray::fromHex("0a026d31"));
    // The varint f4 03 is 0x74 + 3 * 128 = 500, the cursor. Each 18 01 is field 3 sent as a varint
    // instead of bytes, which does not keep the cursor from being stored.
    w.bytes(54,
            QByteArray::fromHex("08f403"
                                "1801"
                                "1801"));
    r.feed(framed(w.toBytes()));
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(Access::cursor(*r.link), 500);
}

TEST(RealtimeAuth, RefusalNeedsACodeOrAMessage)
{
    // Builds an auth reply whose field 2 holds the error, itself made of a code and a message.
    auto error = [](quint64 code, const QByteArray& message) {
        ProtoWriter e;
        e.uint(1, code);
        e.bytes(2, message);
        ProtoWriter w;
        w.bytes(2, e.toBytes());
        return w.toBytes();
    };
    EXPECT_FALSE(Access::authFailed({}));
    EXPECT_FALSE(Access::authFailed(error(0, "  ")));
    EXPECT_TRUE(Access::authFailed(error(0, "x")));
    EXPECT_TRUE(Access::authFailed(error(401, "")));
    EXPECT_FALSE(Access::authFailed(QByteArray::fromHex("0801"))); // field 1 is not an error
    // Joining two payloads repeats field 2; the empty error does not hide the later one with a
    // code.
    EXPECT_TRUE(Access::authFailed(error(0, "") + error(7, "")));
}

TEST(RealtimeAuth, AcceptanceAuthenticatesAndRefusalClosesAsRejected)
{
    Recorder ok;
    ok.feed(framed(envelope(32, {})));
    EXPECT_EQ(ok.authenticated, 1);
    EXPECT_TRUE(ok.link->isAuthenticated());

    Recorder refused;
    ProtoWriter e;
    e.uint(1, 401);
    ProtoWriter w;
    w.bytes(2, e.toBytes());
    // Both frames arrive in one chunk, so closing must also stop the handling of what is left in
    // it.
    refused.feed(framed(envelope(32, w.toBytes())) + framed(liveMessage("late")));
    EXPECT_EQ(refused.closed, std::vector<bool>{true});
    EXPECT_EQ(refused.authenticated, 0);
    EXPECT_TRUE(refused.messages.empty());
    refused.link->close();
    EXPECT_EQ(refused.closed.size(), 1u);
}

// With no earlier cursor the 20 items of the first page raise no resync, while the 7 of the second
// do. Pages that announce more raise the follow-up count to 3; the page with cursor 800 leaves it
// there, yet its cursor and item still count.
TEST(RealtimeSync, FirstPageOnlyRecordsTheCursorAndFollowUpsStopAtThree)
{
    Recorder r;
    r.feed(framed(envelope(32, {})));
    r.feed(framed(syncResult(500, 20, true)));
    EXPECT_EQ(Access::cursor(*r.link), 500);
    EXPECT_TRUE(r.resyncs.empty());
    EXPECT_EQ(Access::followUps(*r.link), 1);
    r.feed(framed(syncResult(600, 7, true)));
    EXPECT_EQ(r.resyncs, std::vector<int>{7});
    r.feed(framed(syncResult(700, 1, true)));
    r.feed(framed(syncResult(800, 1, true)));
    EXPECT_EQ(Access::followUps(*r.link), 3);
    EXPECT_EQ(Access::cursor(*r.link), 800);
    // A cursor of 0 is not stored, and items without a previous cursor are not a resync.
    r.feed(framed(syncResult(0, 2, false)));
    EXPECT_EQ(Access::cursor(*r.link), 800);
    EXPECT_EQ(r.resyncs, (std::vector<int>{7, 1, 1, 2}));
    // A new authentication allows three follow-ups again.
    r.feed(framed(envelope(32, {})));
    EXPECT_EQ(Access::followUps(*r.link), 0);
}

TEST(RealtimeSync, CursorsOutliveTheLinkUntilReset)
{
    NalvoRealtime::resetSyncCursors();
    FakeTimeSource clock;
    NalvoRealtime second(RealtimeCallbacks{}, clock, RealtimeEndpoint{"127.0.0.1", 1, {}});
    Access::setAccount(second, "acct");
    Access::feed(second, framed(syncResult(900, 0, false)));
    // This link never receives a page; it shares only the account key with the second one.
    NalvoRealtime third(RealtimeCallbacks{}, clock, RealtimeEndpoint{"127.0.0.1", 1, {}});
    Access::setAccount(third, "acct");
    EXPECT_EQ(Access::cursor(third), 900);
    NalvoRealtime::resetSyncCursors();
    EXPECT_EQ(Access::cursor(third), 0);
}

TEST(RealtimeIdentity, RequestIdsAreVersionFourUuids)
{
    // The third group starts with the version digit 4, and the fourth with 8, 9, a or b, which
    // encode the variant.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = Access::uuid();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(RealtimeIdentity, AccountKeyIsTheSubClaimOrAFreshUuid)
{
    auto token = [](const QByteArray& claims) {
        return "h."
            + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            + ".s";
    };
    EXPECT_EQ(Access::accountOf(token(R"({"sub":"u-42","exp":1})")), "u-42");
    const QRegularExpression uuid("^[0-9a-f]{8}-");
    // The tokens fail in different ways: an empty or numeric sub, JSON that is no object, bytes
    // that are no JSON, too few parts, text that is no base64, and a null string.
    for (const QString& t : {token(R"({"sub":""})"), token(R"({"sub":42})"), token("[1]"), token("\xff\xfe"),
                             QString("a.b"), QString("x.%%%.y"), QString()}) {
        const auto key = Access::accountOf(t);
        EXPECT_TRUE(uuid.match(key).hasMatch()) << t.toStdString();
        // Asking again gives another key, so the fallback is neither fixed nor derived from the
        // token.
        EXPECT_NE(key, Access::accountOf(t)) << "unknown accounts share no cursor";
    }
}

} // namespace
} // namespace nalvo
