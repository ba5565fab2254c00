/*
 * Shows the bar of the selection mode and runs what its buttons ask for. SelectionActionBar knows
 * nothing of the chat: it keeps a count and three callbacks, and enables forward and delete from
 * both. makeSelectionBar supplies the callbacks, which take the selection from the host at the
 * moment of the click and hand it to the forwarding code or to the chat controller. The host is
 * held as a plain pointer, so each callback first checks that the host's widget still exists.
 */
#include "features/chat/actions/selection_bar.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/chat/actions/forwarding.h"
#include "features/chat/chat_controller.h"
#include "libs/reactive/provider_container.h"
#include "widgets/contacts_colors.h"
#include "widgets/toast.h"
#include "libs/async/detach.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QToolButton>

namespace nalvo {

namespace {

QToolButton* textButton(const QString& text, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIconSize(QSize(18, 18));
    b->setFont(themeFont(Theme::fontBody));
    b->setMinimumHeight(36);
    return b;
}

// Flips the icon left to right, once for normal and once for double density. For an edge of 18 the
// second request is for up to 36 pixels.
QIcon mirrored(const QIcon& icon, int edge)
{
    QIcon out;
    for (qreal dpr : {1.0, 2.0}) {
        QPixmap pm = icon.pixmap(QSize(edge, edge), dpr);
        QImage flipped = pm.toImage().mirrored(true, false);
        QPixmap back = QPixmap::fromImage(flipped);
        // Marks the pixmap's density again after the trip through QImage; unmarked, 36 pixels
        // would count as a larger icon instead of 18 at double density.
        back.setDevicePixelRatio(dpr);
        out.addPixmap(back);
    }
    return out;
}

// Sets three roles, so the colour does not depend on which of them a style draws the button's text
// with. Without a colour group given, setColor applies to active, inactive and disabled alike.
void setTextColour(QToolButton* b, const QColor& c)
{
    QPalette pal = b->palette();
    for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
        pal.setColor(role, c);
    b->setPalette(pal);
}

} // namespace

SelectionActionBar::SelectionActionBar(Actions actions, QWidget* parent)
    : SelectionBar(parent), actions_(std::move(actions)), count_label_(new QLabel(this)),
      forward_(textButton(QStringLiteral("转发"), this)), delete_(textButton(QStringLiteral("删除"), this)),
      cancel_(textButton(QStringLiteral("取消"), this))
{
    setObjectName(QStringLiteral("selectionBar"));
    setMinimumHeight(64);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 16, 10);
    row->setSpacing(8);
    count_label_->setFont(themeFont(Theme::fontBody));
    row->addWidget(count_label_);
    row->addStretch(1);
    row->addWidget(forward_);
    row->addWidget(delete_);
    row->addWidget(cancel_);
    // Count and callback are tested here as well as in setSelectedCount, so a click does nothing
    // when either is missing. Cancel does not depend on the count.
    connect(forward_, &QToolButton::clicked, this, [this] {
        if (count_ > 0 && actions_.onForward)
            actions_.onForward();
    });
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (count_ > 0 && actions_.onDelete)
            actions_.onDelete();
    });
    connect(cancel_, &QToolButton::clicked, this, [this] {
        if (actions_.onCancel)
            actions_.onCancel();
    });
    restyle();
    // Gives the label its first text and disables forward and delete, so it has to come after the
    // buttons exist and the callbacks are stored.
    setSelectedCount(0);
}

// A negative count is taken as 0. A button whose callback is empty stays disabled however many
// messages are selected.
void SelectionActionBar::setSelectedCount(int count)
{
    count_ = qMax(0, count);
    count_label_->setText(QStringLiteral("已选择 ") + QString::number(count_) + QStringLiteral(" 条")); // own text
    forward_->setEnabled(count_ > 0 && bool(actions_.onForward));
    delete_->setEnabled(count_ > 0 && bool(actions_.onDelete));
}

// The icons are pixmaps in fixed colours and the text colours are set by hand, so neither follows
// a theme change unless this runs again.
void SelectionActionBar::restyle()
{
    const Theme& t = Theme::of(this);
    forward_->setIcon(mirrored(themeIcon(IconKind::reply, t.text, 18), 18));
    delete_->setIcon(themeIcon(IconKind::trash, QColor::fromRgba(kDangerRed), 18));
    setTextColour(forward_, t.text);
    setTextColour(delete_, QColor::fromRgba(kDangerRed));
    setTextColour(cancel_, t.text);
}

void SelectionActionBar::changeEvent(QEvent* event)
{
    SelectionBar::changeEvent(event);
    // The theme is looked up from this widget, so a new parent can change it as well as a new
    // palette. restyle() sets the palettes of the buttons, not of the bar, and so does not bring
    // this event back.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        restyle();
}

void SelectionActionBar::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.fillRect(rect(), t.surface);
    // Drawn after the background, or the 1 px line at the top would be covered.
    p.fillRect(QRect(0, 0, width(), 1), t.border);
}

// The chat's list sets the order, not the order of choosing: picking the third message and then
// the first returns the first, then the third. Ids no longer in the list are left out.
std::vector<MessagePtr> selectedInChatOrder(ChatViewHost& host)
{
    const std::vector<QString> ids = host.selectedIds();
    const QSet<QString> chosen(ids.begin(), ids.end());
    std::vector<MessagePtr> out;
    const ChatState state = host.providers().read(chatControllerProvider(host.key()));
    for (const MessagePtr& m : state.messages)
        if (m && chosen.contains(m->id))
            out.push_back(m);
    return out;
}

QCoro::Task<> deleteSelection(ChatViewHost& host)
{
    // After the wait only this pointer is used, not host, which may be gone by then.
    QPointer<QWidget> view = host.hostWidget();
    const std::vector<QString> ids = host.selectedIds();
    // The mode ends before the request, whatever its outcome; the request works on this copy.
    host.exitSelect();
    // Tested after leaving the mode, so an empty selection still closes it but sends no request.
    if (ids.empty())
        co_return;
    try {
        auto controller = host.providers().notifier(chatControllerProvider(host.key()));
        QSet<QString> set(ids.begin(), ids.end());
        co_await controller->deleteForMe(set);
    } catch (...) {
        if (view)
            detach(showAppError(view, QStringLiteral("删除失败：") + friendlyError(std::current_exception())),
                   "selection: reporting a failed delete");
    }
}

SelectionBar* makeSelectionBar(ChatViewHost& host, QWidget* parent)
{
    ChatViewHost* h = &host;
    QPointer<QWidget> view = host.hostWidget();
    // Designated initializers must follow the order in which Actions declares its members.
    SelectionActionBar::Actions actions{
        .onCancel =
            [h, view] {
                if (view)
                    h->exitSelect();
            },
        .onDelete =
            [h, view] {
                if (view)
                    detach(deleteSelection(*h), "selection: deleting the messages");
            },
        .onForward =
            [h, view] {
                // The messages are collected before the forwarding task starts, so later changes
                // to the selection do not affect it. Unlike delete, this callback does not itself
                // leave selection mode.
                if (view)
                    detach(_forwardMessages(*h, selectedInChatOrder(*h)), "selection: forwarding the messages");
            },
    };
    return new SelectionActionBar(std::move(actions), parent);
}

} // namespace nalvo
