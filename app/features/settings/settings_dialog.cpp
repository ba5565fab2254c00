/*
 * Builds the settings window around two parallel arrays, nav_ and sections_, where the same index
 * means the same topic, and keeps the highlighted entry and the scroll position in step. A click
 * goes through _jumpTo(), which sets the highlight at once and lets a transition drive the scroll
 * bar. Changes of the bar reach _syncActiveFromScroll(), which picks the highlight from the
 * position unless jumping_ is set. The actions at the end are passed on to the sections that own
 * them.
 */
#include "features/settings/settings_dialog.h"

#include "core/config/app_config.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/settings/blocklist_dialog.h"
#include "features/settings/settings_sections.h"
#include "features/settings/settings_widgets.h"
#include "providers.h"
#include "widgets/transition.h"
#include "libs/async/detach.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace nalvo {

using namespace settings_detail;

namespace {

// The navigation column: light grey, its left corners following the dialog's.
class NavColumn final : public QWidget {
public:
    explicit NavColumn(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The rectangle runs past the right edge by one corner radius, so its right corners are
        // clipped away and only the left ones look round: at a width of 200 the right rounding
        // starts at 200.5.
        path.addRoundedRect(QRectF(0.5, 0.5, width() + Theme::radiusLarge, height() - 1), Theme::radiusLarge,
                            Theme::radiusLarge);
        p.setClipRect(rect());
        p.fillPath(path, Theme::of(this).pageBackground);
        p.fillRect(QRect(width() - 1, 0, 1, height()), Theme::of(this).border);
    }
};

class HeaderBar final : public QWidget {
public:
    explicit HeaderBar(QWidget* parent) : QWidget(parent) { setFixedHeight(56); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), Theme::of(this).border);
    }
};

} // namespace

// Narrows the auth state to its user, so that readers deal with a plain UserPtr, which they check
// for null.
const Provider<UserPtr> accountUserProvider{
    [](Ref ref) { return ref.watch(authControllerProvider, [](const AuthState& s) { return s.user; }); }};

SettingsDialog::SettingsDialog(ProviderContainer& providers, QWidget* parent)
    : DialogPanel(parent), providers_(providers)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setContentsMargins(0, 0, 0, 0);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(1, 1, 1, 1);
    line->setSpacing(0);
    // Has to run before the sections are wired up: it fills nav_, which the badge connection below
    // uses.
    line->addWidget(buildNavigation());

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    // The right and bottom inset keep the scroll bar inside the rounded corner.
    column->setContentsMargins(0, 0, 3, 9);
    column->setSpacing(0);
    auto* header = new HeaderBar(content);
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(24, 0, 14, 0);
    auto* title = new QLabel(QStringLiteral("设置"), header);
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    headerLine->addWidget(title);
    headerLine->addStretch(1);
    auto* close = iconButton(IconKind::close, QStringLiteral("关闭设置"), 18, header);
    close->setObjectName(QStringLiteral("closeSettings"));
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    headerLine->addWidget(close);
    column->addWidget(header);

    scroll_ = new QScrollArea(content);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own (it showed no ring and had no name): it scrolls to the
    // control the keyboard is on.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("settingsSheet"));
    sheet->setBackgroundRole(QPalette::Base);
    auto* sheetColumn = new QVBoxLayout(sheet);
    // Each section carries 12 pixels of air above its title (so a jump leaves it clear of the
    // header); with the spacing that makes 24 between two sections.
    sheetColumn->setContentsMargins(24, 0, 24, 24);
    sheetColumn->setSpacing(12);
    account_ = new AccountSection(providers_, *this);
    notifications_ = new NotificationSection(providers_, *this);
    auto* shortcuts = new ShortcutsSection(providers_, this);
    privacy_ = new PrivacySection(providers_, *this);
    // Added after the section's constructor has put in its own rows, which is what places it at
    // the end.
    privacy_->addRow(buildBlocklist());
    general_ = new GeneralSection(providers_, *this);
    update_ = new UpdateSection(providers_, *this);
    // The order must match the entries in buildNavigation(): _jumpTo(3) scrolls to sections_[3],
    // the privacy section, and highlights nav_[3].
    sections_ = {account_, notifications_, shortcuts, privacy_, general_, update_, new AboutSection(this)};
    for (QWidget* s : sections_) {
        s->setParent(sheet);
        s->setContentsMargins(0, 12, 0, 0);
        sheetColumn->addWidget(s);
    }
    sheetColumn->addStretch(1);
    scroll_->setWidget(sheet);
    scroll_->viewport()->setBackgroundRole(QPalette::Base);
    column->addWidget(scroll_, 1);
    line->addWidget(content, 1);

    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _syncActiveFromScroll(); });

    connect(update_, &UpdateSection::badgeChanged, nav_[5], &NavItem::setBadge);
    // UpdateSection already emitted its badge while it was being built, before this connection
    // existed, so the first value is fetched by hand.
    nav_[5]->setBadge(update_->badge());
    jump_ = new Transition(this, kJumpMs, 1, QEasingCurve::InOutCubic);
    jump_->setOnStep([this] {
        // At value 0.5 a jump from 100 to 500 puts the bar at 300. The bar is moved before
        // jumping_ is updated, so the change signal of the last step still finds the flag set and
        // the clicked entry stays highlighted.
        scroll_->verticalScrollBar()->setValue(
            int(std::lround(jumpFrom_ + (jumpTarget_ - jumpFrom_) * jump_->value())));
        jumping_ = jump_->running();
    });
    connect(this, &DialogPanel::finished, this, [this] {
        // Stopped where it is.
        jumpFrom_ = jumpTarget_ = scroll_->verticalScrollBar()->value();
        // With start and target equal, a step computes the current position whatever the
        // transition's value is.
        jump_->jumpTo(1);
    });
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::open(ProviderContainer& providers, QWidget* context)
{
    // The dialog runs on its own from here. It keeps providers by reference, so the container has
    // to outlive it.
    detach(showDialog<bool>(context, new SettingsDialog(providers)), "settings: showing the dialog");
}

int SettingsDialog::navigationWidth() const
{
    // Hosted in another window, the dialog follows that window's width; standing alone, its own. A
    // window 800 wide gives a column of 200, one of 799 gives 160.
    const QWidget* w = window();
    const int windowWidth = w && w != this ? w->width() : width();
    return windowWidth >= 800 ? 200 : 160;
}

void SettingsDialog::mousePressEvent(QMouseEvent* event)
{
    // A press inside the dialog is the dialog's: it never reaches the barrier behind it.
    event->accept();
}

void SettingsDialog::resizeEvent(QResizeEvent* event)
{
    DialogPanel::resizeEvent(event);
    navColumn_->setFixedWidth(navigationWidth());
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    DialogPanel::showEvent(event);
    // open() creates the dialog without a parent, so until a host takes it in, the width can only
    // be measured on the dialog itself. Showing it is the moment to measure again.
    navColumn_->setFixedWidth(navigationWidth());
}

// --- Navigation ----------------------------------------------------------------------------

QWidget* SettingsDialog::buildNavigation()
{
    navColumn_ = new NavColumn(this);
    navColumn_->setFixedWidth(200);
    auto* column = new QVBoxLayout(navColumn_);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(4);
    // Same order as sections_. The loop index below becomes the argument of _jumpTo() and the
    // number in the object name, nav0 to nav6.
    const std::array<std::pair<IconKind, QString>, kSections> entries{{
        {IconKind::accountCircle, QStringLiteral("账号信息")},
        {IconKind::bell, QStringLiteral("新消息通知")},
        {IconKind::keyboard, QStringLiteral("快捷键")},
        {IconKind::shieldCheck, QStringLiteral("隐私")},
        {IconKind::gear, QStringLiteral("通用")},
        {IconKind::sync, QStringLiteral("版本更新")},
        {IconKind::info, QStringLiteral("关于" NALVO_PRODUCT_NAME " ") + appVersion()},
    }};
    for (int i = 0; i < kSections; ++i) {
        auto* item = new NavItem(entries[std::size_t(i)].first, entries[std::size_t(i)].second, navColumn_);
        item->setObjectName(QStringLiteral("nav%1").arg(i));
        connect(item, &NavItem::clicked, this, [this, i] { _jumpTo(i); });
        nav_[std::size_t(i)] = item;
        column->addWidget(item);
    }
    column->addStretch(1);
    // The dialog opens at its top: the first entry is the active one until a jump or a scroll.
    setActive(0);
    return navColumn_;
}

void SettingsDialog::setActive(int index)
{
    active_ = index;
    for (int i = 0; i < kSections; ++i)
        nav_[std::size_t(i)]->setActive(i == active_);
}

void SettingsDialog::_jumpTo(int index)
{
    if (index < 0 || index >= kSections)
        return;
    QWidget* target = sections_[std::size_t(index)];
    jumping_ = true;
    setActive(index);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // A section near the end may sit lower than the bar can go: with y at 900 and a maximum of 700
    // the jump ends at 700, and the section stops short of the top. Its entry is highlighted all
    // the same, since the highlight comes from the index.
    const int to = qBound(bar->minimum(), target ? target->y() : 0, bar->maximum());
    if (!target || to == bar->value()) {
        // Nothing to move: a running jump stops where it is.
        jumpFrom_ = jumpTarget_ = bar->value();
        jump_->jumpTo(1);
        return;
    }
    // On the window's clock, as every other transition of the client (a hidden dialog stands
    // at the section at once): a test on fake time sees the scroll partway, then at the section.
    jumpFrom_ = bar->value();
    jumpTarget_ = to;
    // Both ends are in place by now because the step function reads them. A click during a running
    // jump starts from wherever the bar stands.
    jump_->jumpTo(0);
    jump_->setTarget(1);
}

void SettingsDialog::_syncActiveFromScroll()
{
    if (jumping_)
        return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int offset = bar->value();
    int candidate = 0;
    for (int i = 0; i < kSections; ++i) {
        const QWidget* s = sections_[std::size_t(i)];
        // The last visible section whose top is at most 72 pixels below the top of the view wins:
        // at offset 300 a section at 360 counts, one at 380 does not yet.
        if (s && s->isVisible() && s->y() <= offset + 72)
            candidate = i;
    }
    // A short last section may never get its top that high, so the final 4 pixels of the range
    // select it regardless.
    if (offset >= bar->maximum() - 4)
        candidate = kSections - 1;
    if (candidate != active_)
        setActive(candidate);
}

// --- Blocklist ----------------------------------------------------------------------------

// The last row of the privacy section; it opens the blocklist over the dialog.
QWidget* SettingsDialog::buildBlocklist()
{
    auto* blocklist = new Row(QStringLiteral("黑名单"), QStringLiteral("被拉黑的人不会出现在通讯录里，聊天记录保留"),
                              makeChevron(nullptr), true);
    blocklist->setObjectName(QStringLiteral("blocklistRow"));
    blocklist->setTapAction(
        [this] { detach(showDialog<bool>(this, new BlocklistDialog(providers_)), "settings: showing the blocklist"); });
    return blocklist;
}

// --- The sections' actions -------------------------------------------------------------------

std::size_t SettingsDialog::liveTestNotifications() const
{
    return notifications_->liveTestNotifications();
}
QCoro::Task<> SettingsDialog::_testDesktopNotification()
{
    // The section's own task is returned as it is, so awaiting it here is the same as awaiting the
    // section.
    return notifications_->_testDesktopNotification();
}
QCoro::Task<> SettingsDialog::_openSystemNotificationSettings()
{
    return notifications_->_openSystemNotificationSettings();
}
QCoro::Task<> SettingsDialog::_clearCache()
{
    return general_->_clearCache();
}
QCoro::Task<> SettingsDialog::_checkVersion()
{
    return update_->_checkVersion();
}
void SettingsDialog::_logout()
{
    account_->_logout();
}
QCoro::Task<> SettingsDialog::toggle(std::string key, bool value)
{
    return privacy_->toggle(std::move(key), value);
}

} // namespace nalvo
