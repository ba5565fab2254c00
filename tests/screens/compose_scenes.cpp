// The compose area of an open chat: empty, with text, with attachments waiting, with the reply
// bar, and with the emoji panel open (by a click, and from the keyboard with a cell focused).

#include "scene_registry.h"

#include "core/theme/theme.h"
#include "features/chat/compose/compose_area.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QAbstractButton>
#include <QVBoxLayout>

namespace nalvo::screens {
namespace {

// A page standing in for the chat view: the list area above, the compose area below.
class ChatStandIn final : public QWidget, public ChatViewHost {
public:
    // The area is created in the constructor body, after `providers_` and `args_` have been
    // initialised, so it can already call back into this object as its ChatViewHost while it is
    // being built.
    ChatStandIn(ProviderContainer& providers) : providers_(providers)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The stretch takes the spare height, which keeps the compose area at the bottom edge and
        // lets it grow upwards when a reply bar or attachments make it taller.
        column->addStretch(1);
        area = new ChatComposeArea(*this, this);
        column->addWidget(area);
    }

    ChatComposeArea* area;

    ProviderContainer& providers() override { return providers_; }
    QWidget* hostWidget() override { return this; }
    const ChatViewArgs& args() const override { return args_; }
    void setReplyTo(MessagePtr message) override { area->setReplyTo(std::move(message)); }
    void scrollToBottom() override {}
    void jumpToMessage(const QString&) override {}
    bool selecting() const override { return false; }
    std::vector<QString> selectedIds() const override { return {}; }
    void startSelection(const QString&) override {}
    void toggleSelect(const QString&) override {}
    void exitSelect() override {}
    void setSelection(std::vector<QString>) override {}
    void openHistorySearch() override {}
    void openProfile(const QString&, const QString&, const std::optional<QString>&) override {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // No widget covers the stretch above the compose area, so this fill is what the picture
        // shows there.
        p.fillRect(rect(), Theme::of(this).pageBackground);
    }

private:
    ProviderContainer& providers_;
    // "u2" is also the sender id that quoted() writes, so a quoted message comes from the other
    // side of this chat.
    ChatViewArgs args_{QStringLiteral("u2"), QStringLiteral("Bob"), false, {}};
};

// Returns the bytes of a PNG held in memory, with a gradient running from the top left corner to
// the bottom right one.
QByteArray picture(QColor from, QColor to, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    // A new QImage of a given size has undefined pixels, so the fill has to cover the whole
    // rectangle.
    p.fillRect(image.rect(), g);
    // The painter must be finished with the image before it is saved.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

void addAttachments(ChatComposeArea* area)
{
    // One wide and one tall picture, 320x200 and 120x240, put both orientations in the row of
    // waiting attachments. These are real PNGs, while the video and the document below are a few
    // placeholder bytes told apart by their file names and the two flags.
    area->_addPending(picture(QColor(0xFF0EA5E9), QColor(0xFFF59E0B), QSize(320, 200)), QStringLiteral("beach.png"));
    area->_addPending(picture(QColor(0xFF22C55E), QColor(0xFF6366F1), QSize(120, 240)), QStringLiteral("tall.png"));
    area->_addPending(QByteArray("video"), QStringLiteral("trip.mp4"), false, true);
    area->_addPending(QByteArray("pdf"), QStringLiteral("quarterly-report-final.pdf"), true, false);
}

MessagePtr quoted(MessageType type, const QString& content)
{
    auto m = std::make_shared<Message>();
    m->id = QStringLiteral("m1");
    m->senderId = QStringLiteral("u2");
    m->type = type;
    m->content = content;
    return m;
}

} // namespace

NALVO_SCENE("compose_empty", 720, 200)
{
    return new ChatStandIn(ctx.providers());
}

NALVO_SCENE("compose_text", 720, 200)
{
    auto* page = new ChatStandIn(ctx.providers());
    // The line break makes the field hold two lines, and the text mixes Chinese with an emoji.
    page->area->inputBar()->setText(QStringLiteral("今晚七点在老地方见？\n记得带上相机 📷"));
    return page;
}

NALVO_SCENE("compose_pending", 720, 260)
{
    auto* page = new ChatStandIn(ctx.providers());
    addAttachments(page->area);
    page->area->inputBar()->setText(QStringLiteral("这几张照片和视频发你"));
    return page;
}

NALVO_SCENE("compose_reply", 720, 320)
{
    auto* page = new ChatStandIn(ctx.providers());
    // The flag and the keycap are each several code points that have to be drawn as one symbol,
    // and the long sentence tests how the bar fits a quote into the width.
    page->area->setReplyTo(quoted(MessageType::text,
                                  QStringLiteral("明天上午的会议改到十点半了 🏳️‍🌈 1️⃣ "
                                                 "地点还是三楼的大会议室，记得带上季度报表和上次的纪要")));
    addAttachments(page->area);
    return page;
}

NALVO_SCENE("compose_emoji", 720, 440)
{
    auto* page = new ChatStandIn(ctx.providers());
    page->area->inputBar()->setText(QStringLiteral("好的"));
    // The panel opens from the event loop about 50 ms later, after this function has returned the
    // page. Passing the page as context drops the call if the page is destroyed first.
    QTimer::singleShot(50, page, [page] { page->area->inputBar()->_toggleEmoji(); });
    return page;
}

// Reached from the keyboard: Tab from the emoji button, then down a row and right three cells.
NALVO_SCENE("compose_emoji_keyboard", 720, 440)
{
    auto* page = new ChatStandIn(ctx.providers());
    page->area->inputBar()->setText(QStringLiteral("好的"));
    QTimer::singleShot(50, page, [page] {
        InputBar* bar = page->area->inputBar();
        // QApplication::focusWidget() reports the focus inside the active window, so the page has
        // to be active before the keys below are sent.
        QApplication::setActiveWindow(page);
        bar->toolButton(0)->setFocus(Qt::TabFocusReason);
        bar->_toggleEmoji();
        for (const int key : {Qt::Key_Tab, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // sendEvent() delivers at once, so each key has taken effect before the next is made.
            // The receiver is looked up anew for each key because Tab moves the focus away from
            // the button.
            QApplication::sendEvent(QApplication::focusWidget(), &press);
        }
    });
    return page;
}

} // namespace nalvo::screens
