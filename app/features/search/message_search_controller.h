#pragma once

// Searches the text of the messages the client already holds, across every chat whose
// controller exists (opened since sign-in or pre-loaded by the shell), for the shell's search
// field. Asks the server nothing, creates no chat controller, and runs 250 ms after the last
// change of the query.

#include "data/models/conversation.h"
#include "data/models/message.h"
#include "libs/async/time_source.h"
#include "libs/reactive/providers.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

struct MsgSearchHit {
    ConversationPtr conversation;
    MessagePtr message;
    QString preview;
    std::optional<QString> senderName;
};

struct MsgSearchState {
    bool searching = false;
    std::vector<MsgSearchHit> hits;
};

// The sender's display name in a message's map: the "sender" map's "nickname", else its
// "name", when not empty.
std::optional<QString> _senderNameFromJson(const Json& raw);

// The preview of a hit: a placeholder for images, voice messages, videos and files; the
// content for everything else (a sticker's too).
QString searchPreviewOf(const Message& message);

class MessageSearchController final : public Notifier<MsgSearchState> {
public:
    static constexpr std::chrono::milliseconds kDebounce{250};

    explicit MessageSearchController(Ref ref);
    ~MessageSearchController() override;

    void setQuery(const QString& query);
    void _run(const QString& query);

private:
    void dispose() override;

    Ref ref_;
    std::unique_ptr<Timer> pending_;
};

extern const NotifierProvider<MessageSearchController> messageSearchProvider;

} // namespace nalvo
