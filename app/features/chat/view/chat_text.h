#pragma once

// Small text rules the parts of an open chat share: the quoted sender's name, the reply bar's
// one-line stand-in and the blank test of shown texts.

#include "data/models/message.h"
#include "features/home/shell_slots.h"

#include <QString>

#include <optional>

namespace nalvo {

class ProviderContainer;

// The trimmed text, or none when it is absent, blank or the text "null".
std::optional<QString> nonBlank(const std::optional<QString>& text);

// The name shown for the sender of a quoted message: the user's own name for their messages,
// the chat's title in a private chat, the member's nickname in a group, then the message's own
// sender fields, else "澜珀用户". Reads (does not watch) the user and the group's members.
QString replyDisplayName(ProviderContainer& providers, const ChatViewArgs& chat, const Message& message);

// The reply bar's line for the message being replied to; a file keeps its name behind the tag.
QString replyBarPreview(const Message& message);

} // namespace nalvo
