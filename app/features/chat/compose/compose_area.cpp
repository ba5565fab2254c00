/*
 * Gathers the text, the quoted message and the attachments, and hands them to the chat controller.
 * Pickers, drops and the clipboard all end in _addPending, which checks the size and extends
 * pendingMedia_; pendingChanged then copies that list to the input bar and refits the height.
 * Sending first takes copies, then clears the widgets, then passes on the attachments and last the
 * text. The area can be destroyed while a coroutine waits, so code that touches it after a wait
 * tests a QPointer first.
 */
#include "features/chat/compose/compose_area.h"

#include "core/channels/platform_clients.h"
#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/image_normalize.h"
#include "features/chat/chat_controller.h"
#include "features/chat/compose/compose_icons.h"
#include "features/chat/message_preview.h"
#include "features/chat/view/chat_text.h"
#include "providers.h"
#include "widgets/buttons.h"
#include "widgets/focus_ring.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "widgets/shaped_line.h"
#include "libs/async/detach.h"

#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {

namespace {

// The number is written out and not derived from kMaxAttachmentBytes, so the two have to be
// changed together.
QString tooLargeText()
{
    return QStringLiteral("文件不能超过 200MB");
}

// The close button of the reply bar.
class CloseIcon final : public QToolButton {
public:
    explicit CloseIcon(QWidget* parent) : QToolButton(parent)
    {
        setFixedSize(28, 28);
        // Tab reaches it after the text (the keyboard's way out of a reply, with Escape).
        setFocusPolicy(Qt::TabFocus);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        pressOnReturn(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Theme& t = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.border);
            p.drawEllipse(QRectF(rect()));
        }
        // The 16-pixel icon has a margin of 6 on both sides, which fills the 28-pixel button.
        paintIcon(p, IconKind::close, QRectF(6, 6, 16, 16), t.mutedText);
        paintFocusRingIfShown(p, this, width() / 2.0);
    }
};

} // namespace

namespace detail {

// The bar to assistive tools: a group named "正在回复", described by the quoted text as it
// shows it (plain, one line), its one child the button that cancels.
class ReplyBarAccessible final : public QAccessibleWidget {
public:
    explicit ReplyBarAccessible(ReplyPreviewBar* bar) : QAccessibleWidget(bar, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("正在回复");
        // The cast holds because the constructor takes only a ReplyPreviewBar. The text is read
        // from the bar at each query, so nothing here has to be updated when the message changes.
        if (t == QAccessible::Description)
            return outsideText(static_cast<const ReplyPreviewBar*>(widget())->previewText(), Lines::one);
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* ReplyPreviewBar::makeAccessible()
{
    return new ReplyBarAccessible(this);
}

ReplyPreviewBar::ReplyPreviewBar(std::function<void()> onCancel, QWidget* parent) : QWidget(parent)
{
    ensureAccessibility();
    setFixedHeight(kHeight);
    close_ = new CloseIcon(this);
    close_->setToolTip(QStringLiteral("取消回复"));
    close_->setAccessibleName(QStringLiteral("取消回复"));
    // The callback moves into the connection's lambda and lives as long as the connection; an
    // empty one makes the button do nothing.
    connect(close_, &QToolButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel)
            onCancel();
    });
}

void ReplyPreviewBar::setMessage(const Message& message)
{
    // The message as it was when chosen: a later recall does not change the bar.
    preview_ = replyBarPreview(message);
    setOutsideToolTip(this, preview_, Lines::kept); // a message body keeps its lines
    update();
    // Sent after preview_ is set, because a reader that reacts to the event asks for the
    // description, which is built from preview_.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void ReplyPreviewBar::resizeEvent(QResizeEvent*)
{
    // The button is centred vertically: with a bar of 52 and a button of 28 that leaves 12 above
    // and below, the same as the gap on the right.
    close_->move(width() - 12 - close_->width(), (height() - close_->height()) / 2);
}

void ReplyPreviewBar::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), t.surfaceAlt);
    p.fillRect(QRect(0, 0, width(), 1), t.border);
    p.fillRect(QRect(12, 10, 3, height() - 20), t.accent);
    paintComposeIcon(p, ComposeIcon::quote, QRectF(22, (height() - 18) / 2.0, 18, 18), t.accent);
    const int left = 48;
    // The text column ends 8 pixels before the button, so it depends on resizeEvent having placed
    // it. In a bar 400 wide the button starts at 360, right is 352 and the text gets 304 pixels.
    const int right = close_->x() - 8;
    QFont label = themeFont(Theme::fontSmall);
    p.setFont(label);
    p.setPen(t.mutedText);
    p.drawText(QRect(left, 8, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("正在回复"));
    QFont line = themeFont(13);
    p.setFont(line);
    p.setPen(t.text);
    // One line: breaks in the quoted text are shown as blanks.
    QString shown = preview_;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Shaped as the bubbles and the list shape it: an emoji sequence (a flag made of a flag and a
    // rainbow, a keycap) in the emoji font as one picture, not its parts in the text font.
    const ShapedLine quoted(shown, line, right - left);
    const int lineHeight = QFontMetrics(line).height();
    // Centres the line in an 18-pixel band that starts at 26, just under the label. A line height
    // of 16 puts its top at 27; a font taller than 18 gives a negative offset and stays centred.
    quoted.draw(p, QPointF(left, 26 + (18 - lineHeight) / 2.0));
}

} // namespace detail

// The order matters: the callbacks of the bars and of the settings watch use members of this area,
// and fitHeight reads the height of bar_, so it comes last. Cancelling a reply goes through
// setReplyTo(nullptr), the same path as any other change of the reply.
ChatComposeArea::ChatComposeArea(ChatViewHost& host, QWidget* parent) : ComposeArea(parent), host_(host)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    replyBar_ = new detail::ReplyPreviewBar([this] { setReplyTo(nullptr); }, this);
    replyBar_->hide();
    column->addWidget(replyBar_);

    // The coroutines are detached because the input bar does not wait for them; the text beside
    // each names the task. The result of the paste is dropped here.
    InputBarActions actions{
        .onSend = [this] { detach(_send(), "compose: sending"); },
        .onSendWithEnterChanged =
            [this](bool value) { host_.providers().notifier(appSettingsProvider)->setSendWithEnter(value); },
        .onPickImage = [this] { detach(_pickImage(), "compose: picking a picture"); },
        .onPickVideo = [this] { detach(_pickVideo(), "compose: picking a video"); },
        .onPickFile = [this] { detach(_pickFile(), "compose: picking a file"); },
        .onOpenSearch = [this] { host_.openHistorySearch(); },
        .onPaste = [this] { detach(_pasteImageFromClipboard(), "compose: pasting a picture"); },
        .onRemovePending = [this](int index) { removePending(index); },
        .onFilesDropped = [this](const QList<QUrl>& urls) { addDroppedFiles(urls); },
    };
    bar_ = new InputBar(std::move(actions), this);
    column->addWidget(bar_);
    // A change of the setting made in the bar goes to the settings notifier and comes back to the
    // bar through this watch, so the bar also follows changes made elsewhere.
    host_.providers().watch(this, appSettingsProvider,
                            [this](const AppSettings& settings) { bar_->setSendWithEnter(settings.sendWithEnter()); });
    fitHeight();
}

// The reply bar counts by replyTo_ and not by its visibility, so replyTo_ must be up to date
// before this is called. An input bar of 120 gives 172 with a reply and 120 without.
void ChatComposeArea::fitHeight()
{
    setFixedHeight(bar_->height() + (replyTo_ ? detail::ReplyPreviewBar::kHeight : 0));
}

// A null message ends the reply. The bar gets its text before it is shown, and the focus moves to
// the text only when a reply starts, not when one is cancelled.
void ChatComposeArea::setReplyTo(MessagePtr message)
{
    replyTo_ = std::move(message);
    if (replyTo_)
        replyBar_->setMessage(*replyTo_);
    replyBar_->setVisible(bool(replyTo_));
    fitHeight();
    if (replyTo_)
        focusInput();
}

void ChatComposeArea::focusInput()
{
    bar_->focusText();
}

// Has to follow every change of pendingMedia_, or the input bar would show an old list. The list
// goes to the bar first because fitHeight then reads the height the bar has with it.
void ChatComposeArea::pendingChanged()
{
    bar_->setPending(pendingMedia_);
    fitHeight();
}

void ChatComposeArea::removePending(int index)
{
    // An index outside the list is ignored: with two attachments only 0 and 1 remove something.
    if (index < 0 || std::size_t(index) >= pendingMedia_.size())
        return;
    pendingMedia_.erase(pendingMedia_.begin() + index);
    pendingChanged();
}

void ChatComposeArea::showTooLarge()
{
    detach(showAppToast(this, tooLargeText(), {.isError = true}), "compose: reporting a file too large");
}

// With both flags false the bytes count as a picture, which is what a paste relies on. The limit
// is tested here on the bytes themselves, since a file may have grown after its size was listed
// and a paste has no listed size. Exactly kMaxAttachmentBytes is still accepted.
void ChatComposeArea::_addPending(QByteArray bytes, QString name, bool isFile, bool isVideo, QString path)
{
    if (bytes.isEmpty()) {
        // An empty file is not sent, and the user is told so rather than left wondering.
        detach(showAppError(this, QStringLiteral("不能发送空文件")), "compose: reporting an empty file");
        return;
    }
    if (bytes.size() > kMaxAttachmentBytes) {
        showTooLarge();
        return;
    }
    pendingMedia_.push_back(PendingMedia{std::move(bytes), std::move(name), isVideo, isFile, std::move(path)});
    pendingChanged();
}

// No value means that the user has already been told or the area is gone, so callers just skip the
// file. An empty file does return a value, and _addPending then reports it.
QCoro::Task<std::optional<QByteArray>> ChatComposeArea::_readPickedFile(PickedFile file)
{
    std::optional<QByteArray> none;
    // Tested before reading, so that a huge file is not loaded only to be refused. A file that has
    // vanished is listed with size 0, gets past this and fails in the read.
    if (file.size > kMaxAttachmentBytes) {
        showTooLarge();
        co_return none;
    }
    QPointer self(this);
    std::shared_ptr<AttachmentFiles> files = host_.providers().read(attachmentFilesProvider);
    bool failed = false;
    QByteArray bytes;
    try {
        bytes = co_await files->readFile(file.path);
    } catch (...) {
        // The failure is only noted here; the message is shown after the test of self, because it
        // needs a living widget.
        failed = true;
    }
    if (!self)
        co_return none;
    if (failed) {
        detach(showAppToast(this, QStringLiteral("文件读取失败，请检查文件是否仍然存在"), {.isError = true}),
               "compose: reporting an unreadable file");
        co_return none;
    }
    co_return std::optional<QByteArray>(bytes);
}

// The list is taken by value so that it lives in the coroutine across the waits. Files are read
// one after another, which keeps their order, and one that cannot be read does not stop the rest.
QCoro::Task<> ChatComposeArea::addFilesByKind(QList<PickedFile> files)
{
    QPointer self(this);
    for (const PickedFile& file : files) {
        const std::optional<QByteArray> bytes = co_await _readPickedFile(file);
        if (!self)
            co_return;
        if (!bytes)
            continue;
        const AttachmentKind kind = attachmentKindOf(file.name);
        _addPending(QByteArray(bytes->constData(), bytes->size()), file.name, kind == AttachmentKind::file,
                    kind == AttachmentKind::video, file.path);
    }
}

// Several pictures may be chosen. They are added as pictures whatever their names say; sendNow
// later finds out whether they can be decoded.
QCoro::Task<> ChatComposeArea::_pickImage()
{
    QPointer self(this);
    try {
        std::shared_ptr<AttachmentFiles> files = host_.providers().read(attachmentFilesProvider);
        const QString filter = imageDialogFilter();
        const QList<PickedFile> chosen = co_await files->pickFiles(this, filter, true);
        // Back from the picker, the keyboard is where one sends (Enter sends what was picked).
        if (self)
            focusInput();
        for (const PickedFile& file : chosen) {
            if (!self)
                co_return;
            const std::optional<QByteArray> bytes = co_await _readPickedFile(file);
            if (!self)
                co_return;
            if (bytes)
                _addPending(QByteArray(bytes->constData(), bytes->size()), file.name, false, false, file.path);
        }
    } catch (const std::exception& e) {
        qWarning("image picker failed: %s", e.what());
    }
}

// Takes one file and marks it as a video without looking at its name.
QCoro::Task<> ChatComposeArea::_pickVideo()
{
    QPointer self(this);
    try {
        std::shared_ptr<AttachmentFiles> files = host_.providers().read(attachmentFilesProvider);
        const QString filter = videoDialogFilter();
        const QList<PickedFile> chosen = co_await files->pickFiles(this, filter, false);
        // Back from the picker, the keyboard is where one sends (Enter sends what was picked).
        if (self)
            focusInput();
        if (!self || chosen.isEmpty())
            co_return;
        const PickedFile file = chosen.front();
        const std::optional<QByteArray> bytes = co_await _readPickedFile(file);
        if (self && bytes)
            _addPending(QByteArray(bytes->constData(), bytes->size()), file.name, false, true, file.path);
    } catch (const std::exception& e) {
        qWarning("video picker failed: %s", e.what());
    }
}

// Goes through addFilesByKind, so a picture or video chosen with the general picker is added as
// its own kind and not as a plain file.
QCoro::Task<> ChatComposeArea::_pickFile()
{
    QPointer self(this);
    try {
        std::shared_ptr<AttachmentFiles> files = host_.providers().read(attachmentFilesProvider);
        const QString filter = anyFileDialogFilter();
        QList<PickedFile> chosen = co_await files->pickFiles(this, filter, false);
        // Back from the picker, the keyboard is where one sends (Enter sends what was picked).
        if (self)
            focusInput();
        if (!self || chosen.isEmpty())
            co_return;
        chosen = chosen.mid(0, 1);
        co_await addFilesByKind(chosen);
    } catch (const std::exception& e) {
        qWarning("file picker failed: %s", e.what());
    }
}

// Only local files are taken; a dragged web link is left out, and a drop without any local file
// does nothing.
void ChatComposeArea::addDroppedFiles(const QList<QUrl>& urls)
{
    QList<PickedFile> files;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            files.push_back(pickedFileAt(url.toLocalFile()));
    if (files.isEmpty())
        return;
    // The lambda captures nothing and gets its data as parameters, which are copied into the
    // coroutine. Captures would belong to the temporary lambda object and be gone when the
    // coroutine resumes after a wait.
    detach(
        [](QPointer<ChatComposeArea> self, QList<PickedFile> dropped) -> QCoro::Task<> {
            try {
                if (self)
                    co_await self->addFilesByKind(dropped);
            } catch (const std::exception& e) {
                qWarning("dropped files failed: %s", e.what());
            }
        }(QPointer(this), files),
        "compose: adding dropped files");
}

// True means that a picture was handed to _addPending, which may still turn it down for its size.
// False covers no reader, no picture, a closed area and a failed read.
QCoro::Task<bool> ChatComposeArea::_pasteImageFromClipboard()
{
    QPointer self(this);
    try {
        std::shared_ptr<ClipboardReader> reader = host_.providers().read(clipboardReaderProvider);
        if (!reader)
            co_return false;
        const std::optional<QByteArray> image = co_await reader->readImage();
        if (!self || !image || image->isEmpty())
            co_return false;
        const qint64 now = host_.providers().read(serviceSettingsProvider).clock().nowMs();
        // The clock makes the name: at 1234 it is paste_1234.png. No path is given, as there is no
        // file to read again.
        _addPending(*image, QStringLiteral("paste_") + QString::number(now) + QStringLiteral(".png"));
        co_return true;
    } catch (...) {
        // A clipboard that cannot be read is no reason to interrupt the user.
        co_return false;
    }
}

QCoro::Task<> ChatComposeArea::_send()
{
    // Started without waiting by the button and the key: nothing may escape it.
    try {
        co_await sendNow();
    } catch (const std::exception& e) {
        qWarning("send failed: %s", e.what());
    } catch (...) {
        qWarning("send failed");
    }
}

// Everything up to the first wait runs in one go: copy, check, clear. After that the work uses the
// local copies and the controller, so it can go on when the area has been closed; only messages to
// the user and scrolling need the area.
QCoro::Task<> ChatComposeArea::sendNow()
{
    const QString text = bar_->text();
    const std::vector<PendingMedia> media = pendingMedia_;
    // Trimming serves only this test. Blanks alone do not count as a text, but a text with blanks
    // around it is sent as typed.
    const bool hasText = !text.trimmed().isEmpty();
    if (!hasText && media.empty())
        co_return;
    // Stands before the clearing below, so a refused reply leaves the text and the attachments
    // where they are.
    if (replyTo_ && !replyTo_->canReply()) {
        detach(showAppError(this, QStringLiteral("原消息尚未发送成功，请稍后回复")),
               "compose: reporting an unsent original");
        co_return;
    }
    // Cleared before the first wait, so a second press of Enter during a slow send does not send
    // the same text again.
    bar_->setText(QString());

    std::optional<QString> replyId;
    std::optional<QString> replyContent;
    std::optional<QString> replySender;
    // The reply's details are taken now because replyTo_ is reset just below.
    if (replyTo_) {
        replyId = replyTo_->id;
        replySender = replyDisplayName(host_.providers(), host_.args(), *replyTo_);
        replyContent = previewOf(*replyTo_);
    }
    if (replyTo_ || !media.empty()) {
        // Must be null before pendingChanged, whose fitHeight would otherwise keep room for the
        // hidden reply bar.
        replyTo_ = nullptr;
        replyBar_->hide();
        pendingMedia_.clear();
        pendingChanged();
    }

    QPointer self(this);
    // Fetched once, before any wait, because host_ must not be reached through an area that has
    // gone.
    std::shared_ptr<ChatController> controller;
    try {
        controller = host_.providers().notifier(chatControllerProvider(host_.key()));
    } catch (const std::exception& e) {
        detach(showAppError(this, QStringLiteral("发送失败：") + friendlyError(e)), "compose: reporting a failed send");
        co_return;
    }

    // One attachment at a time, so that the messages appear in the order they were added;
    // with a text, only the text carries the reply.
    for (const PendingMedia& m : media) {
        // The try lies inside the loop, so one failing attachment is reported and the following
        // ones, and the text, are still sent.
        try {
            QByteArray bytes = m.bytes;
            QString name = m.name;
            bool isFile = m.isFile;
            std::optional<QString> content;
            if (!m.isVideo && !m.isFile) {
                const PreparedImage prepared = co_await normalizeImageForSend(bytes, name);
                // A width or height of 0 marks a picture that could not be prepared. Otherwise the
                // bytes and name are replaced first, so that the description gives the size of
                // what is really sent.
                if (prepared.width > 0 && prepared.height > 0) {
                    bytes = prepared.bytes;
                    name = prepared.name;
                    content = imageDescriptionJson(bytes.size(), prepared.width, prepared.height, name);
                } else {
                    // A picture no receiver can show (a format this client does not read, as a
                    // phone's HEIC photo) would be a broken box on both sides: it goes as the
                    // file it is, under its own name, and the user is told why.
                    isFile = true;
                    if (self)
                        detach(showAppToast(self, QStringLiteral("无法识别这张图片的格式，已作为文件发送")),
                               "compose: telling a picture goes as a file");
                }
            }
            // Worked out only now, since the preparation above may have changed the name or turned
            // the picture into a file.
            const QString mime = mimeFor(name, isFile, m.isVideo);
            // A file or video is read again from its file for a resend; a picture sends what it was
            // made into, which only its bytes hold.
            std::optional<QString> source;
            if ((isFile || m.isVideo) && !m.path.isEmpty())
                source = m.path;
            // Without a text, each attachment carries the reply: two pictures sent alone both
            // refer to the quoted message.
            controller->sendMedia(bytes, content, name, isFile, m.isVideo, mime, hasText ? std::nullopt : replyId,
                                  source);
        } catch (const std::exception& e) {
            if (self)
                detach(showAppError(self, QStringLiteral("发送失败：") + friendlyError(e)),
                       "compose: reporting a failed send");
        } catch (...) {
            if (self)
                detach(showAppError(self, QStringLiteral("发送失败：") + QString::fromUtf8(kDefaultFailureText)),
                       "compose: reporting a failed send");
        }
    }

    // Comes after the loop, so the text is handed over behind the attachments, also when some of
    // them failed.
    if (hasText) {
        try {
            controller->send(text, replyId, replyContent, replySender);
        } catch (const std::exception& e) {
            if (self)
                detach(showAppError(self, QStringLiteral("发送失败：") + friendlyError(e)),
                       "compose: reporting a failed send");
        }
    }
    if (self)
        self->host_.scrollToBottom();
}

// The factory lets the chat view create the area through the ComposeArea interface; the area
// belongs to the parent widget it is given.
const Provider<ComposeAreaFactory> composeAreaFactoryProvider{[](Ref) {
    return ComposeAreaFactory(
        [](ChatViewHost& host, QWidget* parent) -> ComposeArea* { return new ChatComposeArea(host, parent); });
}};

} // namespace nalvo
