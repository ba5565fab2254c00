#include "features/chat/chat_controller.h"

#include "core/utils/json_readers.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace nalvo {

namespace chatrules {

namespace {

qint64 creationKey(const MessagePtr& m)
{
    return m->createdAt ? m->createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

bool isOptimisticId(const QString& id)
{
    return id.startsWith(QLatin1String("temp_"));
}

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
    // Keys are taken once: a local date-time converts to epoch time at every comparison.
    std::vector<std::pair<qint64, std::size_t>> keys;
    keys.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i)
        keys.emplace_back(creationKey(messages[i]), i);
    const auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (std::is_sorted(keys.begin(), keys.end(), byTime))
        return;
    std::stable_sort(keys.begin(), keys.end(), byTime);
    std::vector<MessagePtr> sorted;
    sorted.reserve(messages.size());
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(messages[index]));
    messages = std::move(sorted);
}

std::vector<MessagePtr> applyServerBatch(const std::vector<MessagePtr>& held, const std::vector<MessagePtr>& batch)
{
    QSet<QString> confirmed;
    for (const auto& m : batch) {
        if (m->clientMessageId && !m->clientMessageId->isEmpty())
            confirmed.insert(*m->clientMessageId);
    }

    // An insertion-ordered map from id to message: the values in order, an index by id.
    std::vector<MessagePtr> values;
    values.reserve(held.size() + batch.size());
    QHash<QString, std::size_t> index;
    index.reserve(qsizetype(held.size() + batch.size()));
    for (const auto& m : held) {
        if (!confirmed.isEmpty() && isOptimisticId(m->id) && m->clientMessageId && confirmed.contains(*m->clientMessageId))
            continue;
        if (const auto it = index.constFind(m->id); it != index.constEnd()) {
            values[*it] = m;  // a map keeps one entry per id: the later one, in the first place
            continue;
        }
        index.insert(m->id, values.size());
        values.push_back(m);
    }
    for (const auto& m : batch) {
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
        if (sequence > 0 && (!best || sequence < bestSequence)) {
            best = m->id;
            bestSequence = sequence;
        }
    }
    return best ? best : fallback;
}

bool hasMoreAfterPage(bool grew, std::optional<bool> serverFlag, std::size_t pageSize)
{
    if (!grew)
        return false;
    return serverFlag.value_or(pageSize >= std::size_t(kPageSize));
}

} // namespace chatrules

bool messageBelongsToChat(const Message& message, bool isGroupMessage, bool isGroup, const QString& targetId)
{
    if (isGroupMessage != isGroup)
        return false;
    const bool toTarget = message.receiverId && *message.receiverId == targetId;
    return isGroup ? toTarget : toTarget || message.senderId == targetId;
}

} // namespace nalvo
