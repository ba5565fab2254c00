#include "features/home/shell_rules.h"

#include "core/utils/official_accounts.h"

#include <iterator>
#include <unordered_map>

namespace nalvo::home_detail {

QString countBadgeText(std::int64_t count)
{
    if (count <= 0)
        return {};
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

QString conversationName(const Conversation& c)
{
    return c.title ? *c.title : c.targetId;
}

bool rowIsOfficial(const Conversation& c, const QSet<QString>& officialIds)
{
    if (c.isGroup)
        return false;
    if (isOfficialAccount(c.tesmarId, c.targetId))
        return true;
    return officialIds.contains(c.targetId);
}

namespace {

ConvMenuItem _convMenuItem(ConvMenuAction action, IconKind icon, QString label, bool danger = false)
{
    return ConvMenuItem{action, icon, std::move(label), danger};
}

} // namespace

QString convMenuActionName(ConvMenuAction action)
{
    switch (action) {
    case ConvMenuAction::pin:
        return QStringLiteral("pin");
    case ConvMenuAction::unread:
        return QStringLiteral("unread");
    case ConvMenuAction::mute:
        return QStringLiteral("mute");
    case ConvMenuAction::remark:
        return QStringLiteral("remark");
    case ConvMenuAction::remove:
        return QStringLiteral("delete");
    }
    return {};
}

std::optional<ConvMenuAction> convMenuActionNamed(const QString& name)
{
    static_assert(std::size(kConvMenuActions) == std::size_t(ConvMenuAction::remove) + 1, "an action missing");
    for (const ConvMenuAction a : kConvMenuActions)
        if (convMenuActionName(a) == name)
            return a;
    return std::nullopt;
}

std::vector<ConvMenuItem> conversationMenuItems(const Conversation& c)
{
    std::vector<ConvMenuItem> items;
    items.push_back(_convMenuItem(ConvMenuAction::pin, c.isPinned ? IconKind::pin : IconKind::pinFilled,
                                  c.isPinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶")));
    items.push_back(_convMenuItem(ConvMenuAction::unread, IconKind::markUnread,
                                  c.unreadCount < 1 ? QStringLiteral("标为未读") : QStringLiteral("标为已读")));
    items.push_back(_convMenuItem(ConvMenuAction::mute, c.isMuted ? IconKind::bell : IconKind::bellOff,
                                  c.isMuted ? QStringLiteral("取消免打扰") : QStringLiteral("消息免打扰")));
    if (!c.isGroup)
        items.push_back(_convMenuItem(ConvMenuAction::remark, IconKind::editNote, QStringLiteral("设置备注")));
    items.push_back(ConvMenuItem{});
    items.push_back(_convMenuItem(ConvMenuAction::remove, IconKind::trash, QStringLiteral("删除该聊天"), true));
    return items;
}

std::optional<std::pair<int, int>> highlightRange(const QString& text, const QString& query)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        return std::nullopt;
    // Lower-casing is done per code point, so each displayed code point maps to its lowered
    // form; a match is mapped back only when it starts and ends on code point boundaries.
    QString lowered;
    std::vector<int> origin; // lowered index -> displayed index
    origin.reserve(std::size_t(text.size()) + 1);
    const auto cps = text.toUcs4();
    int at = 0;
    for (char32_t cp : cps) {
        const QString one = QString::fromUcs4(&cp, 1);
        const QString low = one.toLower();
        for (int k = 0; k < low.size(); ++k)
            origin.push_back(k == 0 ? at : -1);
        lowered += low;
        at += int(one.size());
    }
    origin.push_back(at);
    const int found = lowered.indexOf(q.toLower());
    if (found < 0)
        return std::nullopt;
    const int end = found + int(q.toLower().size());
    const int start = origin[std::size_t(found)];
    const int stop = origin[std::size_t(end)];
    if (start < 0 || stop < 0 || stop <= start || stop > text.size())
        return std::nullopt;
    return std::make_pair(start, stop - start);
}

QString _hitLine(const MsgSearchHit& hit)
{
    if (hit.message && hit.message->isMine)
        return QStringLiteral("我：") + hit.preview;
    if (hit.conversation && hit.conversation->isGroup && hit.senderName && !hit.senderName->isEmpty())
        return *hit.senderName + QStringLiteral("：") + hit.preview;
    return hit.preview;
}

namespace {

bool containsLower(const std::optional<QString>& field, const QString& q)
{
    return field && field->toLower().contains(q);
}

// An insertion-ordered map: a key put again keeps its place.
class OrderedResults {
public:
    void put(const ChatKey& key, ConversationPtr c)
    {
        if (auto it = index_.find(key); it != index_.end()) {
            items_[std::size_t(it->second)] = std::move(c);
            return;
        }
        index_.emplace(key, int(items_.size()));
        items_.push_back(std::move(c));
    }
    std::vector<ConversationPtr> take() { return std::move(items_); }

private:
    std::unordered_map<ChatKey, int> index_;
    std::vector<ConversationPtr> items_;
};

} // namespace

std::vector<ConversationPtr> contactResults(const QString& query, const std::vector<ConversationPtr>& conversations,
                                            const std::vector<FriendPtr>& friends, const std::vector<GroupPtr>& groups)
{
    const QString q = query.toLower();
    std::unordered_map<ChatKey, ConversationPtr> listed;
    for (const auto& c : conversations)
        if (c)
            listed.emplace(ChatKey{c->isGroup, c->targetId}, c);

    OrderedResults results;
    for (const auto& c : conversations)
        if (c && conversationName(*c).toLower().contains(q))
            results.put(ChatKey{c->isGroup, c->targetId}, c);

    for (const auto& f : friends) {
        if (!f || f->id.isEmpty())
            continue;
        const bool match = f->displayName().toLower().contains(q) || containsLower(f->nickname, q)
            || containsLower(f->username, q) || containsLower(f->tesmarId, q);
        if (!match)
            continue;
        const ChatKey key{false, f->id};
        Conversation entry;
        if (auto it = listed.find(key); it != listed.end()) {
            entry = *it->second;
            entry.title = f->displayName();
            if (f->avatar && !f->avatar->isEmpty())
                entry.avatar = f->avatar;
        } else {
            entry.id = QStringLiteral("private_") + f->id;
            entry.targetId = f->id;
            entry.title = f->displayName();
            entry.avatar = f->avatar;
            entry.tesmarId = f->tesmarId;
            entry.ipCity = f->ipCity;
            entry.isOnline = f->isOnline;
            entry.lastActiveAt = f->lastActiveAt;
            entry.hideIp = f->hideIp;
        }
        results.put(key, std::make_shared<const Conversation>(std::move(entry)));
    }

    for (const auto& g : groups) {
        if (!g || g->id.isEmpty() || !g->name.toLower().contains(q))
            continue;
        const ChatKey key{true, g->id};
        Conversation entry;
        if (auto it = listed.find(key); it != listed.end()) {
            entry = *it->second;
            entry.title = g->name;
            if (g->avatar && !g->avatar->isEmpty())
                entry.avatar = g->avatar;
        } else {
            entry.id = QStringLiteral("group_") + g->id;
            entry.targetId = g->id;
            entry.title = g->name;
            entry.avatar = g->avatar;
            entry.isGroup = true;
        }
        results.put(key, std::make_shared<const Conversation>(std::move(entry)));
    }
    return results.take();
}

std::optional<OverlayBadge> overlayForUnread(std::int64_t total)
{
    if (total <= 0)
        return std::nullopt;
    const QString tooltip = QStringLiteral("有 %1 条未读消息").arg(total);
    if (total <= 9)
        return OverlayBadge{QStringLiteral("assets/icons/badge_%1.ico").arg(total), tooltip, total};
    return OverlayBadge{QStringLiteral("assets/icons/badge_more.ico"), tooltip, total};
}

std::vector<ChatKey> preloadKeys(const std::vector<ConversationPtr>& conversations)
{
    std::vector<ChatKey> keys;
    for (const auto& c : conversations) {
        if (keys.size() == 8)
            break;
        if (c)
            keys.push_back(ChatKey{c->isGroup, c->targetId});
    }
    return keys;
}

std::int64_t unreadTotal(const std::vector<ConversationPtr>& conversations)
{
    std::int64_t sum = 0;
    for (const auto& c : conversations)
        if (c)
            sum += c->unreadCount;
    return sum;
}

} // namespace nalvo::home_detail
