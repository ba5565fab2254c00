/*
 * Turns the socket service's connected/disconnected signal into a three-way link state, and paints
 * a pill from it. The controller is built through the provider, takes the socket's present state,
 * then follows its signal until disposed. The badge watches that provider and shows itself for the
 * down state alone, so unknown and up look the same to the user.
 */
#include "features/shell/link_state.h"
#include "features/shell/link_state_badge.h"

#include "core/socket/socket_service.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "providers.h"

#include <QPainter>

namespace nalvo {

namespace {

constexpr int kHeight = 24;
constexpr int kPad = 10;
constexpr int kIcon = 14;
constexpr int kGap = 6;

} // namespace

LinkStateController::LinkStateController() : Notifier<LinkState>(LinkState::unknown)
{
}

LinkStateController::~LinkStateController() = default;

std::shared_ptr<LinkStateController> LinkStateController::create(Ref ref)
{
    // A new account starts from not knowing: a link of the last one says nothing. Signed
    // out there is no link to speak of (the sign-out's own closing of it included).
    const bool signedIn = ref.watch(currentUserIdProvider).has_value();
    auto controller = std::shared_ptr<LinkStateController>(new LinkStateController);
    std::shared_ptr<SocketService> socket = signedIn ? ref.read(socketServiceProvider) : nullptr;
    if (!socket)
        return controller;
    // A link that is already up is taken over here, since the signal below reports later changes.
    // One that is not up stays unknown rather than down, so the badge does not appear while a
    // first link is being made.
    if (socket->isConnected())
        controller->setState(LinkState::up);
    controller->connections_ = std::make_unique<QObject>();
    // The connection holds this lambda; a shared_ptr captured in it would keep the controller
    // alive as long as the connection lasts.
    std::weak_ptr<LinkStateController> weak = controller;
    QObject::connect(socket.get(), &SocketService::connectionState, controller->connections_.get(),
                     [weak](bool connected) {
                         if (auto me = weak.lock(); me && me->mounted())
                             me->setState(connected ? LinkState::up : LinkState::down);
                     });
    return controller;
}

void LinkStateController::dispose()
{
    // Destroying the context object disconnects the lambda from the socket, which may outlive this
    // controller.
    connections_.reset();
}

const NotifierProvider<LinkStateController> linkStateProvider{[](Ref ref) { return LinkStateController::create(ref); }};

// --- LinkStateBadge -------------------------------------------------------------------------

LinkStateBadge::LinkStateBadge(ProviderContainer& providers, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("linkState"));
    setAccessibleName(downText());
    setFont(themeFont(Theme::fontSmall));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hidden before the watch, so the pill also stays hidden if watching throws.
    hide();
    try {
        providers.watch(this, linkStateProvider, [this](const LinkState& s) { setVisible(s == LinkState::down); });
    } catch (...) {
        // A container without the socket service (tools): nothing to tell.
    }
}

QString LinkStateBadge::downText()
{
    return QStringLiteral("连接已断开，正在重新连接…");
}

QSize LinkStateBadge::sizeHint() const
{
    // Everything but the text takes 10 + 14 + 6 + 10 = 40 pixels; the Fixed policy makes layouts
    // keep to this size.
    return {kPad + kIcon + kGap + fontMetrics().horizontalAdvance(downText()) + kPad, kHeight};
}

void LinkStateBadge::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme.error;
    fill.setAlphaF(theme.isDark ? 0.22 : 0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // Half the height as radius gives fully round ends: 12 at a height of 24.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    paintIcon(p, IconKind::sync, QRectF(kPad, (height() - kIcon) / 2.0, kIcon, kIcon), theme.error);
    p.setPen(theme.error);
    p.setFont(font());
    const qreal left = kPad + kIcon + kGap;
    p.drawText(QRectF(left, 0, width() - left, height()), Qt::AlignVCenter | Qt::AlignLeft, downText());
}

} // namespace nalvo
