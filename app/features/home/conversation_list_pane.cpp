/*
 * Shows the chat list, caches its rows' shaped texts and runs the row menu with its dialogs.
 * Provider changes call rebuild(), which gives the model its data and picks the view to show. To
 * paint a row, the delegate fetches its texts from TileTextCache, which remakes them when the
 * conversation object, the width, the official mark or the day changes. updateTileTexts() measures
 * and paintConversationTile() draws by the same geometry, so the two must change together. Menu
 * actions are coroutines that hold a guarded pointer and test it before using the pane after a
 * wait.
 */
#include "features/home/conversation_list_pane.h"

#include "core/network/api_exception.h"
#include "core/theme/emoji_text.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "core/utils/time_format.h"
#include "widgets/buttons.h"
#include "widgets/confirm_panel.h"
#include "widgets/load_state_stack.h"
#include "widgets/retry_view.h"
#include "widgets/text_fields.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/open_chat.h"
#include "features/home/search_view.h"
#include "features/home/shell_slots.h"
#include "libs/async/completion.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/accessibility.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/empty_state.h"
#include "widgets/focus_ring.h"
#include "features/contacts/official_ids.h"
#include "widgets/popup_menu.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"
#include "widgets/outside_text.h"
#include "widgets/dialog_host.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QPointer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nalvo::home_detail {

namespace {

constexpr int kAvatar = 44;
constexpr int kPadX = 14;

QColor unreadRed()
{
    return QColor(kBadgeRed);
}

// The pane's header and list background.
class PaneSurface final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const Theme& t = Theme::of(this);
        p.fillRect(rect(), t.surface);
        // The pane's right edge line; the inner layout leaves one pixel free at the right so that
        // no child covers it.
        p.fillRect(QRect(width() - 1, 0, 1, height()), t.border);
    }
};

} // namespace

// --- Painting --------------------------------------------------------------------------

namespace {

QStaticText staticText(const QString& text, const QFont& font)
{
    QStaticText t(text);
    // Stated, as the default guesses from the text and could read it as rich text. Preparing lays
    // the text out now; drawing reuses that layout when the painter has this same font.
    t.setTextFormat(Qt::PlainText);
    t.setPerformanceHint(QStaticText::AggressiveCaching);
    t.prepare(QTransform(), font);
    return t;
}

// Where QPainter::drawText puts a one-line text vertically centred in a box of this height.
qreal centredTop(const QFont& font, int boxHeight)
{
    return (boxHeight - QFontMetricsF(font).height()) / 2.0;
}

// Row geometry relative to the row's top left corner.
constexpr int kTextLeft = kPadX + kAvatar + 12;
// Tops of the two text lines: the first at 14, the second at 38. Each line is a box 20 high, which
// is the height centredTop() is given for them below.
constexpr int kTop = 14;
constexpr int kLineTop = kTop + 24;

} // namespace

TileFonts TileFonts::make()
{
    return {themeFont(Theme::fontBody, QFont::DemiBold), themeFont(Theme::fontSmall), themeFont(11, QFont::DemiBold),
            themeFont(13)};
}

// Brings t up to date for this row and returns false when it could be used as it was. It works in
// three steps with their own conditions: the time when it is stale or the row differs, the name
// when the time's width may have changed, the badge and last message when the row differs. A font
// change is not noticed here, so cached texts must be cleared for it.
bool updateTileTexts(TileTexts& t, const Conversation& c, int width, bool official, qint64 nowMs,
                     const TileFonts& fonts)
{
    // Compared by address: a conversation with new content is noticed because it arrives as
    // another object, so one must not be changed in place.
    const bool same = t.made == &c && t.width == width && t.official == official;
    const bool timeStale = nowMs >= t.timeValidUntilMs;
    if (same && !timeStale)
        return false;
    const int right = width - 1 - kPadX;
    bool timeChanged = !same;
    if (timeStale || !same) {
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
        QString time = c.updatedAt ? formatListTime(c.updatedAt, now) : QString();
        // The label depends on today's date, so it holds until the next local midnight; without a
        // time there is no label and nothing to expire.
        t.timeValidUntilMs = c.updatedAt ? nextLocalMidnightMs(now) : std::numeric_limits<qint64>::max();
        // Past midnight the label may read the same; then its width and layout stay, and the name
        // with them.
        if (!same || time != t.time) {
            timeChanged = true;
            t.time = std::move(time);
            t.timeWidth = t.time.isEmpty() ? 0 : QFontMetrics(fonts.time).horizontalAdvance(t.time);
            t.timeText = staticText(t.time, fonts.time);
            t.timeTop = centredTop(fonts.time, 20);
        }
    }
    if (timeChanged) {
        const int badge = official ? officialBadgeSize().width() + 6 : 0;
        // The name gets what the time and the badge leave. In a row 300 wide, right is 285; with a
        // time of 40 and no badge this gives 285 - 70 - 40 - 8 = 167. A very narrow row gives 0,
        // not a negative width.
        t.nameWidth = qMax(0, right - kTextLeft - t.timeWidth - 8 - badge);
        t.name = ShapedLine(conversationName(c), fonts.name, t.nameWidth);
        t.nameTop = centredTop(fonts.name, 20);
    }
    if (!same) {
        // Walks left from the edge past the marks of the second line, by the same steps as the
        // painting. From 285, a muted unread chat takes 12 for the dot and 20 for the bell, so the
        // message may reach 253 and is 183 wide.
        int marks = right;
        t.unread = QStaticText();
        t.unreadWidth = 0;
        if (c.unreadCount > 0) {
            if (c.isMuted) {
                marks -= 12;
            } else {
                const QString text = countBadgeText(c.unreadCount);
                // At least 18, the pill's height, so one digit sits in a circle: an advance of 7
                // gives 17 and becomes 18. An advance of 20 gives 30.
                t.unreadWidth = qMax(18, QFontMetrics(fonts.unread).horizontalAdvance(text) + 10);
                t.unread = staticText(text, fonts.unread);
                t.unreadAdvance = QFontMetricsF(fonts.unread).horizontalAdvance(text);
                t.unreadTop = centredTop(fonts.unread, 18);
                marks -= t.unreadWidth + 6;
            }
        }
        if (c.isMuted)
            marks -= 20;
        t.lastLeftOfMarks = marks;
        const int w = qMax(0, marks - kTextLeft);
        t.last = c.lastMessage ? ShapedLine(c.lastMessage->simplified(), fonts.last, w) : ShapedLine();
        t.lastTop = centredTop(fonts.last, 20);
    }
    // Kept with the prepared texts, since the painter has to set the very font they were laid out
    // in.
    t.timeFont = fonts.time;
    t.unreadFont = fonts.unread;
    t.made = &c;
    t.width = width;
    t.official = official;
    return true;
}

// Returns the texts of this conversation, made or refreshed as needed. The reference points into
// the cache, and a later call may trim it, so use it before asking for another row.
const TileTexts& TileTextCache::textsFor(const ConversationPtr& c, int width, bool official, qint64 nowMs)
{
    if (!fonts_)
        fonts_ = TileFonts::make();
    TileTexts& t = entries_[c.get()];
    // A conversation freed and another made at the same address must not find its texts.
    if (t.of.lock() != c) {
        t = TileTexts();
        t.of = c;
    }
    // Ticks rise with each call, so no two entries share one and the entry just asked for is the
    // newest; trim() therefore never drops it.
    t.used = ++tick_;
    if (updateTileTexts(t, *c, width, official, nowMs, *fonts_))
        ++made_;
    if (entries_.size() > keep_)
        trim();
    // Looked up anew, as trim() may have erased entries and so moved the one t refers to.
    return entries_[c.get()];
}

void TileTextCache::dropGone()
{
    entries_.removeIf([](const auto& it) { return it.value().of.expired(); });
}

void TileTextCache::trim()
{
    dropGone();
    if (entries_.size() <= keep_)
        return;
    // Keeps the half painted last.
    std::vector<quint64> ages;
    ages.reserve(std::size_t(entries_.size()));
    for (const TileTexts& t : std::as_const(entries_))
        ages.push_back(t.used);
    // nth_element puts the median tick in place without a full sort. With ticks 1 to 6 the middle
    // is index 3, tick 4, so 1, 2 and 3 are erased and 4, 5 and 6 stay.
    auto middle = ages.begin() + std::ptrdiff_t(ages.size() / 2);
    std::nth_element(ages.begin(), middle, ages.end());
    const quint64 oldestKept = *middle;
    entries_.removeIf([oldestKept](const auto& it) { return it.value().used < oldestKept; });
}

void TileTextCache::clear()
{
    // Both go, since the texts were measured with these fonts; the next textsFor() call makes new
    // ones.
    entries_.clear();
    fonts_.reset();
}

// Draws one row. texts, when given, must have been made for this same conversation, width and
// official mark, as the positions below are taken from it unchecked. Without it the row's texts
// are made for this one call.
void paintConversationTile(QPainter& p, const QRect& rect, const Conversation& c, bool selected, bool hovered,
                           bool official, AvatarPainter& avatars, const QWidget* themed, const TileTexts* texts)
{
    const Theme& t = Theme::of(themed);
    std::optional<TileTexts> own;
    if (!texts) {
        own.emplace();
        updateTileTexts(*own, c, rect.width(), official, QDateTime::currentMSecsSinceEpoch(), TileFonts::make());
        texts = &*own;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (selected)
        p.fillRect(rect, t.accentSoft);
    else if (hovered)
        p.fillRect(rect, t.surfaceAlt);

    const QRectF avatarBox(rect.left() + kPadX, rect.top() + (rect.height() - kAvatar) / 2.0, kAvatar, kAvatar);
    // targetId is a group's id or a user's id depending on isGroup, so it fills one of the two
    // fields and the other stays empty.
    AvatarSpec spec{.url = c.avatar,
                    .name = conversationName(c),
                    .radius = kAvatar / 2.0,
                    .isGroup = c.isGroup,
                    .groupId = c.isGroup ? std::optional<QString>(c.targetId) : std::nullopt,
                    .userId = c.isGroup ? std::nullopt : std::optional<QString>(c.targetId),
                    .forceOfficial = official};
    avatars.paint(p, avatarBox, spec, themed ? themed->devicePixelRatioF() : 1.0);
    if (c.isPinned) {
        // A small accent pin on a white disc, turned by 45°, over the avatar's top left corner.
        const QPointF centre = avatarBox.topLeft() + QPointF(3, 3);
        p.setPen(QPen(t.border, 0.8));
        p.setBrush(Qt::white);
        p.drawEllipse(centre, 8, 8);
        // A second save keeps the shift and the turn to the pin; the rest of the row is drawn
        // unrotated.
        p.save();
        p.translate(centre);
        p.rotate(45);
        paintIcon(p, IconKind::pinFilled, QRectF(-6, -6, 12, 12), t.accent);
        p.restore();
    }

    const int textLeft = rect.left() + kTextLeft;
    const int right = rect.right() - kPadX;
    const int top = rect.top() + kTop;

    // First line: the name, the official badge, the time at the right.
    p.setPen(t.text);
    texts->name.draw(p, QPointF(textLeft, top + texts->nameTop));
    if (official) {
        const QSize badgeSize = officialBadgeSize();
        const qreal x = textLeft + std::round(texts->name.advance()) + 6;
        paintOfficialBadge(p, QPointF(x, top + 9 + 0.5 - badgeSize.height() / 2.0), t);
    }
    if (!texts->time.isEmpty()) {
        p.setPen(t.mutedText);
        p.setFont(texts->timeFont);
        p.drawStaticText(QPointF(right - texts->timeWidth, top + texts->timeTop), texts->timeText);
    }

    // Second line: the last message, then the mute bell and the unread badge.
    const int lineTop = rect.top() + kLineTop;
    // Moves left as marks are drawn. In a row 300 wide at x 0 it starts at 285: a muted unread
    // chat has its dot from 277 to 285 and its bell from 259 to 273; an unmuted one with a pill 18
    // wide has it from 267 to 285.
    int marks = right;
    if (c.unreadCount > 0) {
        if (c.isMuted) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.neutral);
            p.drawEllipse(QPointF(marks - 4, lineTop + 10), 4, 4);
            marks -= 12;
        } else {
            const int w = texts->unreadWidth;
            const QRectF pill(marks - w, lineTop + 1, w, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(unreadRed());
            p.drawRoundedRect(pill, 9, 9);
            p.setPen(Qt::white);
            p.setFont(texts->unreadFont);
            p.drawStaticText(QPointF(pill.left() + (w - texts->unreadAdvance) / 2.0, pill.top() + texts->unreadTop),
                             texts->unread);
            marks -= w + 6;
        }
    }
    if (c.isMuted)
        paintIcon(p, IconKind::bellOff, QRectF(marks - 14, lineTop + 3, 14, 14), t.mutedText);
    if (c.lastMessage) {
        p.setPen(t.mutedText);
        texts->last.draw(p, QPointF(textLeft, lineTop + texts->lastTop));
    }
    p.restore();
}

// --- Model and delegate ----------------------------------------------------------------

void ConversationListModel::setConversations(std::vector<ConversationPtr> list)
{
    // Painting and data() read list_ by row, so it changes inside a reset, which also clears the
    // view's current row; rebuild() restores that.
    beginResetModel();
    list_ = std::move(list);
    endResetModel();
}

void ConversationListModel::setSelected(std::optional<ChatKey> key)
{
    if (key == selected_)
        return;
    selected_ = std::move(key);
    // With an empty list the last row would be -1, hence the check. Both the old and the new row
    // are covered, as the whole range is reported.
    if (!list_.empty())
        Q_EMIT dataChanged(index(0), index(int(list_.size()) - 1));
}

void ConversationListModel::setOfficialIds(QSet<QString> ids)
{
    if (ids == officialIds_)
        return;
    officialIds_ = std::move(ids);
    if (!list_.empty())
        Q_EMIT dataChanged(index(0), index(int(list_.size()) - 1));
}

// Builds what assistive tools can say besides the name. Absent parts are left out, so a pinned
// chat with 3 unread messages and no preview or time gives "3 条未读，已置顶".
QString conversationRowDescription(const Conversation& c, const QDateTime& now)
{
    QStringList parts;
    // The preview as the row shows it: one bounded line, so the time and marks after it stay.
    if (c.lastMessage) {
        const QString preview = outsideText(*c.lastMessage).simplified();
        if (!preview.isEmpty())
            parts << preview;
    }
    if (c.updatedAt)
        parts << formatListTime(c.updatedAt, now);
    if (c.unreadCount > 0)
        parts << QString::number(c.unreadCount) + QStringLiteral(" 条未读");
    if (c.isMuted)
        parts << QStringLiteral("免打扰");
    if (c.isPinned)
        parts << QStringLiteral("已置顶");
    return parts.join(QStringLiteral("，"));
}

bool ConversationListModel::isSelected(const Conversation& c) const
{
    // Compared by kind and target, not by id: a group and a user with equal targetId stay apart,
    // and no selection matches no row.
    return selected_ && selected_->isGroup == c.isGroup && selected_->targetId == c.targetId;
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Conversation& c = *list_[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return conversationName(c);
    if (role == Qt::AccessibleDescriptionRole)
        return conversationRowDescription(c, QDateTime::currentDateTime());
    return {};
}

void ConversationTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const ConversationPtr& c = model_->at(index.row());
    // The keyboard's current row looks hovered while the list has the focus.
    const bool keyboardRow = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    const bool hovered = (option.state & QStyle::State_MouseOver) || keyboardRow;
    const bool official = model_->isOfficial(*c);
    const TileTexts& texts = texts_.textsFor(c, option.rect.width(), official, QDateTime::currentMSecsSinceEpoch());
    paintConversationTile(*painter, option.rect, *c, model_->isSelected(*c), hovered, official, *avatars_,
                          option.widget, &texts);
}

QSize ConversationTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Constant, which the view's uniform item sizes rely on. The width is nominal: painting goes
    // by option.rect.
    return {300, kTileHeight};
}

ConversationListView::ConversationListView(QWidget* parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The hint's width of 300 can exceed the viewport, which would otherwise bring up a horizontal
    // bar.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
}

void ConversationListView::changeEvent(QEvent* event)
{
    // Cached texts were measured in the old fonts, so the delegate is told before the base class
    // reacts. Another kind of delegate makes the cast null and is left alone.
    if (event->type() == QEvent::FontChange)
        if (auto* tiles = dynamic_cast<ConversationTileDelegate*>(itemDelegate()))
            tiles->fontsChanged();
    QListView::changeEvent(event);
}

bool ConversationListView::event(QEvent* event)
{
    // The engine's font reload: the same fonts may now resolve to other files.
    if (event->type() == QEvent::ApplicationFontChange)
        if (auto* tiles = dynamic_cast<ConversationTileDelegate*>(itemDelegate()))
            tiles->fontsChanged();
    return QListView::event(event);
}

void ConversationListView::mousePressEvent(QMouseEvent* event)
{
    // A right press asks for the menu and stops here, also over empty space, so the base class
    // does not treat it as a press on a row.
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            Q_EMIT secondaryPressed(index, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ConversationListView::keyPressEvent(QKeyEvent* event)
{
    // With no current row the keys act on the first one. In an empty model index(0, 0) is invalid,
    // and both branches below skip it.
    const QModelIndex index = currentIndex().isValid() ? currentIndex()
        : model()                                      ? model()->index(0, 0)
                                                       : QModelIndex();
    // Enter on the number pad arrives with the keypad modifier, so it counts as plain; Ctrl+Enter
    // does not.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain && index.isValid()) {
        Q_EMIT openRequested(index);
        event->accept();
        return;
    }
    const bool menuKey =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey && index.isValid()) {
        Q_EMIT secondaryPressed(index, viewport()->mapToGlobal(visualRect(index).center()));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void ConversationListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // Reached with the keyboard: the first row becomes current when none is.
    if (event->reason() != Qt::MouseFocusReason && !currentIndex().isValid() && model() && model()->rowCount() > 0)
        setCurrentIndex(model()->index(0, 0));
}

// --- Remark dialog -------------------------------------------------------

RemarkPanel::RemarkPanel(const QString& initial, QWidget* parent) : DialogPanel(parent), current_(initial)
{
    setFixedWidth(360);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 18);
    col->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("设置备注"), this);
    title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
    col->addWidget(title);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("请输入备注名"));
    field_->setAccessibleName(field_->placeholderText());
    field_->setText(initial);
    styleDialogField(field_);
    col->addWidget(field_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cancel_ = makeTextButton(QStringLiteral("取消"), ButtonTone::muted, this);
    save_ = makeFilledButton(QStringLiteral("保存"), ButtonTone::accent, this);
    row->addWidget(cancel_);
    row->addWidget(save_);
    col->addLayout(row);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) { current_ = t; });
    connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    // Runs in a later turn of the event loop, when the panel can have been shown; a focus set now
    // could be lost. The whole name is selected, so typing replaces it.
    QTimer::singleShot(0, field_, [f = QPointer<QLineEdit>(field_)] {
        if (f) {
            f->setFocus();
            f->selectAll();
        }
    });
}

void RemarkPanel::save()
{
    // Whitespace alone becomes an empty remark and is still accepted. The type must be the one
    // showDialog<QString>() awaits.
    accept<QString>(current_.trimmed());
}

// --- The pane ---------------------------------------------------------------------------

ConversationListPane::ConversationListPane(ProviderContainer& providers, QWidget* parent)
    : QWidget(parent), providers_(providers)
{
    setObjectName(QStringLiteral("conversationListPane"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* surface = new PaneSurface(this);
    col->addWidget(surface);
    auto* inner = new QVBoxLayout(surface);
    inner->setContentsMargins(0, 0, 1, 0);
    inner->setSpacing(0);

    // The same search bar as the contacts and groups panes.
    auto* header = new QWidget(surface);
    header->setFixedHeight(kPaneSearchBarHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 13, 12, 13);
    row->setSpacing(8);
    search_ = new SearchField(providers_, header);
    stylePaneSearchField(search_);
    row->addWidget(search_, 1);
    row->addWidget(providers_.read(addMenuButtonFactoryProvider)(providers_, header));
    inner->addWidget(header);

    stack_ = new LoadStateStack(24, surface);
    results_ = new SearchResultsView(providers_, stack_);
    empty_ = stack_->addEmpty(QStringLiteral("还没有聊天"), QStringLiteral("点右上角的加号，和朋友打个招呼。"));
    list_ = new ConversationListView(stack_);
    model_ = new ConversationListModel(list_);
    // The painter belongs to the pane, not to the list, so its callback may run after the list is
    // gone and checks first.
    QPointer<QListView> view(list_);
    avatars_ = new AvatarPainter(
        providers_,
        [view] {
            if (view)
                view->viewport()->update();
        },
        this);
    list_->setModel(model_);
    list_->setItemDelegate(new ConversationTileDelegate(model_, avatars_, list_));
    stack_->setContent(list_);
    stack_->addWidget(results_); // the search's results take the place of the list
    inner->addWidget(stack_, 1);

    connect(stack_, &LoadStateStack::retry, this, [this] {
        detachStarted([&] { return providers_.notifier(conversationsProvider)->refresh(); },
                      "conversations: retrying the list");
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { openRow(index); });
    connect(list_, &ConversationListView::openRequested, this, [this](const QModelIndex& index) { openRow(index); });
    connect(list_, &ConversationListView::secondaryPressed, this, [this](const QModelIndex& index, const QPoint& pos) {
        if (index.isValid() && index.row() < model_->rowCount())
            detach(_showConversationMenu(model_->at(index.row()), pos), "conversations: the conversation menu");
    });
    // To assistive tools a row opens the chat and offers its menu; the open chat is selected.
    list_->setAccessibleName(QStringLiteral("聊天列表"));
    addCurrentRowRing(list_, Theme::radius);
    setRowActions(list_,
                  RowActions{
                      .press = [this](const QModelIndex& index) { openRow(index); },
                      .menu =
                          [this](const QModelIndex& index) {
                              Q_EMIT list_->secondaryPressed(
                                  index, list_->viewport()->mapToGlobal(list_->visualRect(index).center()));
                          },
                      .selected =
                          [this](const QModelIndex& index) {
                              return index.row() < model_->rowCount() && model_->isSelected(*model_->at(index.row()));
                          },
                  });

    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, conversationsProvider, again);
    providers_.watch(this, selectedConversationProvider, again);
    providers_.watch(this, conversationSearchProvider, again);
    providers_.watch(this, officialUserIdsProvider, again);
    rebuild();
}

ConversationListPane::~ConversationListPane() = default;

RetryView* ConversationListPane::errorView() const
{
    return stack_->retryView();
}

QWidget* ConversationListPane::spinner() const
{
    return stack_->busyView();
}

QWidget* ConversationListPane::body() const
{
    return stack_->currentWidget();
}

// Order matters here: the selection and official marks first, as they hold whichever view is
// shown; then the search, which hides the list whatever its state; then failure, busy, empty and
// rows.
void ConversationListPane::rebuild()
{
    const ConversationPtr selected = providers_.read(selectedConversationProvider);
    model_->setSelected(selected ? std::optional<ChatKey>(ChatKey{selected->isGroup, selected->targetId})
                                 : std::nullopt);
    try {
        model_->setOfficialIds(providers_.read(officialUserIdsProvider));
    } catch (...) {
        // No official ids: no row carries the official mark.
    }
    // The list is not updated meanwhile; clearing the query triggers another rebuild, which
    // catches up.
    if (!providers_.read(conversationSearchProvider).isEmpty()) {
        stack_->setCurrentWidget(results_);
        return;
    }
    const auto state = providers_.read(conversationsProvider);
    const ConversationList* list = state.valuePtr();
    // An error with a list still at hand keeps showing that list; the failure view is for having
    // nothing to show.
    if (state.isError() && !list) {
        stack_->showFailure(friendlyError(state.failure()));
        return;
    }
    if (!list) {
        stack_->showBusy();
        return;
    }
    if (list->empty()) {
        model_->setConversations({});
        stack_->showEmpty();
        return;
    }
    const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
    // The keyboard's current row stays on its chat across the new list.
    std::optional<ChatKey> current;
    if (const QModelIndex at = list_->currentIndex(); at.isValid() && at.row() < model_->rowCount()) {
        const ConversationPtr c = model_->at(at.row());
        current = ChatKey{c->isGroup, c->targetId};
    }
    model_->setConversations(*list);
    // Matched by key, as rows move: a chat at row 4 that comes first in the new list takes the
    // current row to 0. If it is gone, no row is current.
    if (current)
        for (int row = 0; row < model_->rowCount(); ++row) {
            const ConversationPtr c = model_->at(row);
            if (c->isGroup == current->isGroup && c->targetId == current->targetId) {
                list_->setCurrentIndex(model_->index(row, 0));
                break;
            }
        }
    // Last, since making a row current can scroll the list to it.
    list_->verticalScrollBar()->setValue(scroll);
    stack_->showContent();
}

void ConversationListPane::openRow(const QModelIndex& index)
{
    if (!index.isValid() || index.row() >= model_->rowCount())
        return;
    // A hold of its own on the conversation: openChat() may change providers and so replace the
    // model's list.
    const ConversationPtr c = model_->at(index.row());
    openChat(providers_, chatKeyOf(*c), ChatEntryHint{.id = c->id, .title = c->title, .avatar = c->avatar},
             OpenChatOptions{.readMark = ReadMark::ifListed});
}

QMenu* makeConversationMenu(const Conversation& conversation, QWidget* parent)
{
    QMenu* menu = makePopupMenu(parent, kPopupMenuRowHeight);
    menu->setObjectName(QStringLiteral("conversationMenu"));
    for (const ConvMenuItem& item : conversationMenuItems(conversation)) {
        // An entry without an action stands for a separator. The others carry the action's name,
        // which _showConversationMenu() reads back from the chosen QAction.
        if (!item.action) {
            menu->addSeparator();
            continue;
        }
        addPopupMenuItem(menu, convMenuActionName(*item.action), item.icon, item.label, item.danger);
    }
    return menu;
}

// Shows the menu and waits for a choice or a dismissal. The arguments are taken by value, since
// the coroutine goes on after its caller has returned.
QCoro::Task<> ConversationListPane::_showConversationMenu(ConversationPtr conversation, QPoint position)
{
    if (!conversation)
        co_return;
    QPointer<ConversationListPane> self(this);
    if (menu_)
        menu_->close();
    QMenu* menu = makeConversationMenu(*conversation, this);
    // Several signals below can complete this, also for one menu: after a choice, hiding still
    // reports a dismissal. The code counts on the first result being the one that holds.
    Completion<std::optional<QString>> chosen;
    connect(menu, &QMenu::triggered, menu, [chosen, menu](QAction* a) {
        chosen.complete(a->data().toString());
        menu->close();
    });
    connect(menu, &QMenu::aboutToHide, menu, [chosen] {
        // The chosen row's signal comes after the menu hides: wait one turn before calling
        // it a dismissal.
        QTimer::singleShot(0, [chosen] { chosen.complete(std::nullopt); });
    });
    // Ends the wait if the menu is destroyed before either signal, for example together with the
    // pane, its parent.
    connect(menu, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
    menu_ = menu;
    menu->popup(position);
    const std::optional<QString> value = co_await chosen.wait();
    if (!self || !value)
        co_return;
    const std::optional<ConvMenuAction> action = convMenuActionNamed(*value);
    if (!action)
        co_return;
    co_await runMenuChoice(conversation, *action);
}

// Carries out the chosen action. Toggles go by the conversation as it was when the menu opened,
// since the menu's items were made from it too, not by a newer state from the provider.
QCoro::Task<> ConversationListPane::runMenuChoice(ConversationPtr conversation, ConvMenuAction action)
{
    QPointer<ConversationListPane> self(this);
    const QString id = conversation->id;
    const ChatKey key{conversation->isGroup, conversation->targetId};
    try {
        auto controller = providers_.notifier(conversationsProvider);
        switch (action) {
        case ConvMenuAction::pin:
            co_await controller->setPinned(id, !conversation->isPinned);
            break;
        case ConvMenuAction::unread:
            // The same menu entry works both ways: with no unread messages it marks the chat
            // unread, and with one or more it marks it read.
            if (conversation->unreadCount < 1) {
                // The selection names a chat by its key: a locally built entry of the same chat
                // counts as the one marked.
                const ConversationPtr selected = providers_.read(selectedConversationProvider);
                if (selected && selected->isGroup == key.isGroup && selected->targetId == key.targetId)
                    providers_.set(selectedConversationProvider, ConversationPtr{});
                co_await controller->markUnread(id);
            } else {
                co_await controller->markReadRemote(id);
            }
            break;
        case ConvMenuAction::mute:
            co_await controller->setMuted(id, !conversation->isMuted);
            break;
        case ConvMenuAction::remark:
            if (self)
                co_await _showRemarkDialog(conversation);
            break;
        case ConvMenuAction::remove:
            if (self)
                co_await _confirmDeleteConversation(conversation);
            break;
        }
    } catch (const std::exception& e) {
        // A catch block cannot co_await, so the message is shown by a detached task.
        // friendlyError() takes the exception itself here, and the current exception pointer
        // below.
        if (self)
            detach(showAppError(self, QStringLiteral("操作失败，请重试：") + friendlyError(e)),
                   "conversations: reporting a failed menu action");
    } catch (...) {
        if (self)
            detach(showAppError(self, QStringLiteral("操作失败，请重试：") + friendlyError(std::current_exception())),
                   "conversations: reporting a failed menu action");
    }
}

// This and the remark dialog catch failures of their requests themselves, with their own wording,
// so the handler in runMenuChoice() does not report them twice.
QCoro::Task<> ConversationListPane::_confirmDeleteConversation(ConversationPtr conversation)
{
    QPointer<ConversationListPane> self(this);
    auto* panel = new ConfirmPanel(
        QStringLiteral("删除该聊天"),
        QStringLiteral("从本机聊天列表移除此聊天，收到新消息后重新显示。\n（保留聊天记录，不会删除好友）"),
        QStringLiteral("删除"), true);
    panel->setObjectName(QStringLiteral("deleteConversationDialog"));
    const std::optional<bool> ok = co_await showDialog<bool>(this, panel);
    if (!self || !ok || !*ok)
        co_return;
    const ChatKey key{conversation->isGroup, conversation->targetId};
    try {
        auto controller = providers_.notifier(conversationsProvider);
        co_await controller->remove(conversation->id);
        // providers_ is reached through this, so the pane is checked again after the wait.
        if (!self)
            co_return;
        // Read after the removal: the user may have opened another chat meanwhile, which must stay
        // selected. On a failure this is not reached and the selection stays.
        const ConversationPtr selected = providers_.read(selectedConversationProvider);
        if (selected && selected->isGroup == key.isGroup && selected->targetId == key.targetId)
            providers_.set(selectedConversationProvider, ConversationPtr{});
    } catch (...) {
        if (self)
            detach(
                showAppError(self, QStringLiteral("删除聊天失败，请重试：") + friendlyError(std::current_exception())),
                "conversations: reporting a failed delete");
    }
}

QCoro::Task<> ConversationListPane::_showRemarkDialog(ConversationPtr conversation)
{
    QPointer<ConversationListPane> self(this);
    auto* panel = new RemarkPanel(conversationName(*conversation));
    panel->setObjectName(QStringLiteral("remarkDialog"));
    const std::optional<QString> text = co_await showDialog<QString>(this, panel);
    if (!self || !text)
        co_return;
    try {
        auto controller = providers_.notifier(conversationsProvider);
        co_await controller->setRemark(conversation->id, conversation->targetId, *text);
        // Contacts and profiles name the friend by the friend list's remark: it is reloaded
        // too, so the new name is the friend's name everywhere.
        if (self && providers_.exists(friendsProvider))
            detach(providers_.notifier(friendsProvider)->silentRefresh(),
                   "conversations: reloading friends after a remark");
    } catch (...) {
        if (self)
            detach(showAppError(self, QStringLiteral("备注设置失败：") + friendlyError(std::current_exception())),
                   "conversations: reporting a failed remark");
    }
}

} // namespace nalvo::home_detail
