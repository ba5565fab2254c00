/*
 * Finds messages by a case-insensitive substring and publishes the hits newest first. A query
 * moves through two states: setQuery publishes "searching" with no hits and arms a single timer,
 * then _run publishes the final list with the flag cleared. _run starts from the conversation
 * list, so a chat missing from it is not searched even if its controller exists. The two free
 * functions supply each hit's sender name and preview.
 */
#include "features/search/message_search_controller.h"

#include "core/utils/json_readers.h"
#include "features/chat/chat_controller.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"

#include <algorithm>

namespace nalvo {

std::optional<QString> _senderNameFromJson(const Json& raw)
{
    const Json* sender = member(raw, "sender");
    if (!sender || !sender->is_object())
        return std::nullopt;
    // An empty nickname counts as absent: a nickname of "" with the name "Li" gives "Li".
    for (const char* key : {"nickname", "name"}) {
        if (const Json* v = present(*sender, key)) {
            const QString text = qTextOf(*v);
            if (!text.isEmpty())
                return text;
        }
    }
    return std::nullopt;
}

QString searchPreviewOf(const Message& message)
{
    switch (message.type) {
    case MessageType::image:
        return QStringLiteral("[图片]");
    case MessageType::voice:
        return QStringLiteral("[语音]");
    case MessageType::video:
        return QStringLiteral("[视频]");
    case MessageType::file:
        return QStringLiteral("[文件]");
    default:
        return message.content;
    }
}

MessageSearchController::MessageSearchController(Ref ref)
    : Notifier<MsgSearchState>(MsgSearchState{}), ref_(std::move(ref))
{
}

MessageSearchController::~MessageSearchController() = default;

void MessageSearchController::dispose()
{
    pending_.reset();
}

void MessageSearchController::setQuery(const QString& query)
{
    const QString trimmed = query.trimmed();
    // Dropped before any early return, so that clearing the field also cancels a run still
    // waiting; otherwise its old hits would replace the empty state.
    pending_.reset();
    if (!mounted())
        return;
    if (trimmed.isEmpty()) {
        setState(MsgSearchState{});
        return;
    }
    setState(MsgSearchState{true, {}});
    std::weak_ptr<NotifierBase> weak = weak_from_this();
    pending_ = ref_.read(serviceSettingsProvider).clock().singleShot(kDebounce, [this, weak, trimmed] {
        // The callback holds this as a raw pointer, so the weak pointer must be asked first,
        // before any member is touched.
        if (weak.expired())
            return;
        try {
            _run(trimmed);
        } catch (...) {
            // Without this a failed run would leave the state at "searching" until the next query.
            setState(MsgSearchState{});
        }
    });
}

void MessageSearchController::_run(const QString& query)
{
    if (!mounted())
        return;
    const QString needle = query.toLower();
    ProviderContainer& c = ref_.container();
    std::vector<MsgSearchHit> hits;
    if (c.exists(conversationsProvider)) {
        const auto list = c.read(conversationsProvider);
        if (const ConversationList* conversations = list.dataPtr()) {
            for (const ConversationPtr& conversation : *conversations) {
                const auto chat = chatControllerProvider(ChatKey{conversation->isGroup, conversation->targetId});
                if (!c.exists(chat))
                    continue; // asking creates nothing
                const auto held = c.notifier(chat)->sharedState();
                // Newest first, so that messages of one second (the service's times have whole
                // seconds) keep the chat's own order, newest first, through the stable sort.
                for (auto it = held->messages.rbegin(); it != held->messages.rend(); ++it) {
                    const MessagePtr& m = *it;
                    // The match is on the content, not on the preview: an image is found by what
                    // its content holds, yet listed under its placeholder.
                    if (m->isRevoked || !m->content.toLower().contains(needle))
                        continue;
                    hits.push_back(MsgSearchHit{conversation, m, searchPreviewOf(*m),
                                                m->raw ? _senderNameFromJson(*m->raw) : std::nullopt});
                }
            }
        }
    }
    // Descending by creation key. Hits with equal keys keep the order of collection: keys 7, 9, 7
    // become 9, first 7, second 7.
    std::stable_sort(hits.begin(), hits.end(), [](const MsgSearchHit& a, const MsgSearchHit& b) {
        return chatrules::creationKey(a.message) > chatrules::creationKey(b.message);
    });
    setState(MsgSearchState{false, std::move(hits)});
}

const NotifierProvider<MessageSearchController> messageSearchProvider{
    [](Ref ref) { return std::make_shared<MessageSearchController>(ref); }};

} // namespace nalvo
