/*
 * Sends messages one after another through a coroutine the caller supplies and sorts them into
 * forwarded and failed, keeping the given order in both. Refusals and thrown errors take the same
 * path, so the batch itself goes on after an ordinary failure and stops early on a cancelled one.
 * The small functions before it decide what may be forwarded and how a copy's type and media are
 * written.
 */
#include "features/chat/actions/forward_batch.h"

#include "core/network/api_exception.h"
#include "core/utils/json_readers.h"

namespace nalvo {

bool isForwardable(const Message& message)
{
    return !message.isRevoked && message.canReply();
}

QString forwardWireType(MessageType type)
{
    switch (type) {
    case MessageType::image:
        return QStringLiteral("image");
    case MessageType::sticker:
        return QStringLiteral("sticker");
    case MessageType::voice:
        return QStringLiteral("voice");
    case MessageType::video:
        return QStringLiteral("video");
    case MessageType::file:
        return QStringLiteral("file");
    default:
        return QStringLiteral("text");
    }
}

std::optional<QString> forwardMediaReference(const Message& message)
{
    QString kind;
    switch (message.type) {
    case MessageType::image:
    // A sticker shares the image kind here although its wire type stays "sticker".
    case MessageType::sticker:
        kind = QStringLiteral("image");
        break;
    case MessageType::video:
        kind = QStringLiteral("video");
        break;
    case MessageType::voice:
        kind = QStringLiteral("audio");
        break;
    case MessageType::file:
        kind = QStringLiteral("file");
        break;
    default:
        return message.mediaUrl;
    }
    // With no raw data or no usable id the media address is used instead. An image whose
    // attachmentId is 42 gives "nalvo-attachment:image:42".
    const std::optional<QString> attachment =
        message.raw ? cleanText(field(*message.raw, "attachmentId")) : std::nullopt;
    if (!attachment)
        return message.mediaUrl;
    return QStringLiteral("nalvo-attachment:") + kind + QLatin1Char(':') + *attachment;
}

QCoro::Task<ForwardBatchResult> forwardMessageBatch(std::vector<MessagePtr> messages,
                                                    std::function<QCoro::Task<>(MessagePtr)> send)
{
    ForwardBatchResult result;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const MessagePtr message = messages[i];
        std::exception_ptr error;
        if (!message || !isForwardable(*message)) {
            // Wrapped as an exception so that a refusal counts for firstError just as a failed
            // send does.
            error = std::make_exception_ptr(ApiException(QString::fromUtf8(kNotForwardableText)));
        } else {
            try {
                co_await send(message);
                result.forwarded.push_back(message);
                continue;
            } catch (...) {
                error = std::current_exception();
            }
        }
        result.failed.push_back(message);
        if (!result.firstError)
            result.firstError = error;
        bool cancelled = false;
        try {
            // Rethrowing is how the stored error's type is found again; a refusal passes through
            // here too.
            std::rethrow_exception(error);
        } catch (const ApiException& e) {
            cancelled = e.cancelled();
        } catch (...) {
            // Any other failure is not a cancellation.
        }
        if (cancelled) {
            // The untried rest counts as failed: if the third of five is cancelled after two
            // sends, two are forwarded and three failed.
            for (std::size_t j = i + 1; j < messages.size(); ++j)
                result.failed.push_back(messages[j]);
            break;
        }
    }
    co_return result;
}

} // namespace nalvo
