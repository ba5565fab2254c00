/*
 * Builds a complete compose area in a 720 by 520 window that tests can drive with typed text and
 * key presses, then read back through the messages, toasts, uploads and dialog calls that result.
 * The fixture replaces the base fixture's provider container with one whose clipboard reader and
 * attachment files are overridden by fakes, while it keeps pointers to those fakes so that tests
 * can script and inspect them. Work started by a key press goes on in coroutines, so a test
 * presses first, then runs the clock with settle() or until(), and only then checks.
 */
#pragma once

// The compose area inside a plain window, over a fake chat view host and a real chat
// controller that talks to the in-test chat backend; the clipboard and the file dialogs and
// reads are fakes.

#include "support/client_wiring.h"
#include "core/channels/fake_platform_clients.h"
#include "features/chat/compose/attachment_files.h"
#include "features/chat/compose/compose_area.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include "unit/chat/chat_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <map>

namespace nalvo::composetest {

using namespace std::chrono_literals;

// Scripted from outside: a test fills answer and contents, usually through offer(), and afterwards
// reads dialogs and reads to see what was asked for. Nothing is used up, so a second dialog
// returns the same list unless the test changes it.
class FakeAttachmentFiles final : public AttachmentFiles {
public:
    QList<PickedFile> answer; // what the next dialog returns
    std::map<QString, QByteArray> contents; // by path; a missing path fails to read
    std::vector<std::pair<QString, bool>> dialogs; // filter, multiple
    std::vector<QString> reads;

    QCoro::Task<QList<PickedFile>> pickFiles(QWidget*, QString filter, bool multiple) override
    {
        dialogs.emplace_back(filter, multiple);
        QList<PickedFile> copy = answer;
        co_return copy;
    }
    QCoro::Task<QByteArray> readFile(QString path) override
    {
        // Recorded before the lookup, so a read that fails still shows up in reads.
        reads.push_back(path);
        const auto found = contents.find(path);
        if (found == contents.end())
            throw std::runtime_error("gone");
        QByteArray copy = found->second;
        co_return copy;
    }
    // A file the dialog returns and that reads as bytes.
    void offer(const QString& name, QByteArray bytes)
    {
        const QString path = QStringLiteral("/picked/") + name;
        // The size has to be taken before the next line moves the bytes away. Offering "a.png"
        // with 10 bytes lists /picked/a.png with size 10; offering the same name again replaces
        // its bytes but adds a second entry to answer.
        answer.push_back(PickedFile{path, name, bytes.size()});
        contents[path] = std::move(bytes);
    }
};

// Every upload the client sends: file name, content type, byte count.
struct UploadRecorder final : http::Interceptor {
    struct Upload {
        QString filename;
        QString contentType;
        qsizetype size = 0;
    };
    std::vector<Upload> uploads;
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        // Only multipart bodies are recorded, one entry for each file in the form; other requests
        // leave no trace here. Every request goes on down the chain unchanged.
        if (const auto* form = std::get_if<std::shared_ptr<http::MultipartForm>>(&r.body))
            for (const auto& f : (*form)->files())
                uploads.push_back(Upload{f.filename, f.contentType, f.bytes.size()});
        co_return http::Action::next();
    }
};

struct FakeHost final : ChatViewHost {
    FakeHost(ProviderContainer& c, QWidget* w, ChatViewArgs a) : container(c), widget(w), chatArgs(std::move(a)) {}
    // Held by reference, so the container has to outlive this host.
    ProviderContainer& container;
    QWidget* widget;
    ChatViewArgs chatArgs;
    int scrolls = 0;
    int searches = 0;

    ProviderContainer& providers() override { return container; }
    QWidget* hostWidget() override { return widget; }
    const ChatViewArgs& args() const override { return chatArgs; }
    void setReplyTo(MessagePtr) override {}
    void scrollToBottom() override { ++scrolls; }
    void jumpToMessage(const QString&) override {}
    bool selecting() const override { return false; }
    std::vector<QString> selectedIds() const override { return {}; }
    void startSelection(const QString&) override {}
    void toggleSelect(const QString&) override {}
    void exitSelect() override {}
    void setSelection(std::vector<QString>) override {}
    void openHistorySearch() override { ++searches; }
    void openProfile(const QString&, const QString&, const std::optional<QString>&) override {}
};

inline QByteArray imageBytes(const char* format, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x99, 0xcc));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// A message that already counts as sent. The sender is "u2", the peer whose chat the fixture
// opens, unless mine is set, which makes it "u1". Id "5" gets the client id "c-5".
inline MessagePtr confirmedMessage(const QString& id, MessageType type, const QString& content, bool mine = false)
{
    auto m = std::make_shared<Message>();
    m->id = id;
    m->senderId = mine ? QStringLiteral("u1") : QStringLiteral("u2");
    m->isMine = mine;
    m->type = type;
    m->content = content;
    m->sendStatus = SendStatus::sent;
    m->clientMessageId = QStringLiteral("c-") + id;
    return m;
}

struct ComposeFixture : chattest::ChatFixture {
    std::shared_ptr<FakeClipboardReader> clipboard = std::make_shared<FakeClipboardReader>();
    std::shared_ptr<FakeAttachmentFiles> files = std::make_shared<FakeAttachmentFiles>();
    std::shared_ptr<UploadRecorder> recorder = std::make_shared<UploadRecorder>();
    std::unique_ptr<QWidget> window;
    std::unique_ptr<FakeHost> host;
    // Owned by window as its child widget, so it dangles once window is reset.
    ChatComposeArea* area = nullptr;

    ComposeFixture()
    {
        // The base fixture's container goes first; otherwise two containers would be alive over
        // the same prefs, clock, api and socket while the new one is built.
        c.reset();
        c = std::make_unique<ProviderContainer>(test::wiredClient(
            {prefs, &clock, api, friendApi, socket},
            {
                clipboardReaderProvider.overrideWithValue(std::shared_ptr<ClipboardReader>(clipboard)),
                attachmentFilesProvider.overrideWithValue(std::shared_ptr<AttachmentFiles>(files)),
            }));
        auto& chain = facade.client.mainClient().interceptors();
        // Lands just ahead of the last two interceptors: in a chain of five it takes index 3. The
        // chain must already hold at least two entries for end() - 2 to be valid.
        chain.insert(chain.end() - 2, recorder);
        window = std::make_unique<QWidget>();
        window->resize(720, 520);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare height and pushes the compose area to the bottom of the
        // window.
        column->addStretch(1);
        host = std::make_unique<FakeHost>(*c, window.get(),
                                          ChatViewArgs{QStringLiteral("u2"), QStringLiteral("Bob"), false, {}});
        area = new ChatComposeArea(*host, window.get());
        column->addWidget(area);
        WindowOverlay::setTimeSource(window.get(), clock);
        window->show();
        QCoreApplication::processEvents();
    }
    ~ComposeFixture() override
    {
        // The area refers to the host, so the window that owns it goes first. Left to member
        // order, the host would be destroyed before the window. The container belongs to the base
        // class and outlives both.
        window.reset();
        host.reset();
    }

    InputBar* bar() const { return area->inputBar(); }
    detail::ComposeTextEdit* box() const { return bar()->textBox(); }
    // Inserts the whole text at the cursor in one step without key events, so key handling is
    // exercised only through press().
    void type(const QString& text)
    {
        box()->setFocus();
        box()->insertPlainText(text);
    }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool autoRepeat = false)
    {
        // Return and Enter carry the text a real key press would; other keys carry none, so
        // press() can trigger shortcuts but does not type letters.
        const QString text = (key == Qt::Key_Return || key == Qt::Key_Enter) ? QStringLiteral("\r") : QString();
        QKeyEvent down(QEvent::KeyPress, key, mods, text, autoRepeat);
        QApplication::sendEvent(box(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text, autoRepeat);
        QApplication::sendEvent(box(), &up);
        QCoreApplication::processEvents();
    }
    void setSendWithEnter(bool on)
    {
        c->notifier(appSettingsProvider)->setSendWithEnter(on);
        QCoreApplication::processEvents();
    }
    std::vector<MessagePtr> messages()
    {
        // The key must match the host's chat arguments, a private chat with "u2", or this would
        // read another chat's state.
        return c->read(chatControllerProvider(ChatKey{false, QStringLiteral("u2")})).messages;
    }
    QString toastText() const
    {
        auto* t = detail::visibleToast(window.get());
        return t ? t->messageLabel()->text() : QString();
    }
    // False also when no toast is showing, so a test for an ordinary toast should check
    // toastText() as well.
    bool toastIsError() const
    {
        auto* t = detail::visibleToast(window.get());
        return t && t->isError();
    }
    // The send path and the pickers wait on worker threads and fake time alike.
    void settle(std::chrono::milliseconds total = 200ms) { runFor(total, 5ms); }
    bool until(const std::function<bool()>& pred) { return runUntil(pred); }
};

} // namespace nalvo::composetest
