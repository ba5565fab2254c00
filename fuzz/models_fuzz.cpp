// One target for the readers of outside data. Byte 0 picks the reader, the rest is its input:
// JSON for the models and the version payload, raw bytes or text for the others. Only the
// failures that a reader documents are caught; anything else escaping is a finding.
#include "core/utils/image_normalize.h"
#include "core/utils/json_readers.h"
#include "core/utils/qr_png.h"
#include "core/utils/time_format.h"
#include "core/utils/version_payload.h"
#include "data/models/conversation.h"
#include "data/models/friend.h"
#include "data/models/group.h"
#include "data/models/message.h"
#include "data/models/user.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

using namespace nalvo;

namespace {

// Puts a parsed message through its derived getters and the time formatter, so that a value which
// parses but breaks later use is found too. The fixed "now" keeps a finding repeatable.
void touch(const Message& m)
{
    (void)m.canReply();
    (void)m.mediaFullUrl(u"https://svc.example");
    (void)formatMessageTime(m.createdAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
    (void)m.copyWith({.sendStatus = SendStatus::sending});
}

void touch(const Conversation& c)
{
    (void)formatListTime(c.updatedAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
    (void)formatLastActive(c.lastActiveAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
    (void)presenceCityLabel(c.ipCity);
}

void readers(const Json& j)
{
    (void)asBool(j);
    (void)asInt(j);
    (void)asJsonList(j);
    (void)textOf(j);
    (void)dateOf(j);
    (void)decimalIntOf(j);
    if (j.is_object()) {
        // These point at the elements inside j, not at loop copies, so they stay valid after the
        // loop while j is unchanged.
        std::vector<const Json*> values;
        for (const auto& [k, v] : j.items())
            values.push_back(&v);
        if (values.size() >= 2) {
            (void)firstNonBlank({values[0], values[1]});
            try {
                (void)firstTimeText({values[0], values[1]});
            } catch (const std::range_error&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Byte 10, for example, gives 10 % 8 = 2, the message reader; 7 is the one value that reaches
    // the default case, since 0 and 1 return before the switch.
    const std::uint8_t selector = data[0] % 8;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;

    // Selectors 0 and 1 are served before the parse, which would otherwise drop all input that is
    // not JSON.
    if (selector == 0) {
        (void)sniffImageExt(QByteArrayView(body, static_cast<qsizetype>(n)));
        return 0;
    }
    if (selector == 1) {
        const QString text = QString::fromUtf8(body, static_cast<qsizetype>(n));
        (void)parseIsoDateTime(std::string_view(body, n));
        (void)parseInteger(std::string_view(body, n), true);
        (void)looksLikeImageUrl(text);
        (void)androidLoginQr(text);
        (void)messageTypeFromString(text);
        return 0;
    }

    // The last argument turns parse exceptions off: malformed text comes back as a discarded value
    // and ends the run quietly.
    const Json j = Json::parse(body, body + n, nullptr, false);
    if (j.is_discarded())
        return 0;
    switch (selector) {
    case 2: {
        const Message m = Message::fromJson(j, QStringLiteral("7"));
        touch(m);
        break;
    }
    case 3:
        touch(Conversation::fromJson(j));
        break;
    case 4:
        try {
            (void)normalizeVersionPayload(j, QStringLiteral("1.5.1"));
        } catch (const VersionFormatError&) {
        }
        break;
    case 5: {
        // What toJson writes must be readable again without an exception; the two users are not
        // compared.
        const User u = User::fromJson(j);
        (void)User::fromJson(u.toJson());
        (void)u.displayName();
        (void)u.accountId();
        // The same value is read as a friend as well, whatever its shape. With "now" at the epoch,
        // any last-active time after 1970 lies in the future.
        const Friend f = Friend::fromJson(j);
        (void)f.displayName();
        (void)presenceStatusLabel(f.lastActiveAt, f.isOnline, QDateTime::fromMSecsSinceEpoch(0));
        break;
    }
    // The results are dropped, so only a crash or an escaping exception counts here.
    case 6:
        (void)FriendRequest::fromJson(j);
        (void)Group::fromJson(j);
        (void)GroupMember::fromJson(j);
        break;
    default:
        readers(j);
        break;
    }
    return 0;
}
