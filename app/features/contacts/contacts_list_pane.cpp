/*
 * Fills the contacts tab's list pane: a search field, two entry rows and the friends, painted by a
 * delegate. Clicks and typing write to providers or ask them to refresh, and rebuild() derives the
 * rows, the badge and the active entry from the providers' current values. There the friends pass
 * through filterFriends() and friendRows() into FriendListModel, from which the delegate takes
 * each row's height and content. SelectionFade lives outside the model, so the highlight can go on
 * fading while the rows are replaced.
 */
#include "features/contacts/contacts_list_pane.h"

#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "core/utils/official_accounts.h"
#include "features/contacts/contacts_state.h"
#include "widgets/contacts_colors.h"
#include "widgets/empty_state.h"
#include "widgets/load_state_stack.h"
#include "widgets/retry_view.h"
#include "widgets/row_avatars.h"
#include "widgets/text_fields.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/home/shell_slots.h"
#include "widgets/app_logo.h"
#include "widgets/spinner.h"
#include "core/theme/theme.h"
#include "libs/async/detach.h"

#include <QAction>
#include <QtMath>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace nalvo {

namespace contacts_detail {

QString _initial(const QString& displayName)
{
    const QString name = displayName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("#");
    // Cut by grapheme, so a surrogate pair or a letter with a combining mark is not split. An "e"
    // followed by a combining accent stays together, is longer than one code unit and so ends up
    // under "#".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    const QString first = name.left(end > 0 ? end : 1).toUpper();
    // The length is tested after toUpper(), which can lengthen the text: "ß" becomes "SS" and goes
    // to "#". "anna" gives "A", while a name starting with a digit or a Chinese character gives
    // "#".
    if (first.size() == 1 && first[0] >= QLatin1Char('A') && first[0] <= QLatin1Char('Z'))
        return first;
    return QStringLiteral("#");
}

FriendList filterFriends(const FriendList& friends, const QString& query)
{
    if (query.isEmpty())
        return friends;
    // Only the display name is searched, as a substring without regard to case, and the order of
    // the friends is kept: "an" finds both "Hanna" and "ANDY".
    const QString needle = query.toLower();
    FriendList out;
    for (const auto& f : friends)
        if (f->displayName().toLower().contains(needle))
            out.push_back(f);
    return out;
}

QString badgeText(int count)
{
    // The null string makes EntryRow draw no badge. 99 is still shown as "99", and 100 becomes
    // "99+".
    if (count <= 0)
        return QString();
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

std::vector<FriendRow> friendRows(const FriendList& friends, const QString& highlightedId)
{
    // Display names are computed once; the comparison is QString's, by UTF-16 code units.
    std::vector<std::pair<QString, FriendPtr>> sorted;
    sorted.reserve(friends.size());
    for (const auto& f : friends)
        sorted.emplace_back(f->displayName(), f);
    // Stable, so friends with equal names keep the order of the list. By code units capitals come
    // before small letters: within section A, "Az" stands before "ab".
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<FriendRow> rows;
    auto tile = [&](const FriendPtr& f) {
        // A null id means no highlight. It needs its own test because QString treats null and
        // empty as equal, so a friend with an empty id would match.
        rows.push_back({QString(), f, !highlightedId.isNull() && f->id == highlightedId});
    };
    bool anyVip = false;
    for (const auto& [name, f] : sorted) {
        if (!f->isVip)
            continue;
        // The header waits for the first VIP friend, so without one the group does not appear.
        if (!anyVip)
            rows.push_back({QStringLiteral("VIP好友"), nullptr, false});
        anyVip = true;
        tile(f);
    }
    // "#" sorts after every letter: '~' is above 'Z' in code units.
    std::map<QString, std::vector<FriendPtr>> sections;
    // VIP friends are not skipped here: they have a second row under their letter, and the
    // highlight shows on both.
    for (const auto& [name, f] : sorted) {
        QString letter = _initial(name);
        if (letter == QLatin1String("#"))
            letter = QStringLiteral("~");
        // The map keeps its letters sorted, and filling it from the sorted names keeps the members
        // of each section in name order.
        sections[letter].push_back(f);
    }
    for (const auto& [letter, members] : sections) {
        rows.push_back({letter == QLatin1String("~") ? QStringLiteral("#") : letter, nullptr, false});
        for (const auto& f : members)
            tile(f);
    }
    return rows;
}

void FriendListModel::setRows(std::vector<FriendRow> rows)
{
    // The rows are swapped between the two reset calls so that the view drops its old indexes and
    // asks for the heights again; a row may have turned from a header into a friend.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QVariant FriendListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FriendRow& r = rows_[std::size_t(index.row())];
    // A row without a friend is a header; the delegate and the click handler tell the two kinds
    // apart in the same way.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return r.friend_ ? r.friend_->displayName() : r.header;
    return {};
}

namespace {
constexpr int kHeaderHeight = 28;
constexpr int kTileHeight = 58;
} // namespace

QSize FriendRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool header = !model_->row(index.row()).friend_;
    return {option.rect.width(), header ? kHeaderHeight : kTileHeight};
}

void SelectionFade::select(const QString& id)
{
    // rebuild() comes here on each provider change, so an unchanged id must return early or the
    // fade would start over.
    if (id == current_)
        return;
    // One value drives both rows: going from A to B, a value of 0.25 tints A by 0.75 and B by
    // 0.25. If A was still fading out an earlier row, that row loses its tint at once.
    previous_ = current_;
    current_ = id;
    fade_->jumpTo(0);
    fade_->setTarget(1);
}

qreal SelectionFade::tintOf(const QString& id) const
{
    // Null stands for no selection and may be held in current_ or previous_, so it must not reach
    // the comparisons below.
    if (id.isNull())
        return 0;
    if (id == current_)
        return fade_->value();
    if (id == previous_)
        return 1 - fade_->value();
    return 0;
}

void FriendRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const FriendRow& row = model_->row(index.row());
    const Theme& theme = Theme::of(option.widget);
    const QRect r = option.rect;
    // The view paints its rows with one painter, so the font and pen set here are put back on both
    // ways out.
    p->save();
    if (!row.friend_) {
        p->setFont(themeFont(Theme::fontSmall));
        p->setPen(theme.mutedText);
        p->drawText(r.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, row.header);
        p->restore();
        return;
    }
    const Friend& f = *row.friend_;
    // The fade wins over the row's flag, which knows only the final state. A tint of 0.5 halves
    // the alpha of the soft brand colour below.
    const qreal tint = fade_ ? fade_->tintOf(f.id) : (row.highlighted ? 1 : 0);
    // A fully tinted row shows no hover. During a fade the hover fill goes first, because the tint
    // above it is partly transparent.
    if (option.state & QStyle::State_MouseOver && tint < 1)
        p->fillRect(r, theme.surfaceAlt);
    if (tint > 0) {
        QColor soft = ContactsColors::of(option.widget).softBrand;
        soft.setAlphaF(soft.alphaF() * tint);
        p->fillRect(r, soft);
    }
    const QRectF avatar(r.left() + 16, r.top() + (r.height() - 36) / 2.0, 36, 36);
    const bool official = isOfficialAccount(f.tesmarId, f.id, f.username);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    // The picture is requested in device pixels: at a ratio of 2 the 36 px avatar needs 72.
    // Official accounts request none.
    const auto picture = images_ && !official ? images_->image(f.avatar, qCeil(36 * dpr)) : std::nullopt;
    paintRowAvatar(*p, avatar, f.displayName(), official, dpr, picture);

    // The text starts 64 px from the left, in line with the entry rows above the list.
    // QRect::right() is the last pixel inside, so a row 300 wide from x 0 leaves 299 - 16 - 64 =
    // 219 for the text.
    const int textLeft = r.left() + 16 + 36 + 12;
    const int textWidth = r.right() - 16 - textLeft;
    const QString signature = f.signature.value_or(QString());
    const QFont nameFont = themeFont(Theme::fontBody);
    p->setFont(nameFont);
    p->setPen(theme.text);
    // The name line: the name cut to leave room for the official chip right after it.
    const QSize chip = officialBadgeSize();
    // With 219 px and a chip 40 wide the name gets 173; the lower limit of 0 covers a row too
    // narrow for the chip.
    const int nameWidth = official ? qMax(0, textWidth - chip.width() - 6) : textWidth;
    const QString name = elided(nameFont, f.displayName(), nameWidth);
    // Without a signature the name is centred in the whole row. With one, the 58 px split into 9
    // above, 22 for the name, 18 for the signature and 9 below.
    const QRect nameLine = signature.isEmpty() ? QRect(textLeft, r.top(), nameWidth, r.height())
                                               : QRect(textLeft, r.top() + 9, nameWidth, 22);
    p->drawText(nameLine, Qt::AlignVCenter | Qt::AlignLeft, name);
    // The chip is placed by the width of the shortened name, so it follows the visible text and
    // not the end of the space reserved for it.
    if (official)
        paintOfficialBadge(*p,
                           QPointF(textLeft + QFontMetrics(nameFont).horizontalAdvance(name) + 6,
                                   nameLine.center().y() + 0.5 - chip.height() / 2.0),
                           theme);
    if (!signature.isEmpty()) {
        const QFont small = themeFont(Theme::fontSmall);
        p->setFont(small);
        p->setPen(theme.mutedText);
        p->drawText(QRect(textLeft, r.top() + 31, textWidth, 18), Qt::AlignVCenter | Qt::AlignLeft,
                    elided(small, signature, textWidth));
    }
    p->restore();
}

EntryRow::EntryRow(int icon, QString text, bool brandIcon, QWidget* parent)
    : Tappable(parent), tint_(new Transition(this, kActiveFadeMs)), icon_(icon), text_(std::move(text)),
      brandIcon_(brandIcon)
{
    setFixedHeight(56);
    setLabel(text_);
    setFocusRingRadius(2);
}

qreal EntryRow::activeTint() const
{
    return tint_->value();
}

void EntryRow::setActive(bool active)
{
    // rebuild() passes the state on each provider change, so only a real change may start a fade.
    if (active_ != active) {
        active_ = active;
        tint_->setTarget(active ? 1 : 0);
        update();
    }
}

void EntryRow::setBadge(QString badge)
{
    if (badge_ != badge) {
        badge_ = std::move(badge);
        update();
    }
}

void EntryRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::of(this);
    const ContactsColors colors = ContactsColors::of(this);
    if (const qreal tint = tint_->value(); tint > 0) {
        QColor soft = colors.softBrand;
        soft.setAlphaF(soft.alphaF() * tint);
        p.fillRect(rect(), soft);
    }
    const QRectF square(16, (height() - 36) / 2.0, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(brandIcon_ ? colors.brand : theme.surfaceAlt);
    p.drawRoundedRect(square, 8, 8);
    paintIcon(p, IconKind(icon_), square.adjusted(8, 8, -8, -8), brandIcon_ ? QColor(Qt::white) : theme.neutral);
    p.setPen(theme.text);
    p.setFont(themeFont(Theme::fontBody));
    p.drawText(QRect(64, 0, width() - 80, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    if (!badge_.isEmpty()) {
        QFont f = themeFont(10, QFont::DemiBold);
        // At least as wide as it is high, so one digit sits in a circle; a text 20 px wide gives a
        // pill of 28.
        const int w = qMax(16, QFontMetrics(f).horizontalAdvance(badge_) + 8);
        // Centred on the icon square's right edge and raised 5 px above its top. The square ends
        // at x 52, so a 16 px pill covers x 44 to 60.
        const QRectF pill(square.right() - w / 2.0, square.top() - 5, w, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.badge);
        p.drawRoundedRect(pill, 8, 8);
        p.setPen(Qt::white);
        p.setFont(f);
        p.drawText(pill, Qt::AlignCenter, badge_);
    }
}

} // namespace contacts_detail

using namespace contacts_detail;

ContactsListPane::ContactsListPane(ProviderContainer& providers, QWidget* parent)
    : QWidget(parent), providers_(providers)
{
    setFixedWidth(300);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(60);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 13, 12, 13);
    search_ = new QLineEdit(bar);
    search_->setFixedHeight(34);
    search_->setPlaceholderText(QStringLiteral("搜索澜珀好友"));
    searchIcon_ = search_->addAction(QIcon(), QLineEdit::LeadingPosition);
    clear_ = search_->addAction(QIcon(), QLineEdit::TrailingPosition);
    clear_->setToolTip(QStringLiteral("清空搜索"));
    clear_->setVisible(false);
    barRow->addWidget(search_, 1);
    barRow->addWidget(providers_.read(addMenuButtonFactoryProvider)(providers_, bar));
    column->addWidget(bar);
    // The two actions were added with empty icons, which restyle() fills in, so it has to run
    // after both exist.
    restyle();

    newFriends_ = new EntryRow(int(IconKind::personAdd), QStringLiteral("新的朋友"), true, this);
    blocklist_ = new EntryRow(int(IconKind::block), QStringLiteral("黑名单"), false, this);
    column->addWidget(newFriends_);
    column->addWidget(blocklist_);

    area_ = new LoadStateStack(24, this);
    // Two empty pages, so that rebuild() can tell a search without a match from an account without
    // friends.
    noMatch_ = area_->addEmpty(QStringLiteral("没有找到匹配的好友"));
    noFriends_ = area_->addEmpty(QStringLiteral("暂无好友"));
    list_ = new QListView(area_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // Headers are 28 px high and friends 58. With uniform sizes the view would give each row the
    // height of the first, which is a header.
    list_->setUniformItemSizes(false);
    // The view keeps no selection of its own; the highlight comes from the providers through fade_
    // and so survives the model's resets.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    model_ = new FriendListModel(list_);
    list_->setModel(model_);
    // The pane owns the fade and the delegate gets a bare pointer to it, so it must exist before
    // the delegate and stay in place while that paints.
    fade_ = std::make_unique<SelectionFade>(list_->viewport());
    list_->setItemDelegate(
        new FriendRowDelegate(model_, new RowAvatarImages(providers_, list_->viewport()), fade_.get(), list_));
    area_->setContent(list_);
    column->addWidget(area_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        // The field keeps what was typed while the provider gets it trimmed, so a few spaces show
        // the clear button but filter nothing.
        providers_.set(contactSearchProvider, text.trimmed());
    });
    connect(clear_, &QAction::triggered, search_, &QLineEdit::clear);
    connect(newFriends_, &EntryRow::clicked, this, [this] {
        providers_.set(contactsViewProvider, ContactsView::newFriends);
        detach(providers_.notifier(friendRequestsProvider)->refresh(), "contacts: refreshing the friend requests");
    });
    connect(blocklist_, &EntryRow::clicked, this,
            [this] { providers_.set(contactsViewProvider, ContactsView::blocklist); });
    connect(area_, &LoadStateStack::retry, this,
            [this] { detach(providers_.notifier(friendsProvider)->refresh(), "contacts: retrying the friends"); });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        // Held as a FriendPtr of its own, because setting a provider below can run rebuild() and
        // replace the model's rows.
        const FriendPtr f = model_->row(index.row()).friend_;
        if (!f)
            return;
        // Set before the view changes, so the profile view does not come up with the earlier
        // friend first.
        providers_.set(selectedFriendProvider, f);
        providers_.set(contactsViewProvider, ContactsView::profile);
    });

    // The watches come after the widgets, since rebuild() uses the entry rows, the list and its
    // model.
    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, friendsProvider, again);
    providers_.watch(this, selectedFriendProvider, again);
    providers_.watch(this, contactSearchProvider, again);
    providers_.watch(this, contactsViewProvider, again);
    providers_.watch(this, friendPendingCountProvider, again);
    addPaneEdge(this);
}

void ContactsListPane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still running, before the search field
    // exists.
    if (event->type() == QEvent::PaletteChange && search_)
        restyle();
}

// The field's fill and icons follow the theme the pane ends up under.
void ContactsListPane::restyle()
{
    const Theme& t = Theme::of(this);
    stylePaneSearchField(search_);
    searchIcon_->setIcon(themeIcon(IconKind::search, t.mutedText, 16));
    clear_->setIcon(themeIcon(IconKind::close, t.mutedText, 14));
}

RetryView* ContactsListPane::retryView() const
{
    return area_->retryView();
}

QWidget* ContactsListPane::friendArea() const
{
    return area_->currentWidget();
}

void ContactsListPane::rebuild()
{
    if (!model_)
        return;
    const auto view = providers_.read(contactsViewProvider);
    // Done before the friends' state is looked at, so the entries and the badge stay current while
    // the list is loading or has failed.
    newFriends_->setActive(view == ContactsView::newFriends);
    blocklist_->setActive(view == ContactsView::blocklist);
    newFriends_->setBadge(badgeText(providers_.read(friendPendingCountProvider)));

    const auto state = providers_.read(friendsProvider);
    // Below this point valuePtr() is dereferenced without a test, so the code relies on this
    // return for states that have no value.
    if (area_->showUnsettled(state))
        return;
    const QString query = providers_.read(contactSearchProvider);
    const FriendList shown = filterFriends(*state.valuePtr(), query);
    if (shown.empty()) {
        area_->showEmpty(query.isEmpty() ? noFriends_ : noMatch_);
        return;
    }
    const FriendPtr selected = providers_.read(selectedFriendProvider);
    // The row is highlighted only in the profile view. Opening another page fades it out though
    // the friend stays selected, and coming back fades it in again.
    const QString highlighted = view == ContactsView::profile && selected ? selected->id : QString();
    fade_->select(highlighted);
    model_->setRows(friendRows(shown, highlighted));
    area_->showContent();
}

} // namespace nalvo
