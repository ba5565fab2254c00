#pragma once

// Forwarding a list of messages: each eligible one is sent in turn through the given action;
// a cancelled failure (the account changed) stops the rest.

#include "data/models/message.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace nalvo {

struct ForwardBatchResult {
    std::vector<MessagePtr> forwarded; // sent, in the order given
    std::vector<MessagePtr> failed; // not sent, in the order given
    std::exception_ptr firstError; // the first failure met, refusals included
};

// Not recalled, a server id that is neither temporary nor the client id, and sent.
bool isForwardable(const Message& message);

// The type a copy is sent with: the media kinds keep theirs, everything else goes as text.
QString forwardWireType(MessageType type);

// The media a copy is sent with. A message that names its attachment (history pages and pushes
// carry "attachmentId") is sent with a reference to that same attachment, which the service
// attaches to the copy for every member of the target chat; its download address would expire
// and is no attachment. Anything else keeps its media address as received (a sticker's).
std::optional<QString> forwardMediaReference(const Message& message);

inline constexpr const char* kNotForwardableText = "这条消息目前不能转发";

// send forwards one message and fails by throwing.
QCoro::Task<ForwardBatchResult> forwardMessageBatch(std::vector<MessagePtr> messages,
                                                    std::function<QCoro::Task<>(MessagePtr)> send);

} // namespace nalvo
