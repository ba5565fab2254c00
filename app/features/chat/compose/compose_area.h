#pragma once

// The open chat's compose area: the reply bar above the compose bar, and everything that
// belongs to writing one message: the text, the message being replied to and the attachments
// waiting to be sent, the pickers, the clipboard paste, dropped files and the send path.

#include "widgets/accessibility.h"
#include "features/chat/compose/attachment_files.h"
#include "features/chat/compose/compose_rules.h"
#include "features/chat/compose/input_bar.h"
#include "features/chat/view/chat_view_slots.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QToolButton;

namespace nalvo {

namespace detail {

// The bar over the compose box while a reply is being written: "正在回复" and one line of the
// quoted message, with a button that cancels the reply.
class ReplyPreviewBar final : public QWidget, public AccessibleSource {
public:
    static constexpr int kHeight = 52;
    QAccessibleInterface* makeAccessible() override;

    ReplyPreviewBar(std::function<void()> onCancel, QWidget* parent);

    void setMessage(const Message& message);
    const QString& previewText() const { return preview_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString preview_;
    QToolButton* close_;
};

} // namespace detail

class ChatComposeArea final : public ComposeArea {
public:
    ChatComposeArea(ChatViewHost& host, QWidget* parent);

    void setReplyTo(MessagePtr message) override;
    void addDroppedFiles(const QList<QUrl>& urls) override;
    void focusInput() override;

    InputBar* inputBar() const { return bar_; }
    detail::ReplyPreviewBar* replyBar() const { return replyBar_; }
    const std::vector<PendingMedia>& pendingMedia() const { return pendingMedia_; }
    MessagePtr replyTo() const { return replyTo_; }

    // The send path and the ways attachments arrive; the buttons start them without waiting.
    QCoro::Task<> _send();
    QCoro::Task<bool> _pasteImageFromClipboard();
    QCoro::Task<> _pickImage();
    QCoro::Task<> _pickVideo();
    QCoro::Task<> _pickFile();
    QCoro::Task<std::optional<QByteArray>> _readPickedFile(PickedFile file);
    // path: where the bytes were read from (a resend reads a file or video again from there).
    void _addPending(QByteArray bytes, QString name, bool isFile = false, bool isVideo = false, QString path = {});

private:
    QCoro::Task<> sendNow();
    QCoro::Task<> addFilesByKind(QList<PickedFile> files);
    void removePending(int index);
    void pendingChanged();
    void fitHeight();
    void showTooLarge();

    ChatViewHost& host_;
    detail::ReplyPreviewBar* replyBar_;
    InputBar* bar_;
    MessagePtr replyTo_;
    std::vector<PendingMedia> pendingMedia_;
};

} // namespace nalvo
