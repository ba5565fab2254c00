/*
 * Merges, orders and searches lists of shared, immutable messages for the chat controller. The two
 * merges, of a server page and of a single message, build a new list and leave the held one alone;
 * both end in the same sort, which takes its time keys from a per-thread cache. The other
 * functions read ids and server sequences from a list to find where to page from, how far a page
 * reaches, what to let go of and which messages count as read. A sequence of 0 means unknown
 * throughout, so comparisons by sequence first test that it is above 0.
 */
#include "features/chat/chat_controller.h"

#include "core/utils/json_readers.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace nalvo {

namespace chatrules {

namespace {

// Epoch milliseconds of a message's creation time. Turning a local date-time into epoch time
// costs microseconds (a time-zone lookup each time), which made a sort of a few thousand
// messages take milliseconds; messages are immutable, so each one's key is kept until the
// message is gone (a weak pointer tells a reused address from the message it was taken for).
qint64 computedKey(const Message& m)
{
    return m.createdAt ? m.createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Entries are keyed by address and hold weak pointers, so caching a key does not keep its message
// alive.
struct KeyCache {
    struct Entry {
        std::weak_ptr<const Message> message;
        qint64 key;
    };
    std::unordered_map<const Message*, Entry> entries;
    std::size_t pruneAt = 4096;

    qint64 keyOf(const MessagePtr& m)
    {
        auto it = entries.find(m.get());
        // Neither pointer ordering before the other means both share one owner, so the entry was
        // made for this very message and not for an earlier one at the same address.
        if (it != entries.end() && !it->second.message.owner_before(m) && !m.owner_before(it->second.message)
            && !it->second.message.expired())
            return it->second.key;
        const qint64 key = computedKey(*m);
        entries.insert_or_assign(m.get(), Entry{m, key});
        // Dropping expired entries walks the whole map, so the next walk waits until the survivors
        // have doubled, and for at least 4096 entries: 3000 survivors set the limit to 6000, 1000
        // leave it at 4096.
        if (entries.size() >= pruneAt) {
            std::erase_if(entries, [](const auto& e) { return e.second.message.expired(); });
            pruneAt = std::max<std::size_t>(4096, entries.size() * 2);
        }
        return key;
    }
};

} // namespace

qint64 creationKey(const MessagePtr& m)
{
    thread_local KeyCache cache;
    return cache.keyOf(m);
}

namespace {

bool isOptimisticId(const QString& id)
{
    return id.startsWith(QLatin1String("temp_"));
}

// Flags only ever turn on here: a page that still says unread cannot undo a read mark already
// held. When the incoming message already carries both flags, the same object is returned, which
// also keeps its cached time key usable.
MessagePtr withFlagsOf(const MessagePtr& incoming, const Message& replaced)
{
    const bool read = incoming->isRead || replaced.isRead;
    const bool revoked = incoming->isRevoked || replaced.isRevoked;
    if (read == incoming->isRead && revoked == incoming->isRevoked)
        return incoming;
    return std::make_shared<const Message>(incoming->copyWith({.isRead = read, .isRevoked = revoked}));
}

} // namespace

void sortByCreation(std::vector<MessagePtr>& messages)
{
    // (time, sequence, position) keys are all distinct, so a plain sort of them is stable; the scratch
    // buffer is kept, as large merges run one after another.
    // The service's times have whole seconds only, and it lists a page newest first: within
    // one second its sequence tells the sending order (none, 0, for a message not yet sent).
    thread_local std::vector<std::tuple<qint64, std::int64_t, std::size_t>> keys;
    keys.clear();
    keys.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Json* value = messages[i]->raw ? member(*messages[i]->raw, "serverSequence") : nullptr;
        const std::int64_t sequence = value ? parseInteger(textOf(*value)).value_or(0) : 0;
        // The position comes last to settle full ties. Two messages of the same second listed with
        // sequences 12, 11 come out as 11, 12; two without a sequence keep their list order.
        keys.emplace_back(creationKey(messages[i]), sequence, i);
    }
    // A list already in order is left untouched, without allocating a second one.
    if (std::is_sorted(keys.begin(), keys.end()))
        return;
    std::sort(keys.begin(), keys.end());
    std::vector<MessagePtr> sorted;
    sorted.reserve(messages.size());
    for (const auto& [key, sequence, index] : keys)
        sorted.push_back(std::move(messages[index]));
    messages = std::move(sorted);
}

std::vector<MessagePtr> applyServerBatch(const std::vector<MessagePtr>& held, const std::vector<MessagePtr>& batch)
{
    // Empty client ids are left out, or one in the page would discard every optimistic message
    // whose client id is empty too.
    QSet<QString> confirmed;
    for (const auto& m : batch) {
        if (m->clientMessageId && !m->clientMessageId->isEmpty())
            confirmed.insert(*m->clientMessageId);
    }

    // An insertion-ordered map from id to message: the values in order, an index by id.
    std::vector<MessagePtr> values;
    values.reserve(held.size() + batch.size());
    // Holds positions in values, which stay right only while that list grows at its end; the final
    // sort makes them stale.
    QHash<QString, std::size_t> index;
    index.reserve(qsizetype(held.size() + batch.size()));
    for (const auto& m : held) {
        if (!confirmed.isEmpty() && isOptimisticId(m->id) && m->clientMessageId
            && confirmed.contains(*m->clientMessageId))
            continue;
        if (const auto it = index.constFind(m->id); it != index.constEnd()) {
            values[*it] = m; // a map keeps one entry per id: the later one, in the first place
            continue;
        }
        index.insert(m->id, values.size());
        values.push_back(m);
    }
    for (const auto& m : batch) {
        // An id repeated within the page lands here as well, so the later copy wins and the flags
        // of both are kept.
        if (const auto it = index.constFind(m->id); it != index.constEnd()) {
            values[*it] = withFlagsOf(m, *values[*it]);
            continue;
        }
        index.insert(m->id, values.size());
        values.push_back(m);
    }
    sortByCreation(values);
    return values;
}

std::vector<MessagePtr> upsert(const std::vector<MessagePtr>& held, const MessagePtr& message)
{
    std::vector<MessagePtr> out = held;
    auto found = out.end();
    // The client id is tried first because a stored message has a different id from its optimistic
    // copy, and matching by id alone would show both.
    if (message->clientMessageId && !message->clientMessageId->isEmpty()) {
        found = std::find_if(out.begin(), out.end(),
                             [&](const MessagePtr& m) { return m->clientMessageId == message->clientMessageId; });
    }
    if (found == out.end() && !isOptimisticId(message->id))
        found = std::find_if(out.begin(), out.end(), [&](const MessagePtr& m) { return m->id == message->id; });
    if (found == out.end())
        out.push_back(message);
    else
        *found = withFlagsOf(message, **found);
    sortByCreation(out);
    return out;
}

std::optional<QString> oldestRealId(const std::vector<MessagePtr>& messages)
{
    std::optional<QString> fallback;
    std::optional<QString> best;
    std::int64_t bestSequence = 0;
    for (const auto& m : messages) {
        if (m->id.isEmpty() || isOptimisticId(m->id))
            continue;
        if (!fallback)
            fallback = m->id;
        const Json* value = m->raw ? member(*m->raw, "serverSequence") : nullptr;
        const std::int64_t sequence = value ? parseInteger(textOf(*value)).value_or(0) : 0;
        // The list is ordered by time, so the smallest sequence need not come first: sequences 0,
        // 40, 35 give the message with 35, while all zeros give the first one.
        if (sequence > 0 && (!best || sequence < bestSequence)) {
            best = m->id;
            bestSequence = sequence;
        }
    }
    return best ? best : fallback;
}

bool hasMoreAfterPage(bool grew, std::optional<bool> serverFlag, std::size_t pageSize)
{
    // A page that added nothing ends the paging even if the server claims more, since the anchor
    // would not move and the same page would be asked for again.
    if (!grew)
        return false;
    return serverFlag.value_or(pageSize >= std::size_t(kPageSize));
}

std::int64_t serverSequence(const Message& message)
{
    const Json* value = message.raw ? member(*message.raw, "serverSequence") : nullptr;
    return value ? parseInteger(textOf(*value)).value_or(0) : 0;
}

std::optional<HistoryMark> newestRealMark(const std::vector<MessagePtr>& messages)
{
    std::optional<HistoryMark> last;
    std::optional<HistoryMark> best;
    for (const auto& m : messages) {
        if (m->id.isEmpty() || isOptimisticId(m->id))
            continue;
        const std::int64_t sequence = serverSequence(*m);
        // Follows the list order as a fallback, while best follows the sequence: for 5, 9, 0 the
        // result is the message with 9.
        last = HistoryMark{m->id, sequence};
        if (sequence > 0 && (!best || sequence > best->sequence))
            best = last;
    }
    return best ? best : last;
}

bool reaches(const std::vector<MessagePtr>& page, const HistoryMark& mark)
{
    return std::any_of(page.begin(), page.end(), [&](const MessagePtr& m) {
        if (m->id == mark.id)
            return true;
        const std::int64_t sequence = serverSequence(*m);
        // Accepting lower sequences lets paging stop even if the marked message is no longer in
        // the history: with a mark at 50, a page holding 49 is enough.
        return mark.sequence > 0 && sequence > 0 && sequence <= mark.sequence;
    });
}

std::vector<MessagePtr> dropOlderThan(const std::vector<MessagePtr>& held, const QString& oldestKept)
{
    const auto kept = std::find_if(held.begin(), held.end(), [&](const MessagePtr& m) { return m->id == oldestKept; });
    if (kept == held.end())
        return held;
    const std::int64_t keptSequence = serverSequence(**kept);
    const qint64 keptTime = creationKey(*kept);
    std::vector<MessagePtr> out;
    out.reserve(held.size());
    for (const auto& m : held) {
        if (!isOptimisticId(m->id) && !m->id.isEmpty()) {
            const std::int64_t sequence = serverSequence(*m);
            // Sequences decide when both messages have one, otherwise the creation times do. With
            // 40 kept, 39 goes and 41 stays whatever its time; a message without a sequence stays
            // if its time equals the kept one's.
            const bool older = keptSequence > 0 && sequence > 0 ? sequence < keptSequence : creationKey(m) < keptTime;
            if (older)
                continue;
        }
        out.push_back(m);
    }
    return out;
}

std::int64_t ownReadThrough(const std::vector<MessagePtr>& messages)
{
    std::int64_t through = 0;
    for (const auto& m : messages) {
        if (m->isMine && m->isRead)
            through = std::max(through, serverSequence(*m));
    }
    return through;
}

void markOwnReadThrough(std::vector<MessagePtr>& messages, std::int64_t through)
{
    if (through <= 0)
        return;
    for (auto& m : messages) {
        if (!m->isMine || m->isRead)
            continue;
        const std::int64_t sequence = serverSequence(*m);
        // Messages are immutable, so a marked copy takes the place in this list and other holders
        // of the old pointer see no change. With through at 40, 38 is marked, while 41 and a
        // message without a sequence are not.
        if (sequence > 0 && sequence <= through)
            m = std::make_shared<const Message>(m->copyWith({.isRead = true}));
    }
}

} // namespace chatrules

bool messageBelongsToChat(const Message& message, bool isGroupMessage, bool isGroup, const QString& targetId)
{
    if (isGroupMessage != isGroup)
        return false;
    const bool toTarget = message.receiverId && *message.receiverId == targetId;
    // A group message belongs by its receiver alone. In a chat of two either direction counts:
    // sent to the peer, or sent by the peer, whose id is then the sender's.
    return isGroup ? toTarget : toTarget || message.senderId == targetId;
}

} // namespace nalvo
