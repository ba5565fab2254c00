/*
 * Shows a peer's place and status in two pills fed from one card. The card comes first from what
 * the client already holds, then from fetches started on construction, on a change of user, when
 * the link returns and every 60 seconds. A fetch carries the user id and a generation number, and
 * its answer lands only if both still match. Link drops are counted too, so an answer asked for
 * before a drop updates the card but leaves the status stale. refreshView() turns the card, the
 * stale mark and the theme into text, colours and icons.
 */
#include "widgets/peer_status_badges.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/time_format.h"
#include "providers.h"
#include "widgets/flow_layout.h"
#include "widgets/outside_text.h"
#include "widgets/widget_sources.h"
#include "libs/async/detach.h"

#include <QDateTime>
#include <QPainter>
#include <QPointer>

namespace nalvo {

namespace {

constexpr int kPadH = 8;
constexpr int kIcon = 18;
constexpr int kGap = 6;
constexpr int kHeight = 28;
const QString kUnknown = QStringLiteral("未知");

QColor amber()
{
    return QColor(0xFFD97706);
}
QColor green()
{
    return QColor(0xFF16A34A);
}
QColor grey()
{
    return QColor(0xFF6B7280);
}

// In a dark theme the pill's colours are lightened.
QColor forTheme(QColor c, bool dark)
{
    return dark ? c.lighter(150) : c;
}
QColor tintOf(QColor c, bool dark)
{
    c.setAlphaF(dark ? 0.20 : 0.10);
    return c;
}

// The icon in its small round frame.
class BadgeIconFrame final : public QWidget {
public:
    BadgeIconFrame(std::optional<IconKind> icon, QColor color, QWidget* parent = nullptr)
        : QWidget(parent), icon_(icon), color_(color)
    {
        setFixedSize(kIcon, kIcon);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = color_;
        ring.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(ring);
        p.drawEllipse(QRectF(rect()));
        // The 12-pixel icon sits 3 pixels in from each side of the 18-pixel frame; without an
        // icon, a dot of radius 4 takes its place.
        if (icon_)
            paintIcon(p, *icon_, QRectF(3, 3, kIcon - 6, kIcon - 6), color_);
        else {
            p.setBrush(color_);
            p.drawEllipse(QRectF(rect()).center(), 4, 4);
        }
    }

private:
    std::optional<IconKind> icon_;
    QColor color_;
};

QFont labelFont()
{
    return themeFont(Theme::fontSmall);
}
QFont valueFont()
{
    return themeFont(Theme::fontSmall, QFont::Bold);
}

} // namespace

const Provider<PeerCardSource> peerCardSourceProvider{[](Ref ref) {
    auto api = ref.read(friendApiProvider);
    return PeerCardSource{
        [api](QString id) { return api->detail(std::move(id)); },
        [api](QString id) { return api->publicProfile(std::move(id)); },
    };
}};

// --- OnlineDot ------------------------------------------------------------------------------

OnlineDot::OnlineDot(QColor green, QWidget* parent) : QWidget(parent), green_(green)
{
    setFixedSize(kIcon, kIcon);
    setAttribute(Qt::WA_TranslucentBackground);
}

void OnlineDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ring = green_;
    ring.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(QRectF(rect()));
    p.setBrush(green_);
    p.drawEllipse(QRectF(rect()).center(), 4.5, 4.5);
}

// --- StatusBadge ----------------------------------------------------------------------------

StatusBadge::StatusBadge(QWidget* icon, const QString& label, QWidget* parent)
    : QWidget(parent), icon_(nullptr), label_(label)
{
    // Maximum lets a layout shrink the pill below its size hint, where the value is elided, but
    // not stretch it beyond.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setIcon(icon);
}

// Takes ownership of the icon and deletes the previous one. Passing the current icon again must
// return early, or it would be deleted and then used.
void StatusBadge::setIcon(QWidget* icon)
{
    if (icon_ == icon)
        return;
    delete icon_;
    icon_ = icon;
    if (icon_) {
        icon_->setParent(this);
        // No layout manages the icon, so it is placed by hand, (28 - 18) / 2 = 5 pixels down.
        // show() is needed because a child given to an already visible parent stays hidden.
        icon_->move(kPadH, (kHeight - kIcon) / 2);
        icon_->show();
    }
}

void StatusBadge::setValue(const QString& value)
{
    if (value_ == value)
        return;
    value_ = value;
    // A pill reads as what it shows: its label and value.
    setAccessibleName(value_.isEmpty() ? QString() : label_ + QStringLiteral("：") + value_);
    updateGeometry();
    update();
}

void StatusBadge::setColors(QColor foreground, QColor background)
{
    foreground_ = foreground;
    background_ = background;
    update();
}

QSize StatusBadge::sizeHint() const
{
    const int label = QFontMetrics(labelFont()).horizontalAdvance(label_);
    const int value = QFontMetrics(valueFont()).horizontalAdvance(value_);
    // With a label 60 wide and a value 40 wide this gives 8 + 18 + 6 + 60 + 6 + 40 + 8 + 2 = 148.
    // valueRect() then starts at 98 and is 42 wide, two more than the measured value.
    return {kPadH + kIcon + kGap + label + kGap + value + kPadH + 2, kHeight};
}

QSize StatusBadge::minimumSizeHint() const
{
    const int label = QFontMetrics(labelFont()).horizontalAdvance(label_);
    const int dots = QFontMetrics(valueFont()).horizontalAdvance(QStringLiteral("…"));
    // Room for the whole label and an ellipsis: only the value gives way when space is short.
    return {kPadH + kIcon + kGap + label + kGap + dots + kPadH, kHeight};
}

QRectF StatusBadge::valueRect() const
{
    const int label = QFontMetrics(labelFont()).horizontalAdvance(label_);
    const qreal left = kPadH + kIcon + kGap + label + kGap;
    // A pill narrower than its fixed parts would give a negative width, so it stops at zero.
    return QRectF(left, 0, qMax<qreal>(0, width() - left - kPadH), height());
}

QString StatusBadge::shownValue() const
{
    return elidedOneLine(QFontMetrics(valueFont()), value_, int(valueRect().width()));
}

void StatusBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    p.setPen(foreground_);
    p.setFont(labelFont());
    const qreal labelLeft = kPadH + kIcon + kGap;
    p.drawText(QRectF(labelLeft, 0, width() - labelLeft, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
    p.setFont(valueFont());
    p.drawText(valueRect(), Qt::AlignVCenter | Qt::AlignLeft, shownValue());
}

// --- PeerStatusBadges -----------------------------------------------------------------------

PeerStatusBadges::PeerStatusBadges(ProviderContainer& providers, QString userId, Qt::Alignment alignment,
                                   QWidget* parent)
    : QWidget(parent), providers_(providers), time_(&TimeSource::system()), userId_(std::move(userId))
{
    try {
        time_ = &providers_.read(serviceSettingsProvider).clock();
    } catch (...) {
        // A container without service settings (tools, tests): the system clock.
    }
    flow_ = new FlowLayout(this, 8, 6);
    flow_->setAlignment(alignment);
    location_ = new StatusBadge(nullptr, QStringLiteral("当前所在地"), this);
    status_ = new StatusBadge(nullptr, QStringLiteral("当前状态"), this);
    flow_->addWidget(location_);
    flow_->addWidget(status_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    takeCachedCard();
    try {
        // Read once here so that a link already down at construction marks the status stale from
        // the start.
        presenceStale_ = providers_.read(peerLinkStateProvider) == LinkState::down;
        providers_.watch(this, peerLinkStateProvider, [this](const LinkState& link) {
            if (link == LinkState::down) {
                // Counted even when the status is already stale: a fetch begun after the first
                // drop sees 1, a second drop makes it 2, and its answer then no longer clears the
                // mark.
                ++linkDrops_;
                if (!presenceStale_) {
                    presenceStale_ = true;
                    refreshView();
                }
            } else if (link == LinkState::up && presenceStale_) {
                // What changed while nothing could tell us; a fetch still open began before.
                inFlight_.reset();
                // Raises the generation, so the answer of the fetch still open is dropped.
                fetch();
            }
        });
    } catch (...) {
        // A container without the realtime link (tools, tests): the card alone tells.
    }
    refreshView();
    fetch();
    // A tick does nothing while inFlight_ still names the shown user.
    refresh_ = time_->every(std::chrono::seconds(60), [this] { fetch(); });
}

PeerStatusBadges::~PeerStatusBadges() = default;

int PeerStatusBadges::heightForWidth(int width) const
{
    return flow_->heightForWidth(width);
}

void PeerStatusBadges::setUserId(QString userId)
{
    if (userId == userId_)
        return;
    // presenceStale_ is kept across the change, as it depends on the link and not on the user.
    userId_ = std::move(userId);
    card_.reset();
    takeCachedCard();
    refreshView();
    fetch();
}

void PeerStatusBadges::setAlignment(Qt::Alignment alignment)
{
    flow_->setAlignment(alignment);
    flow_->invalidate();
}

// Fills card_ from the selected one-to-one conversation if that is with this user, else from the
// known peers. With no match card_ stays empty and both pills read as unknown.
void PeerStatusBadges::takeCachedCard()
{
    card_.reset();
    ConversationPtr selected;
    try {
        selected = providers_.read(selectedConversationProvider);
    } catch (...) {
        // No selection to read: no cached card is taken.
    }
    if (selected && !selected->isGroup && selected->targetId == userId_) {
        // A conversation with no city, no last activity and no online flag tells nothing about
        // presence, so the known peers are searched instead.
        const bool presence = (selected->ipCity && !selected->ipCity->trimmed().isEmpty())
            || selected->lastActiveAt.has_value() || selected->isOnline;
        if (presence) {
            Friend f;
            f.id = selected->targetId;
            f.nickname = selected->title;
            f.avatar = selected->avatar;
            f.ipCity = selected->ipCity;
            f.isOnline = selected->isOnline;
            f.lastActiveAt = selected->lastActiveAt;
            f.hideIp = selected->hideIp;
            // These three flags do not affect the pills, which read only the city, hideIp and the
            // activity fields.
            f.isVip = false;
            f.isMutualFriend = true;
            f.isFriend = false;
            card_ = std::move(f);
            return;
        }
    }
    try {
        for (const auto& f : providers_.read(knownPeersProvider))
            if (f && f->id == userId_) {
                card_ = *f;
                return;
            }
    } catch (...) {
        // No friends list to look in: nothing is known yet.
    }
}

void PeerStatusBadges::fetch()
{
    const QString u = userId_;
    if (inFlight_ == u)
        return;
    inFlight_ = u;
    // The number tells apart two fetches for the same user: going from A to B and back gives 1, 2
    // and 3, and the first answer for A is dropped although its id matches.
    const quint64 g = ++generation_;
    detach(fetchTask(u, g), "status badges: fetching the peer's status");
}

QCoro::Task<> PeerStatusBadges::fetchTask(QString u, quint64 g)
{
    // The widget may be destroyed during a co_await. self is then null, so it is checked after
    // each wait before members are used.
    QPointer<PeerStatusBadges> self(this);
    const quint64 drops = linkDrops_;
    PeerCardSource source;
    try {
        source = providers_.read(peerCardSourceProvider);
    } catch (...) {
        // Left set, this would make later fetches for the same user return at once.
        inFlight_.reset();
        co_return;
    }
    std::optional<Friend> result;
    try {
        // A failure here is not reported; it leads to the public profile being asked.
        result = co_await source.detail(u);
    } catch (...) {
        result.reset();
    }
    if (!result && self) {
        try {
            result = co_await source.publicProfile(u);
        } catch (...) {
            result.reset();
        }
    }
    if (!self)
        co_return;
    // Cleared even if the answer is then dropped or empty, so a later tick can ask again. A
    // different id belongs to a fetch that setUserId() started, and its mark stays.
    if (self->inFlight_ == u)
        self->inFlight_.reset();
    // Only the newest fetch for the user still shown may land; nothing found keeps the card.
    if (self->userId_ != u || self->generation_ != g || !result)
        co_return;
    self->card_ = std::move(result);
    // An answer to a question asked before the link went down says nothing of since.
    if (self->linkDrops_ == drops)
        self->presenceStale_ = false;
    self->refreshView();
}

void PeerStatusBadges::refreshView()
{
    const bool dark = Theme::of(this).isDark;
    const QString city = !card_ || card_->hideIp ? kUnknown : presenceCityLabel(card_->ipCity);
    // False while the status is stale, whatever the card says, so the status pill turns grey as
    // its text becomes unknown.
    const bool isOnline = online();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(time_->nowMs());
    const QString state = !card_ || presenceStale_ ? kUnknown : presenceStatusLabel(card_->lastActiveAt, isOnline, now);

    const QColor a = forTheme(amber(), dark);
    if (!location_->property("iconSet").toBool()) {
        location_->setIcon(new BadgeIconFrame(IconKind::locationPin, a));
        location_->setProperty("iconSet", true);
    }
    location_->setColors(a, tintOf(a, dark));
    location_->setValue(city);

    const QColor s = forTheme(isOnline ? green() : grey(), dark);
    // Counted from 1 because a property not yet set reads as 0, which makes the first call create
    // the icon. Later calls replace it only when online changes.
    const int want = isOnline ? 1 : 2;
    if (status_->property("iconKind").toInt() != want) {
        status_->setIcon(isOnline ? static_cast<QWidget*>(new OnlineDot(s)) : new BadgeIconFrame(IconKind::clock, s));
        status_->setProperty("iconKind", want);
    }
    status_->setColors(s, tintOf(s, dark));
    status_->setValue(state);
    // New text changes the pills' widths and so perhaps how they wrap. The flow must measure
    // again, and the parent layout must ask for the height again.
    flow_->invalidate();
    updateGeometry();
}

} // namespace nalvo
