#pragma once

#include "data/models/message.h"

#include <QString>

#include <optional>
#include <vector>

namespace nalvo {

// What the chat screen renders from. Immutable; every change is a new value.
struct ChatState {
    std::vector<MessagePtr> messages; // by creation time, oldest first
    bool loading = true; // the first history load is running
    std::optional<QString> error; // the last failed first load, recall or clear
    bool loadingMore = false; // a user-triggered older page is being fetched
    bool hasMore = true; // the server may hold older messages
    // The link dropped, or the newest page could not be read, and no reload has caught up
    // since: newer messages may be missing.
    bool behind = false;
    // The last try to read the newest page failed (the service is unreachable or failing).
    bool newestUnread = false;

    struct Changes {
        std::optional<std::vector<MessagePtr>> messages;
        std::optional<bool> loading;
        std::optional<bool> loadingMore;
        std::optional<bool> hasMore;
        std::optional<QString> error;
        std::optional<bool> behind;
        std::optional<bool> newestUnread;
    };
    // Keeps every field left out except error, which is the one given or none: any change
    // made without an error clears a shown error.
    ChatState copyWith(Changes changes) const
    {
        return ChatState{changes.messages ? std::move(*changes.messages) : messages,
                         changes.loading.value_or(loading),
                         std::move(changes.error),
                         changes.loadingMore.value_or(loadingMore),
                         changes.hasMore.value_or(hasMore),
                         changes.behind.value_or(behind),
                         changes.newestUnread.value_or(newestUnread)};
    }
};

} // namespace nalvo
