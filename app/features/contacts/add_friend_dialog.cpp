/*
 * Lets the user search for people by keyword and send them friend requests, starting from a small
 * "+" button whose menu opens the search dialog. The dialog keeps its state in a few members (the
 * chosen tab, the current search, the ids being sent and already requested), and one method picks
 * the visible page from them, so code that changes this state calls that method afterwards.
 * Searching and sending are coroutines that wait on the friend API; after a wait they check that
 * the dialog still exists before touching it. A search also carries a serial number, so that a
 * late answer can't replace a newer one. The request dialog just collects two texts, and the
 * search dialog does the sending.
 */
#include "features/contacts/add_friend_dialog.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/icons.h"
#include "data/api/friend_api.h"
#include "widgets/buttons.h"
#include "widgets/contacts_colors.h"
#include "widgets/focus_ring.h"
#include "widgets/row_avatars.h"
#include "widgets/text_fields.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/pending_remarks.h"
#include "features/contacts/people_list.h"
#include "features/groups/create_group_dialog.h"
#include "features/home/open_chat.h"
#include "providers.h"
#include "widgets/avatar.h"
#include "widgets/character_limit.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "widgets/popup_menu.h"
#include "core/theme/theme.h"
#include "widgets/dialog_host.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nalvo {

using namespace add_friend_detail;
using namespace contacts_detail;

namespace {

// The menu rows' values.
const char* const kAddValue = "add";
// Not compared anywhere: choose() tests for kAddValue and sends any other value, this one
// included, to the create-group dialog. A third menu row would need its own branch there.
const char* const kGroupValue = "group";

// A text field over a counter of typed and allowed characters; input beyond the limit is
// refused by the field itself.
QLineEdit* limitedField(const QString& hint, int limit, QLabel** counter, QVBoxLayout* column, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    field->setAccessibleName(field->placeholderText());
    limitCharacters(field, limit);
    styleDialogField(field);
    column->addWidget(field);
    auto* count = new QLabel(parent);
    count->setTextFormat(Qt::PlainText);
    count->setFont(themeFont(Theme::fontSmall - 1));
    count->setForegroundRole(QPalette::PlaceholderText);
    count->setAlignment(Qt::AlignRight);
    // textChanged fires on a change and not for the initial empty text, so the starting count is
    // written by hand, for example "0/60".
    count->setText(QStringLiteral("0/") + QString::number(limit));
    column->addWidget(count);
    // The label is the connection's context object, so the lambda is no longer called once the
    // label is destroyed.
    QObject::connect(field, &QLineEdit::textChanged, count, [count, limit](const QString& text) {
        count->setText(QString::number(characterCount(text)) + QLatin1Char('/') + QString::number(limit));
    });
    *counter = count;
    return field;
}

// Leaves the label on QLabel's default format, which guesses rich text from the content, so it is
// meant for fixed literals. Text typed by users or sent by the service needs Qt::PlainText first,
// as the name labels below have.
QLabel* smallGreyLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent); // own text
    l->setFont(themeFont(Theme::fontSmall));
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

} // namespace

void openAddFriendDialog(ProviderContainer& providers, QWidget* context)
{
    detach(showDialog<bool>(context, new AddFriendDialog(providers)), "add friend: showing the dialog");
}

// --- The add menu ------------------------------------------------------------------------------

AddMenuButton::AddMenuButton(ProviderContainer& providers, QWidget* parent) : QToolButton(parent), providers_(providers)
{
    setObjectName(QStringLiteral("addMenuButton"));
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    // The button shows only a painted "+": assistive tools read what its menu offers.
    setAccessibleName(QStringLiteral("加好友/群、发起群聊"));
    // QToolButton takes focus by Tab alone by default; StrongFocus adds the mouse click.
    setFocusPolicy(Qt::StrongFocus);
    pressOnReturn(this);
    // The client's pop-up look (its corners cut where no compositor runs), kept for every
    // opening.
    menu_ = makePopupMenu(this, 40);
    // One menu serves the button for its whole life. If closing deleted it, menu_ would dangle and
    // the next click would use a dead pointer.
    menu_->setAttribute(Qt::WA_DeleteOnClose, false);
    menu_->setMinimumWidth(150);
    addPopupMenuItem(menu_, QString::fromLatin1(kAddValue), IconKind::personAdd, QStringLiteral("加好友/群"));
    addPopupMenuItem(menu_, QString::fromLatin1(kGroupValue), IconKind::chat, QStringLiteral("发起群聊"));
    connect(menu_, &QMenu::triggered, this, [this](QAction* a) { choose(a->data().toString()); });
    // Opens at the button's left edge, 6 pixels under it: with a height of 32 the menu starts at y
    // = 38 in the button's coordinates.
    connect(this, &QToolButton::clicked, this, [this] { menu_->popup(mapToGlobal(QPoint(0, height() + 6))); });
}

void AddMenuButton::choose(const QString& value)
{
    if (value == QLatin1String(kAddValue))
        openAddFriendDialog(providers_, this);
    else
        openCreateGroupDialog(providers_, this);
}

// The base class isn't called, so nothing of the style's own button drawing appears; background,
// icon and focus ring all come from here.
void AddMenuButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(underMouse() ? t.border : t.surfaceAlt);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    // The icon is centred: 7 + 18 + 7 fills the 32 pixels of the button. In the light theme the
    // text colour is lightened to make the plus softer than text.
    paintIcon(p, IconKind::add, QRectF(7, 7, 18, 18), t.isDark ? t.text : t.text.lighter(150));
    paintFocusRingIfShown(p, this, 6);
}

namespace add_friend_detail {

// --- Shared pieces ---------------------------------------------------------------------------

IconButton::IconButton(IconKind kind, bool mirrored, QWidget* parent)
    : QToolButton(parent), kind_(kind), mirrored_(mirrored)
{
    setAutoRaise(true);
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(20, 20));
    // A first icon for the theme known now. The button may not be in its window yet, so showEvent
    // and changeEvent tint it again.
    retint();
}

// ParentChange reaches the widget whose own parent changed. A button inside a dialog that is moved
// into a window gets none, which is why showEvent tints as well.
void IconButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        retint();
}

// Tints before the base class handles the event, so the first visible frame already has the colour
// of the window's theme.
void IconButton::showEvent(QShowEvent* event)
{
    retint();
    QToolButton::showEvent(event);
}

void IconButton::retint()
{
    const QPixmap pm = iconPixmap(kind_, Theme::of(this).text, 20, devicePixelRatioF());
    if (!mirrored_) {
        setIcon(QIcon(pm));
        return;
    }
    // Flips left to right, which turns the right chevron into a back arrow. The pixel ratio is
    // then set on the copy: a 40-pixel image at ratio 2 has to report 2 to measure 20 in the
    // layout.
    QPixmap flipped = QPixmap::fromImage(pm.toImage().mirrored(true, false));
    flipped.setDevicePixelRatio(pm.devicePixelRatio());
    setIcon(QIcon(flipped));
}

DialogHeader::DialogHeader(const QString& title, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(52);
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the row off the separator, which paintEvent draws in the last
    // pixel line (y = 51 of 52).
    row->setContentsMargins(10, 0, 10, 1);
    back_ = new IconButton(IconKind::chevronRight, true, this);
    close_ = new IconButton(IconKind::close, false, this);
    back_->setAccessibleName(QStringLiteral("返回"));
    close_->setAccessibleName(QStringLiteral("关闭"));
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setText(title);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    row->addWidget(back_);
    // The title takes all the spare width between two buttons of equal size (32 pixels), which
    // puts its centre at the centre of the bar.
    row->addWidget(title_, 1);
    row->addWidget(close_);
    // Both clicks are passed on as one signal; the header closes nothing itself, and the dialog
    // that owns it decides what closing means.
    connect(back_, &QToolButton::clicked, this, &DialogHeader::closeRequested);
    connect(close_, &QToolButton::clicked, this, &DialogHeader::closeRequested);
}

void DialogHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), Theme::of(this).border);
}

TabBar::TabBar(QStringList labels, QWidget* parent) : QWidget(parent), labels_(std::move(labels))
{
    setFixedHeight(40);
    setCursor(Qt::PointingHandCursor);
    // Tab focus without click focus: a mouse click switches tabs without bringing up the
    // keyboard's frame.
    setFocusPolicy(Qt::TabFocus);
}

void TabBar::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
    if (!step) {
        QWidget::keyPressEvent(event);
        return;
    }
    // selected_ isn't changed here. The bar reports the wanted tab and waits for its owner to call
    // setSelected, as with a mouse click.
    const int next = selected_ + step;
    if (next >= 0 && next < labels_.size())
        emit tapped(next);
    // Accepted even at either end, where nothing is emitted (Left on tab 0 gives -1), so the arrow
    // key doesn't travel on to the parent.
    event->accept();
}

// Emits nothing, so the owner can call it from its tapped handler without starting a loop.
void TabBar::setSelected(int index)
{
    if (selected_ != index) {
        selected_ = index;
        update();
    }
}

QSize TabBar::sizeHint() const
{
    return {200, 40};
}

// Painting and hit testing both take their boxes from here, so they agree. Widths are measured in
// the semi-bold font for selected and unselected labels alike, which keeps the labels in place
// when the selection moves. A label has 8 pixels of padding on both sides and 16 between boxes:
// with two texts 30 wide, the boxes are 46 wide and start at 20 and 82. An unknown index gives a
// null rectangle.
QRect TabBar::labelRect(int index) const
{
    const QFont f = themeFont(Theme::fontBody, QFont::DemiBold);
    int x = 20;
    for (int i = 0; i < labels_.size(); ++i) {
        const int w = QFontMetrics(f).horizontalAdvance(labels_[i]) + 16;
        if (i == index)
            return QRect(x, 0, w, height());
        x += w + 16;
    }
    return {};
}

void TabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const QColor accent = ContactsColors::of(this).brand;
    for (int i = 0; i < labels_.size(); ++i) {
        const QRect r = labelRect(i);
        const bool on = i == selected_;
        p.setFont(themeFont(Theme::fontBody, on ? QFont::DemiBold : QFont::Normal));
        p.setPen(on ? accent : t.mutedText);
        p.drawText(r, Qt::AlignCenter, labels_[i]);
        if (on) {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            // QRect::bottom() is the last pixel inside, 39 for a height of 40, so the underline
            // covers y 35 to 38 and leaves 2 pixels free below.
            p.drawRoundedRect(QRectF(r.center().x() - 10, r.bottom() - 4, 20, 3), 1.5, 1.5);
            // QWidget's default focus handlers repaint the widget, so the frame comes and goes
            // without a handler here.
            if (hasFocus()) { // the keyboard's place
                p.setPen(QPen(accent, 2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 6, 6);
            }
        }
    }
}

void TabBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A release in the gap between two labels, or right of the last one, matches no box and does
    // nothing.
    for (int i = 0; i < labels_.size(); ++i)
        if (labelRect(i).contains(event->position().toPoint())) {
            emit tapped(i);
            return;
        }
}

EmptyResult::EmptyResult(QWidget* parent) : QWidget(parent)
{
    const Theme& t = Theme::of(this);
    auto* column = new QVBoxLayout(this);
    // With the stretch of 2 at the end, a third of the spare height goes above the content: 300
    // spare pixels become 100 above and 200 below.
    column->addStretch(1);
    icon_ = new QLabel(this);
    const qreal dpr = devicePixelRatioF();
    // The pixmap is allocated in device pixels (176 square at ratio 2) and told its ratio before
    // painting, so the drawing below can use the logical size of 88.
    QPixmap circle(QSize(88, 88) * dpr);
    circle.setDevicePixelRatio(dpr);
    circle.fill(Qt::transparent);
    {
        // The inner braces end the painter before the label takes a copy of the pixmap.
        QPainter p(&circle);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.surfaceAlt);
        p.drawEllipse(QRectF(0, 0, 88, 88));
        paintIcon(p, IconKind::search, QRectF(24, 24, 40, 40), t.neutral);
    }
    icon_->setPixmap(circle);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText); // a failure's text comes from the service
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(text_);
    column->addStretch(2);
}

void EmptyResult::setText(const QString& text)
{
    setOutsideText(text_, text, Lines::kept); // a failure's text comes from the service
}

QString EmptyResult::text() const
{
    return text_->text();
}

// --- The friend request dialog ----------------------------------------------------------------

AddRequestDialog::AddRequestDialog(ProviderContainer& providers, const Friend& user, QWidget* parent)
    : DialogPanel(parent)
{
    // Sends nothing itself. The send button closes the dialog with both texts as its result, while
    // cancel and the header close it without one; AddFriendDialog::_add waits for that outcome and
    // makes the request.
    setFixedWidth(400);
    setContentsMargins(0, 0, 0, 0); // the header's line runs to the card's border
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 20);
    column->setSpacing(0);
    header_ = new DialogHeader(QStringLiteral("添加好友"), this);
    column->addWidget(header_);
    connect(header_, &DialogHeader::closeRequested, this, [this] { reject(); });

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 16, 24, 0);
    body->setSpacing(6);
    column->addLayout(body);

    auto* target = new QHBoxLayout;
    target->setSpacing(12);
    target->addWidget(new Avatar(
        providers, AvatarSpec{.url = user.avatar, .name = user.displayName(), .radius = 22, .userId = user.id}, this));
    auto* name = new QLabel(this);
    // The name is another user's text, so it must not be read as rich text. The format is set
    // before the text arrives.
    name->setTextFormat(Qt::PlainText);
    name->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    // The font has to be set first, since the text is cut by that font's widths. Of the 400
    // pixels, borders (2), side margins (48), a 44-pixel avatar and the gap (12) leave 294, so 280
    // fits.
    name->setText(elided(name->font(), user.displayName(), 280));
    target->addWidget(name, 1);
    body->addLayout(target);
    body->addSpacing(14);

    body->addWidget(smallGreyLabel(QStringLiteral("验证消息"), this));
    msgCtrl_ =
        limitedField(QStringLiteral("填写验证信息，让对方更快通过"), kRequestMessageLimit, &msgCount_, body, this);
    body->addSpacing(6);
    body->addWidget(smallGreyLabel(QStringLiteral("备注"), this));
    remarkCtrl_ = limitedField(QStringLiteral("给TA设置备注名（成为好友后生效）"), kRequestRemarkLimit, &remarkCount_,
                               body, this);
    body->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = makeOutlinedButton(QStringLiteral("取消"), ButtonTone::neutral, this);
    send_ = makeFilledButton(QStringLiteral("发送"), ButtonTone::accent, this);
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    body->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // Both fields may stay empty. Spaces alone are trimmed to an empty string, which _add treats
    // as no message or no remark.
    connect(send_, &QPushButton::clicked, this, [this] {
        accept(AddRequestResult{msgCtrl_->text().trimmed(), remarkCtrl_->text().trimmed()});
    });
}

} // namespace add_friend_detail

// --- The add-friend dialog ----------------------------------------------------------------------

AddFriendDialog::AddFriendDialog(ProviderContainer& providers, QWidget* parent)
    : DialogPanel(parent), providers_(providers)
{
    setFixedSize(520, 620);
    const Theme& t = Theme::of(this);
    setContentsMargins(0, 0, 0, 0); // the header's line runs to the card's border
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 12);
    column->setSpacing(0);
    header_ = new DialogHeader(QStringLiteral("加好友/群"), this);
    column->addWidget(header_);
    connect(header_, &DialogHeader::closeRequested, this, [this] { reject(); });

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(20, 16, 20, 8);
    searchRow->setSpacing(10);
    field_ = new QLineEdit(this);
    styleSearchField(field_, 38);
    // The macro must be a string literal, because the adjacent pieces are joined at compile time
    // inside QStringLiteral.
    field_->setPlaceholderText(QStringLiteral("输入国内手机号/" NALVO_PRODUCT_NAME "号/群ID进行搜索"));
    field_->setAccessibleName(field_->placeholderText());
    field_->addAction(themeIcon(IconKind::search, t.mutedText, 16), QLineEdit::LeadingPosition);
    searchButton_ = makeFilledButton(QStringLiteral("搜索"), ButtonTone::accent, this);
    searchButton_->setFixedHeight(38);
    searchRow->addWidget(field_, 1);
    searchRow->addWidget(searchButton_);
    column->addLayout(searchRow);
    connect(field_, &QLineEdit::returnPressed, this, [this] { _search(); });
    connect(searchButton_, &QPushButton::clicked, this, [this] { _search(); });

    // The order is relied on elsewhere: _search and _buildBody compare tab_ with 0 for users and 1
    // for groups.
    tabs_ = new TabBar({QStringLiteral("用户"), QStringLiteral("群聊")}, this);
    column->addWidget(tabs_);
    connect(tabs_, &TabBar::tapped, this, [this](int i) { selectTab(i); });

    stack_ = new QStackedWidget(this);
    empty_ = new EmptyResult(stack_);
    busy_ = new QWidget(stack_);
    (new QVBoxLayout(busy_))->addWidget(new Spinner(28, busy_), 0, Qt::AlignCenter);
    list_ = new PersonListView(stack_);
    list_->setAvatarImages(new RowAvatarImages(providers_, list_->viewport()));
    // The casts give the braced list a single element type; with three different pointer types it
    // would not compile.
    for (QWidget* w : {static_cast<QWidget*>(empty_), busy_, static_cast<QWidget*>(list_)})
        stack_->addWidget(w);
    column->addWidget(stack_, 1);
    // The button's number is dropped because _buildBody gives a row at most one button; the id is
    // enough to tell what to do.
    connect(list_, &PersonListView::buttonClicked, this, [this](const QString& id, int) { onRowButton(id); });
    _buildBody();
}

QWidget* AddFriendDialog::body() const
{
    return stack_->currentWidget();
}

QString AddFriendDialog::bodyText() const
{
    return stack_->currentWidget() == empty_ ? empty_->text() : QString();
}

// The search itself is left alone. A search started on the user tab goes on while the group tab
// shows, and switching back finds its spinner or its results.
void AddFriendDialog::selectTab(int index)
{
    tab_ = index;
    tabs_->setSelected(index);
    _buildBody();
}

void AddFriendDialog::_search()
{
    // The button is disabled on the group tab, but Return in the field still arrives here.
    if (tab_ == 1)
        return;
    const QString keyword = field_->text().trimmed();
    if (keyword.isEmpty()) {
        // Searching for nothing goes back to the starting prompt. It also discards a search under
        // way, since runSearch finds no current search when its answer comes.
        search_.reset();
        _buildBody();
        return;
    }
    // An earlier search keeps running; its outcome lands only if it is still the current one.
    search_ = Search{.serial = ++serials_};
    _buildBody();
    detach(runSearch(search_->serial, keyword), "add friend: searching");
}

// The keyword is taken by value: the coroutine is still suspended after _search has returned, and
// needs a copy of its own.
QCoro::Task<> AddFriendDialog::runSearch(quint64 serial, QString keyword)
{
    // The dialog can be deleted during the wait, so the result is gathered in locals and members
    // are touched after self has been checked.
    QPointer<AddFriendDialog> self(this);
    const auto api = providers_.read(friendApiProvider);
    std::vector<Friend> hits;
    QString failure;
    bool failed = false;
    try {
        hits = co_await api->searchUsers(keyword);
    } catch (...) {
        failed = true;
        // The exception is turned into text inside the handler, as std::current_exception() gives
        // nothing outside it. The task is detached, so no caller would receive the exception.
        failure = friendlyError(std::current_exception());
    }
    // The pointer is tested first, because the other two tests read members. Example: search 1 is
    // slow and the user starts search 2; when answer 1 arrives the current serial is 2, so it is
    // dropped and the spinner stays for search 2.
    if (!self || !self->search_ || self->search_->serial != serial)
        co_return;
    Search& s = *self->search_;
    s.pending = false;
    s.failed = failed;
    s.failure = failure;
    // Hits are stored as shared pointers, so that _add can hold on to its user after a newer
    // search has replaced this list. After a failure hits is empty and the loop does nothing.
    for (auto& h : hits)
        s.hits.push_back(std::make_shared<const Friend>(std::move(h)));
    self->_buildBody();
}

// The hit's own flag dates from the search; the friend list catches someone who became a friend
// since. While the list has no data, the flag alone decides.
bool AddFriendDialog::_isFriend(const Friend& hit) const
{
    if (hit.isFriend)
        return true;
    const auto state = providers_.read(friendsProvider);
    if (const FriendList* list = state.dataPtr())
        for (const auto& f : *list)
            if (f->id == hit.id)
                return true;
    return false;
}

// The order of the checks matters. A pending search and a failed one also have no hits, so both
// must be handled before the test for an empty result, or they would read as "no user found".
void AddFriendDialog::_buildBody()
{
    searchButton_->setEnabled(tab_ == 0);
    if (tab_ == 1) {
        empty_->setText(QStringLiteral("暂不支持群号搜索，请通过群成员邀请加入群聊"));
        stack_->setCurrentWidget(empty_);
        return;
    }
    if (!search_) {
        empty_->setText(QStringLiteral("暂无内容"));
        stack_->setCurrentWidget(empty_);
        return;
    }
    if (search_->pending) {
        stack_->setCurrentWidget(busy_);
        return;
    }
    if (search_->failed) {
        empty_->setText(QStringLiteral("搜索失败：") + search_->failure);
        stack_->setCurrentWidget(empty_);
        return;
    }
    if (search_->hits.empty()) {
        empty_->setText(QStringLiteral("未找到用户"));
        stack_->setCurrentWidget(empty_);
        return;
    }
    std::vector<PersonRow> rows;
    rows.reserve(search_->hits.size());
    for (const auto& hit : search_->hits) {
        PersonRow row;
        row.key = hit->id;
        row.name = hit->displayName();
        row.avatarUrl = hit->avatar;
        row.avatarRadius = 22;
        // A missing id and an empty one are treated alike: the row gets no subtitle.
        const QString account = hit->tesmarId.value_or(QString());
        if (!account.isEmpty())
            row.subtitle = QStringLiteral(NALVO_PRODUCT_NAME "号：") + account;
        // The friend test comes first, so someone who has accepted a request since shows the
        // message button and not the "requested" text. For the add button, the third value turns
        // false while the id is in sendingIds_.
        if (_isFriend(*hit))
            row.buttons = {{QStringLiteral("发消息"), true}};
        else if (requestedIds_.contains(hit->id))
            row.status = QStringLiteral("已申请");
        else
            row.buttons = {{QStringLiteral("添加"), true, !sendingIds_.contains(hit->id)}};
        rows.push_back(std::move(row));
    }
    list_->personModel()->setRows(std::move(rows));
    stack_->setCurrentWidget(list_);
}

void AddFriendDialog::onRowButton(const QString& id)
{
    if (!search_)
        return;
    for (const auto& hit : search_->hits) {
        if (hit->id != id)
            continue;
        // The relation is worked out again at the click, since the row may have been drawn before
        // the friend list changed.
        if (_isFriend(*hit))
            _openChat(*hit);
        else
            detach(_add(hit), "add friend: sending a request");
        return;
    }
}

void AddFriendDialog::_openChat(const Friend& hit)
{
    // A full copy, because hit belongs to the search results and target is still needed after the
    // dialog has been closed.
    Friend target = hit;
    const auto state = providers_.read(friendsProvider);
    if (const FriendList* list = state.dataPtr())
        for (const auto& f : *list)
            if (f->id == hit.id) {
                target = *f; // the friend's remark gives the title
                break;
            }
    // Taken before reject(), so that the lines after it use locals alone and don't depend on the
    // dialog still being there.
    ProviderContainer& providers = providers_;
    reject();
    openChat(providers, ChatKey{false, target.id},
             ChatEntryHint{.title = target.displayName(), .avatar = target.avatar, .tesmarId = target.tesmarId});
}

QCoro::Task<> AddFriendDialog::_add(FriendPtr user)
{
    // Stops a second flow for the same user, whether one is under way or a request has already
    // gone out. Requests to different users may overlap.
    if (!user || sendingIds_.contains(user->id) || requestedIds_.contains(user->id))
        co_return;
    QPointer<AddFriendDialog> self(this);
    // What the flow needs after the dialog may have gone: the request and the remark belong to
    // the account that sent them.
    ProviderContainer* providers = &providers_;
    const QString id = user->id;
    // Marked before the question is shown and kept until the request is answered, so the add
    // button stays off through both waits.
    sendingIds_.insert(id);
    _buildBody();

    auto* panel = new AddRequestDialog(providers_, *user);
    const std::optional<AddRequestResult> result = co_await showDialog<AddRequestResult>(this, panel);
    // Nothing is sent if the user cancelled, or if the search dialog was closed or deleted while
    // the question was open, even when there is a result. The id is then released, and the rows
    // are rebuilt if the dialog is still open.
    if (!result || !self || !self->isOpen()) {
        if (self) {
            self->sendingIds_.remove(id);
            if (self->isOpen())
                self->_buildBody();
        }
        co_return;
    }
    // Members can be used directly here: self has just been checked and there has been no wait
    // since.
    _buildBody();

    // Both are fetched before the request goes out, so the remark lands in the store that was
    // current at sending, whatever changes during the wait.
    const auto api = providers->read(friendApiProvider);
    const auto remarks = providers->read(pendingRemarkStoreProvider);
    // An empty text is passed as no message at all, not as an empty one.
    const std::optional<QString> message =
        result->message.isEmpty() ? std::nullopt : std::optional<QString>(result->message);
    bool sent = false;
    QString failure;
    try {
        co_await api->sendRequest(id, message);
        sent = true;
    } catch (...) {
        // Kept as text for later: whether it can be shown depends on the dialog still being open,
        // which is checked below.
        failure = friendlyError(std::current_exception(), QStringLiteral("发送失败"));
    }
    // Asked again after the wait, as the user may have closed the dialog meanwhile. The toasts
    // below are shown over it and need it open.
    const bool open = self && self->isOpen();
    if (sent && !result->remark.isEmpty()) {
        // Kept even when the dialog was closed meanwhile: the request went out, and the remark
        // waits for the friend list to show this user.
        remarks->put(id, result->remark);
        // Runs after the remark is stored, so the refreshed list can already meet it. Without a
        // remark no refresh is started.
        if (auto friends = providers->notifier(friendsProvider))
            detach(friends->silentRefresh(), "add friend: refreshing the friends");
    }
    if (open) {
        if (sent) {
            // Added before the id leaves sendingIds_ below, so the row goes straight from sending
            // to requested and never offers the add button in between. The set lasts as long as
            // the dialog and so holds across later searches.
            self->requestedIds_.insert(id);
            self->_buildBody();
            detach(showAppToast(self, QStringLiteral("好友申请已发送")), "add friend: confirming the request");
        } else {
            detach(showAppError(self, failure), "add friend: reporting a failed request");
        }
    }
    // Reached after success and failure alike. After a failure the id is in neither set, so the
    // add button works again for another try.
    if (self) {
        self->sendingIds_.remove(id);
        if (self->isOpen())
            self->_buildBody();
    }
}

} // namespace nalvo
