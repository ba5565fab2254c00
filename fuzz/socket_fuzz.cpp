// Byte streams into a link's receive path, cut into chunks the input chooses, and the same
// bytes straight into ProtoReader and the live-message parser.

#include "core/socket/live_message.h"
#include "core/socket/nalvo_realtime.h"
#include "core/socket/proto.h"

#include <cstddef>
#include <cstdint>

namespace nalvo {

struct NalvoRealtimeTestAccess {
    static void feed(NalvoRealtime& link, QByteArrayView bytes) { link._onData(bytes); }
    static void setAccount(NalvoRealtime& link, const QString& key) { link.accountKey_ = key; }
};

} // namespace nalvo

namespace {

using namespace nalvo;

void readerOps(QByteArrayView data)
{
    // Our text decoder's fast path against Qt's.
    if (protoText(data) != QString::fromUtf8(data))
        __builtin_trap();

    ProtoReader r(data);
    try {
        while (!r.atEnd()) {
            const auto t = r.tag();
            if (t.wireType == wire::kLengthDelimited) {
                const auto v = r.bytes();
                // A view must lie inside the data.
                if (v.size() && (v.data() < data.data() || v.data() + v.size() > data.data() + data.size()))
                    __builtin_trap();
            } else {
                r.skip(t.wireType);
            }
            if (r.position() > data.size())
                __builtin_trap();
        }
    } catch (const ProtoFormatError&) {
    }
    try {
        (void)NalvoRealtime::envelopeKind(data);
        (void)NalvoRealtime::frameField(data, 52);
    } catch (const ProtoFormatError&) {
    }
    try {
        const auto m = NalvoLiveMessage::parse(data);
        FakeTimeSource clock;
        (void)m.toClientMap(m.attachmentId, clock).dump();
    } catch (const ProtoFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArrayView data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    readerOps(data);
    if (size < 1)
        return 0;

    FakeTimeSource clock;
    int closes = 0;
    RealtimeCallbacks cb;
    cb.onLiveMessage = [&](const NalvoLiveMessage& m) { (void)m.toClientMap({}, clock).dump(); };
    cb.onClosed = [&](bool) { ++closes; };
    cb.onAuthenticated = [] {};
    cb.onFrame = [] {};
    cb.onFriendEvent = [] {};
    cb.onResync = [](int) {};
    NalvoRealtime link(cb, clock, RealtimeEndpoint{"127.0.0.1", 1, {}});
    NalvoRealtimeTestAccess::setAccount(link, "fuzz");

    // The first byte sets the chunk size; the rest is the stream.
    const qsizetype chunk = 1 + bytes[0] % 64;
    for (qsizetype at = 1; at < data.size(); at += chunk)
        NalvoRealtimeTestAccess::feed(link, data.sliced(at, std::min(chunk, data.size() - at)));
    clock.advance(std::chrono::seconds(30)); // heartbeats of an authenticated link
    link.close();
    if (closes != 1)
        __builtin_trap();
    NalvoRealtime::resetSyncCursors();
    return 0;
}
