/*
 * Chooses the words that stand for a message and its sender in a reply, trying the best source
 * first and ending in a fixed name, and supplies the blank test that the group sender lookups
 * share.
 */
#include "features/chat/view/chat_text.h"

#include "core/utils/json_readers.h"
#include "features/auth/auth_controller.h"
#include "features/chat/message_preview.h"
#include "features/groups/groups_controller.h"
#include "libs/reactive/provider_container.h"

namespace nalvo {

std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString t = text->trimmed();
    // Text that spells out "null" counts as absent, even with spaces around it; the comparison is
    // case-sensitive.
    if (t.isEmpty() || t == QLatin1String("null"))
        return std::nullopt;
    return t;
}

QString replyDisplayName(ProviderContainer& providers, const ChatViewArgs& chat, const Message& message)
{
    if (message.isMine) {
        const AuthState auth = providers.read(authControllerProvider);
        return auth.user ? auth.user->displayName() : QStringLiteral("我");
    }
    if (!chat.isGroup)
        return chat.title;
    const auto members = providers.read(groupMembersProvider(chat.targetId));
    // Without a loaded member list, or without a named match in it, the search goes on in the raw
    // message.
    if (const auto* list = members.valuePtr()) {
        for (const GroupMember& m : *list) {
            if (m.id == message.senderId && !m.nickname.trimmed().isEmpty())
                return m.nickname;
        }
    }
    if (message.raw && message.raw->is_object()) {
        for (const char* key : {"senderName", "senderNickname", "nickname", "fromName"}) {
            const auto it = message.raw->find(key);
            if (it == message.raw->end() || it->is_null())
                continue;
            // Trimmed before the test, so a name of spaces is blank; the member nickname above is
            // returned untrimmed.
            const QString name = qTextOf(*it).trimmed();
            if (!name.isEmpty())
                return name;
            break; // a present but blank name ends the search
        }
    }
    return QStringLiteral("澜珀用户");
}

QString replyBarPreview(const Message& message)
{
    // Files bypass previewOf so that their content follows the label.
    if (message.type == MessageType::file)
        return QStringLiteral("[文件] ") + message.content;
    return previewOf(message);
}

} // namespace nalvo
