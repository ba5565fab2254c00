/*
 * Asks the user for a note in a dialog and sends a new friend request to the chat's peer.
 * _reAddFriend fills the panel with the note from reAddNoteProvider, shows it, and reads the
 * edited text back once the dialog has answered; only a true answer leads to a request. Success
 * and failure are both shown as toasts over the chat's widget, as long as that widget still
 * exists.
 */
#include "features/chat/actions/re_add_friend.h"
#include "features/chat/actions/re_add_note.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "data/api/friend_api.h"
#include "features/auth/auth_controller.h"
#include "features/chat/view/chat_view_slots.h"
#include "widgets/buttons.h"
#include "widgets/text_fields.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/character_limit.h"
#include "widgets/toast.h"
#include "widgets/dialog_host.h"
#include "libs/async/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace nalvo {

namespace {

constexpr int kWidth = 340;
constexpr int kBadge = 52;

// The person-add mark in a tinted circle.
class BadgeIcon final : public QWidget {
public:
    using QWidget::QWidget;
    // The panel's layout stretches the widget to the column's width and fixes its height to the
    // badge's, so only the horizontal position is worked out when painting.
    QSize sizeHint() const override { return {kBadge, kBadge}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Theme& t = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centred across whatever width the layout gives: at 292 px the circle starts at (292 -
        // 52) / 2 = 120.
        const QRectF box((width() - kBadge) / 2.0, 0, kBadge, kBadge);
        QColor tint = t.accent;
        tint.setAlphaF(0.14);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(box);
        // A margin of 13 px on each side leaves 52 - 26 = 26 px for the icon.
        paintIcon(p, IconKind::personAdd, box.adjusted(13, 13, -13, -13), t.accent);
    }
};

} // namespace

// Defined const at namespace scope, this would be local to its source file without the extern
// declaration in re_add_note.h, so that include has to stay. Watching the sign-in state, instead
// of reading it once, lets the note follow a change of user.
const Provider<QString> reAddNoteProvider{[](Ref ref) {
    const AuthState auth = ref.watch(authControllerProvider);
    return auth.user ? auth.user->displayName() : QString();
}};

// Every widget is a child of the panel and is deleted with it. The two buttons answer the dialog
// through accept(); the panel itself sends nothing.
ReAddFriendPanel::ReAddFriendPanel(const QString& note, QWidget* parent) : DialogPanel(parent)
{
    setObjectName(QStringLiteral("reAddFriendDialog"));
    setMaximumWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);
    auto* badge = new BadgeIcon(this);
    badge->setFixedHeight(kBadge);
    column->addWidget(badge);
    column->addSpacing(14);
    auto* title = new QLabel(QStringLiteral("重新添加好友"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    column->addWidget(title);
    column->addSpacing(8);
    auto* text = new QLabel(QStringLiteral("你与对方已不是好友，需重新发送好友申请，\n对方通过后才能继续聊天。"), this);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(themeFont(Theme::fontSmall + 1));
    text->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text);
    column->addSpacing(18);
    note_ = new QLineEdit(this);
    note_->setPlaceholderText(QStringLiteral("填写验证信息"));
    // The field has no label beside it, so assistive tools get the placeholder's wording as its
    // name.
    note_->setAccessibleName(note_->placeholderText());
    limitCharacters(note_, kReAddNoteMaxLength);
    styleDialogField(note_);
    note_->setFont(themeFont(Theme::fontBody));
    note_->setText(note);
    column->addWidget(note_);
    column->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    cancel_ = makeOutlinedButton(QStringLiteral("取消"), ButtonTone::neutral, this);
    send_ = makeFilledButton(QStringLiteral("发送申请"), ButtonTone::accent, this);
    // Equal stretch and an expanding policy make the buttons equally wide: at the full 340 px, the
    // margins leave 292, and less the 12 px gap each gets 140.
    for (QPushButton* b : {cancel_, send_}) {
        b->setMinimumHeight(36);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(b, 1);
    }
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { accept(false); });
    connect(send_, &QPushButton::clicked, this, [this] { accept(true); });
}

// The width is fixed by the design, while the height comes from the base class. Together with the
// maximum width set in the constructor this keeps the panel at no more than 340 px.
QSize ReAddFriendPanel::sizeHint() const
{
    return {kWidth, DialogPanel::sizeHint().height()};
}

void ReAddFriendPanel::paintEvent(QPaintEvent* event)
{
    DialogPanel::paintEvent(event);
}

QCoro::Task<> _reAddFriend(ChatViewHost& host)
{
    QPointer<QWidget> view = host.hostWidget();
    if (!view)
        co_return;
    ProviderContainer& providers = host.providers();
    // Copied before the dialog opens, so the request goes to the peer the prompt was opened for.
    const QString peer = host.args().targetId;
    // A QPointer, because the dialog's host owns the end of the panel's life and it may be gone
    // when the wait is over.
    QPointer<ReAddFriendPanel> panel = new ReAddFriendPanel(providers.read(reAddNoteProvider), view);
    DialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 71); // 28 % black
    const std::optional<bool> answer = co_await showDialog<bool>(view, panel, options);
    // The host deletes the panel later; its text is read while it is still there.
    const QString note = panel ? panel->noteField()->text() : QString();
    // Closing without an answer counts as cancel. The view is tested first, since providers
    // belongs to the host and is used again below.
    if (!view || !answer || !*answer)
        co_return;
    try {
        const std::shared_ptr<FriendApi> api = providers.read(friendApiProvider);
        // The note goes out as it stands in the field; an empty one is not refused here.
        co_await api->sendRequest(peer, note);
        if (view)
            detach(showAppToast(view, QStringLiteral("好友申请已发送")), "re-add friend: confirming the request");
    } catch (const ApiException& e) {
        if (view)
            detach(showAppToast(view, e.message(), ToastOptions{.refusal = true}),
                   "re-add friend: reporting a failed request");
    } catch (const std::exception& e) {
        if (view)
            detach(showAppToast(view, QString::fromUtf8(e.what()), ToastOptions{.refusal = true}),
                   "re-add friend: reporting a failed request");
    } catch (...) {
        logCaught("re-add friend: sending the request");
    }
}

} // namespace nalvo
