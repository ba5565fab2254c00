#include "features/conversations/conversation_preferences.h"

#include "core/utils/json_readers.h"
#include "libs/json/bounded_json.h"

namespace nalvo {

namespace {

Json decodedObject(const std::optional<QString>& text)
{
    if (!text)
        return Json::object();
    Json parsed = json::parseBounded(text->toStdString());
    return parsed.is_object() ? parsed : Json::object();
}

const Json* sectionOf(const Json& object, const QString& section)
{
    const Json* s = member(object, section.toStdString());
    return s && s->is_object() ? s : nullptr;
}

} // namespace

qint64 updateMillis(const Conversation& conversation)
{
    return conversation.updatedAt ? conversation.updatedAt->toMSecsSinceEpoch() : 0;
}

ConversationPreferences::ConversationPreferences(PreferenceStore& store, QString userId)
    : store_(store), userId_(std::move(userId))
{
}

QString ConversationPreferences::key() const
{
    return QString::fromUtf8(kKeyPrefix) + userId_;
}

Json ConversationPreferences::_read() const
{
    if (const auto text = store_.getString(key()))
        return decodedObject(text); // a broken value does not fall back to the older key
    const auto older = store_.getString(QString::fromUtf8(kOlderHiddenKeyPrefix) + userId_);
    if (!older)
        return Json::object();
    Json hidden = json::parseBounded(older->toStdString());
    if (!hidden.is_object())
        return Json::object();
    Json object = Json::object();
    object[kHidden] = std::move(hidden);
    return object;
}

QHash<QString, qint64> ConversationPreferences::times(const QString& section) const
{
    return timesIn(_read(), section);
}

QHash<QString, qint64> ConversationPreferences::timesIn(const Json& object, const QString& section)
{
    QHash<QString, qint64> out;
    const Json* s = sectionOf(object, section);
    if (!s)
        return out;
    for (const auto& [id, value] : s->items()) {
        if (const auto n = truncatedNumber(value))
            out.insert(QString::fromStdString(id), *n);
    }
    return out;
}

std::optional<bool> ConversationPreferences::flag(const QString& section, const QString& id) const
{
    const Json object = _read();
    const Json* s = sectionOf(object, section);
    const Json* v = s ? member(*s, id.toStdString()) : nullptr;
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

QHash<QString, bool> ConversationPreferences::flags(const QString& section) const
{
    return flagsIn(_read(), section);
}

QHash<QString, bool> ConversationPreferences::flagsIn(const Json& object, const QString& section)
{
    QHash<QString, bool> out;
    if (const Json* s = sectionOf(object, section)) {
        for (const auto& [id, value] : s->items()) {
            if (value.is_boolean())
                out.insert(QString::fromStdString(id), value.get<bool>());
        }
    }
    return out;
}

// Not a coroutine: the whole change happens here, and what the store hands back refers to
// nothing of this value, which may be gone before the write ends.
QCoro::Task<> ConversationPreferences::store(Json object) const
{
    return store_.setString(key(), QString::fromStdString(object.dump()));
}

QCoro::Task<> ConversationPreferences::setTime(QString section, QString id, std::optional<qint64> millis) const
{
    Json object = _read();
    const auto current = times(section);
    Json s = Json::object();
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (it.key() != id)
            s[it.key().toStdString()] = it.value();
    }
    if (millis)
        s[id.toStdString()] = *millis;
    object[section.toStdString()] = std::move(s);
    return store(std::move(object));
}

QCoro::Task<> ConversationPreferences::setFlag(QString section, QString id, std::optional<bool> value) const
{
    Json object = _read();
    const Json* old = sectionOf(object, section);
    Json s = old ? *old : Json::object();
    s.erase(id.toStdString());
    if (value)
        s[id.toStdString()] = *value;
    object[section.toStdString()] = std::move(s);
    return store(std::move(object));
}

std::vector<ConversationPtr> ConversationPreferences::apply(const std::vector<ConversationPtr>& conversations,
                                                            bool includeHidden) const
{
    return applyMarks(_read(), conversations, includeHidden);
}

std::vector<ConversationPtr> ConversationPreferences::applyMarks(const Json& object,
                                                                 const std::vector<ConversationPtr>& conversations,
                                                                 bool includeHidden)
{
    const Json* hidden = sectionOf(object, QString::fromUtf8(kHidden));
    const Json* pinned = sectionOf(object, QString::fromUtf8(kPinned));
    const Json* muted = sectionOf(object, QString::fromUtf8(kMuted));
    const Json* unread = sectionOf(object, QString::fromUtf8(kUnread));
    auto boolIn = [](const Json* s, const std::string& id) -> std::optional<bool> {
        const Json* v = s ? member(*s, id) : nullptr;
        return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
    };

    std::vector<ConversationPtr> out;
    out.reserve(conversations.size());
    for (const ConversationPtr& c : conversations) {
        const std::string id = c->id.toStdString();
        if (!includeHidden && hidden) {
            const Json* at = member(*hidden, id);
            const auto hiddenAt = at ? truncatedNumber(*at) : std::nullopt;
            if (hiddenAt && *hiddenAt >= updateMillis(*c))
                continue;
        }
        const bool isPinned = boolIn(pinned, id).value_or(c->isPinned);
        const bool isMuted = boolIn(muted, id).value_or(c->isMuted);
        const std::int64_t count = boolIn(unread, id).value_or(false) && c->unreadCount == 0 ? 1 : c->unreadCount;
        if (isPinned == c->isPinned && isMuted == c->isMuted && count == c->unreadCount) {
            out.push_back(c); // unchanged: the same object, so a list that did not change tells nobody
            continue;
        }
        out.push_back(std::make_shared<const Conversation>(
            c->copyWith({.isMuted = isMuted, .isPinned = isPinned, .unreadCount = count})));
    }
    return out;
}

} // namespace nalvo
