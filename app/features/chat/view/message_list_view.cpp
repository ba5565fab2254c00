#include "features/chat/view/message_list_view.h"

#include "core/network/api_endpoints.h"
#include "core/theme/chat_list_metrics.h"
#include "core/theme/theme.h"
#include "core/utils/time_format.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_text.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/chat/view/message_row_layout.h"
#include "features/chat/view/message_row_painters.h"
#include "libs/async/time_source.h"
#include "providers.h"
#include "widgets/avatar.h"
#include "widgets/focus_ring.h"
#include "widgets/image_cache.h"
#include "widgets/outside_text.h"
#include "libs/async/detach.h"
#include "libs/images/picture_decode.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace nalvo::chatview_detail {

namespace {

using M = ChatListMetrics;

constexpr auto kFrame = std::chrono::milliseconds(16); // a scroll animation's step
constexpr auto kSpinnerTick = std::chrono::milliseconds(50); // spinners' repaint
constexpr int kClickSlop = 4; // a release this near its press is a click

std::optional<QString> mediaUrlOf(ProviderContainer& providers, const Message& m)
{
    const QUrl origin = providers.read(serviceSettingsProvider).origin;
    if (origin.isEmpty())
        return m.mediaFullUrl();
    return m.mediaFullUrl(origin.toString(QUrl::StripTrailingSlash));
}

} // namespace

struct MessageListView::Hit {
    HitKind kind;
    int row;
    QPointF local; // in the text's own coordinates for text hits
};

struct Row {
    MessagePtr message; // the chat state's own object
    MessagePtr shown; // the same, or for a reply a copy with the quote filled in
    std::optional<qint64> createdMs;
    bool showTime = false;
    QString timeText;

    // The layout, for one bubble width; until then the height is estimated.
    int laidWidth = -1;
    int height = 0;
    RowLayout layout;

    // Images: the aspect once known, the picture at its shown size.
    std::optional<double> aspect;
    QImage picture;
    QSize pictureFor;
    bool requested = false;
    bool failed = false;
    QString source; // what the picture came from
    // The loading placeholder was on screen: when the picture comes it fades out over it.
    bool placeholderShown = false;
    std::optional<qint64> pictureArrivedMs; // on the list's monotonic clock

    // The block as last drawn.
    QImage cache;
    bool cacheDark = false;
};

namespace {

QString sourceOf(ProviderContainer& providers, const Message& m)
{
    if (m.localBytes && !m.localBytes->isEmpty())
        return QStringLiteral("bytes:") + QString::number(quintptr(m.localBytes->constData()), 16);
    return mediaUrlOf(providers, m).value_or(QString());
}

// The aspect of a picture as it shows (its orientation applied), from its header.
std::optional<double> aspectOfBytes(const QByteArray& bytes)
{
    const auto s = images::shownPictureSize(bytes);
    if (s && s->width() > 0 && s->height() > 0)
        return double(s->width()) / double(s->height());
    return std::nullopt;
}

// The aspects of the network pictures shown so far, by cache key. A list built again (the chat
// opened once more) lays such a picture out at its size at once and finds it decoded in the
// memory cache without waiting: no loading ring over a picture that was just on screen.
QHash<QString, double>& shownAspects()
{
    static QHash<QString, double> aspects;
    return aspects;
}

std::optional<double> shownAspectOf(const QString& source)
{
    if (source.isEmpty() || source.startsWith(QLatin1String("bytes:")))
        return std::nullopt;
    const auto it = shownAspects().constFind(stableImageCacheKey(source));
    if (it == shownAspects().constEnd())
        return std::nullopt;
    return *it;
}

void rememberShownAspect(const QString& source, double aspect)
{
    if (source.isEmpty() || source.startsWith(QLatin1String("bytes:")))
        return;
    constexpr qsizetype kKept = 4096; // a few hundred kilobytes at most
    if (shownAspects().size() >= kKept)
        shownAspects().clear();
    shownAspects().insert(stableImageCacheKey(source), aspect);
}

} // namespace

MessageListView::MessageListView(ChatViewHost& host, TimeSource& time, QWidget* parent)
    : QAbstractScrollArea(parent), host_(host), time_(time), providers_(host.providers())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(M::wheelStep);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // Tab reaches the rows too (a click still gives the focus, for copying).
    setFocusPolicy(Qt::StrongFocus);
    ensureAccessibility();
    try {
        images_ = providers_.read(imageLoaderProvider);
    } catch (...) {
        images_ = nullptr;
    }
    avatars_ = new AvatarPainter(
        providers_,
        [this] {
            dropPictures();
            viewport()->update();
        },
        this);
}

MessageListView::~MessageListView()
{
    *alive_ = false;
    for (QAccessible::Id id : std::as_const(accessRows_))
        QAccessible::deleteAccessibleInterface(id);
}

int MessageListView::bubbleMaxWidth() const
{
    const QWidget* w = window();
    return std::max(M::bubbleMinWidth, int(M::bubbleShare * (w ? w->width() : width())));
}

int MessageListView::loaderHeight() const
{
    return hasMore_ ? M::loaderHeight : 0;
}

int MessageListView::maxOffset() const
{
    return std::max(0, contentHeight_ - viewport()->height());
}

int MessageListView::viewTop() const
{
    return contentHeight_ - offset_ - viewport()->height();
}

void MessageListView::setState(const ChatState& state)
{
    hasMore_ = state.hasMore;
    loadingMore_ = state.loadingMore;

    QHash<const Message*, std::shared_ptr<Row>> byObject;
    QHash<QString, std::shared_ptr<Row>> byId;
    byObject.reserve(int(rows_.size()));
    for (auto& r : rows_) {
        byObject.insert(r->message.get(), r);
        byId.insert(r->message->id, r);
    }
    MessagesById messages;
    messages.reserve(int(state.messages.size()));
    for (const auto& m : state.messages)
        messages.insert(m->id, m);

    const ChatViewArgs chat = host_.args();
    auto nameOf = [&](const Message& quoted) { return replyDisplayName(providers_, chat, quoted); };
    const int width = layoutWidth_ >= 0 ? layoutWidth_ : bubbleMaxWidth();
    // What the state itself changes is laid out at once, as if every row were laid out: a
    // laid-out row that changed, and messages after the newest one shown (a push, a send).
    // Only rows that never were near the viewport stay estimated (a first fill, older pages).
    const QString oldNewest = rows_.empty() ? QString() : rows_.back()->message->id;
    bool pastOldNewest = false;
    std::vector<Row*> now;
    QStringList reread; // rows an assistive tool was given that now read differently
    std::vector<std::pair<QString, QString>> confirmed; // a sent message's temporary id, its id now
    QStringList arrived; // rows after the newest one shown that were not there (a push, a send)

    std::vector<std::shared_ptr<Row>> next;
    next.reserve(state.messages.size());
    std::optional<qint64> previousMs;
    for (const auto& m : state.messages) {
        std::shared_ptr<Row> row = byObject.value(m.get());
        const std::optional<qint64> createdMs = row ? row->createdMs : createdMsOf(*m);
        const bool showTime = shouldShowTime(previousMs, createdMs);
        previousMs = createdMs;
        if (row) {
            bool changed = false;
            if (row->showTime != showTime) {
                row->showTime = showTime;
                changed = true;
            }
            if (m->replyToId && !m->replyToId->isEmpty()) {
                Message shown = withReplyPreview(*m, messages, nameOf);
                if (shown.replyContent != row->shown->replyContent
                    || shown.replySenderName != row->shown->replySenderName) {
                    row->shown = std::make_shared<const Message>(std::move(shown));
                    changed = true;
                }
            }
            if (changed) {
                if (accessRows_.contains(m->id))
                    reread << m->id;
                if (layoutWidth_ >= 0 && laidOut(*row))
                    now.push_back(row.get());
                row->laidWidth = -1;
                estimateRow(*row, width);
            }
        } else {
            // A message just confirmed replaces the row it was sent as: to assistive tools (and
            // the keyboard) it is the same row.
            if (m->clientMessageId && !byId.contains(m->id)) {
                const QString sentAs = QStringLiteral("temp_") + *m->clientMessageId;
                if (sentAs != m->id && byId.contains(sentAs))
                    confirmed.emplace_back(sentAs, m->id);
            }
            row = std::make_shared<Row>();
            row->message = m;
            row->createdMs = createdMs;
            const bool replying = m->replyToId && !m->replyToId->isEmpty();
            row->shown = replying ? std::make_shared<const Message>(withReplyPreview(*m, messages, nameOf)) : m;
            row->showTime = showTime;
            bool wasLaidOut = false;
            // A new object of a message already shown (upload progress, the read flag) keeps
            // its picture while it comes from the same source.
            if (auto old = byId.value(m->id)) {
                wasLaidOut = layoutWidth_ >= 0 && laidOut(*old);
                if (accessRows_.contains(m->id))
                    reread << m->id;
                if (old->source == sourceOf(providers_, *m)) {
                    row->aspect = old->aspect;
                    row->picture = old->picture;
                    row->pictureFor = old->pictureFor;
                    row->requested = old->requested;
                    row->failed = old->failed;
                    row->placeholderShown = old->placeholderShown;
                    row->pictureArrivedMs = old->pictureArrivedMs;
                    row->source = old->source;
                }
            }
            estimateRow(*row, width);
            if (layoutWidth_ >= 0 && (wasLaidOut || pastOldNewest))
                now.push_back(row.get());
            if (pastOldNewest && !byId.contains(m->id))
                arrived << m->id;
        }
        if (!pastOldNewest && !oldNewest.isEmpty() && m->id == oldNewest)
            pastOldNewest = true;
        next.push_back(std::move(row));
    }
    rows_ = std::move(next);
    indexById_.clear();
    indexById_.reserve(int(rows_.size()));
    for (int i = 0; i < int(rows_.size()); ++i)
        indexById_.insert(rows_[std::size_t(i)]->message->id, i);
    if (!selRowId_.isEmpty() && !indexById_.contains(selRowId_))
        selRowId_.clear();
    for (Row* row : now)
        layoutRow(*row, layoutWidth_);
    for (const auto& [sentAs, id] : confirmed) {
        if (currentId_ == sentAs)
            currentId_ = id;
        if (carryAccessibleRow(sentAs, id))
            reread << id;
    }
    forgetGoneRows();
    layoutChanged();
    announceChangedRows(reread);
    announceArrivals(arrived, confirmed);
}

void MessageListView::announceArrivals(const QStringList& ids,
                                       const std::vector<std::pair<QString, QString>>& confirmed)
{
    for (const QString& id : ids) {
        if (std::any_of(confirmed.begin(), confirmed.end(), [&](const auto& c) { return c.second == id; }))
            continue; // one's own message confirmed: the same row
        const int index = indexOf(id);
        if (index < 0)
            continue;
        // The list has a row more.
        if (QAccessible::isActive())
            if (QAccessibleInterface* row = accessibleRow(id)) {
                QAccessibleEvent created(row, QAccessible::ObjectCreated);
                QAccessible::updateAccessibility(&created);
            }
        // Someone else's message in the chat on screen is read out as it comes, without
        // taking the keyboard from where it is.
        const MessagePtr& m = rows_[std::size_t(index)]->message;
        if (m->isMine || !isVisible())
            continue;
        if (const auto reading = readingOf(id))
            announce(this, reading->name());
    }
}

void MessageListView::setViewer(const ListViewer& viewer)
{
    const bool changed = viewer.currentUserId != viewer_.currentUserId;
    viewer_ = viewer;
    if (changed) {
        // Which rows are one's own changed: every row is laid out again as it comes near.
        for (auto& r : rows_)
            r->laidWidth = -1;
        layoutChanged();
    } else {
        dropPictures();
        viewport()->update();
    }
}

void MessageListView::dropPictures()
{
    for (const auto& weak : cached_)
        if (auto row = weak.lock())
            row->cache = QImage();
    cached_.clear();
}

void MessageListView::setMembers(QHash<QString, GroupMember> members)
{
    members_ = std::move(members);
    dropPictures();
    // Quotes name their senders from the member list: the names made before it arrived
    // (the raw fallback, "澜珀用户") give way to the members' own.
    refreshQuotes();
}

void MessageListView::chatChanged()
{
    dropPictures();
    refreshQuotes();
}

void MessageListView::refreshQuotes()
{
    MessagesById messages;
    messages.reserve(int(rows_.size()));
    for (const auto& r : rows_)
        messages.insert(r->message->id, r->message);
    const ChatViewArgs chat = host_.args();
    auto nameOf = [&](const Message& quoted) { return replyDisplayName(providers_, chat, quoted); };
    const int width = layoutWidth_ >= 0 ? layoutWidth_ : bubbleMaxWidth();
    for (auto& r : rows_) {
        const Message& m = *r->message;
        if (!m.replyToId || m.replyToId->isEmpty())
            continue;
        Message shown = withReplyPreview(m, messages, nameOf);
        if (shown.replyContent == r->shown->replyContent && shown.replySenderName == r->shown->replySenderName)
            continue;
        r->shown = std::make_shared<const Message>(std::move(shown));
        const bool wasLaidOut = layoutWidth_ >= 0 && laidOut(*r);
        r->laidWidth = -1;
        estimateRow(*r, width);
        if (wasLaidOut)
            layoutRow(*r, layoutWidth_);
    }
    layoutChanged();
}

void MessageListView::setHighlight(const std::optional<QString>& id)
{
    highlight_ = id;
    viewport()->update();
}

void MessageListView::setSelection(bool selecting, const QSet<QString>& selected)
{
    selecting_ = selecting;
    selected_ = selected;
    if (selecting)
        selRowId_.clear();
    viewport()->update();
}

bool MessageListView::laidOut(const Row& row) const
{
    return row.laidWidth == layoutWidth_;
}

void MessageListView::widthMayHaveChanged()
{
    // Nothing is laid out before the list first shows: its window's width is not final yet.
    // A new width leaves every row with its old height as the estimate until it comes near.
    if (isVisible() || layoutWidth_ >= 0) {
        layoutWidth_ = bubbleMaxWidth();
        // Notices wrap over the list's own width, which can change while the window's does not.
        if (noticeWidth() != noticeWidth_) {
            noticeWidth_ = noticeWidth();
            for (auto& r : rows_)
                if (isNotice(*r->shown))
                    r->laidWidth = -1;
        }
    }
    layoutChanged();
}

int MessageListView::noticeWidth() const
{
    // Whether or not the scroll bar shows: the width stays the same when it comes and goes.
    return width() - 2 * M::sideMargin - verticalScrollBar()->sizeHint().width();
}

void MessageListView::layoutChanged(std::size_t firstChanged)
{
    topsDirty_ = std::min(topsDirty_, firstChanged);
    recomputeTops();
    settle();
    syncScrollBar();
    viewport()->update();
}

void MessageListView::recomputeTops()
{
    // The rows above the first changed one keep their tops: a step costs the same in a long
    // chat as in a short one.
    const std::size_t from = std::min({topsDirty_, rows_.size(), tops_.size()});
    tops_.resize(rows_.size());
    int y = from == 0 ? loaderHeight() : tops_[from - 1] + rows_[from - 1]->height;
    for (std::size_t i = from; i < rows_.size(); ++i) {
        tops_[i] = y;
        y += rows_[i]->height;
    }
    topsDirty_ = rows_.size();
    contentHeight_ = y + M::bottomPadding;
    offset_ = std::clamp(offset_, 0, maxOffset());
}

int MessageListView::firstRowEndingBelow(int y) const
{
    // Row bottoms grow with the index, as the tops do.
    int i = std::max(0, int(std::upper_bound(tops_.begin(), tops_.end(), y) - tops_.begin()) - 1);
    while (i < int(rows_.size()) && tops_[std::size_t(i)] + rows_[std::size_t(i)]->height <= y)
        ++i;
    return i;
}

int MessageListView::anchorRow() const
{
    // The lowest row on screen that already has its real height; with none, the row at the
    // bottom edge (it keeps its bottom where it is).
    const int top = viewTop();
    const int bottom = top + viewport()->height();
    int i = int(std::upper_bound(tops_.begin(), tops_.end(), bottom - 1) - tops_.begin()) - 1;
    const int edge = i;
    for (; i >= 0 && tops_[std::size_t(i)] + rows_[std::size_t(i)]->height > top; --i)
        if (laidOut(*rows_[std::size_t(i)]))
            return i;
    return edge;
}

bool MessageListView::layoutRange(int from, int to)
{
    if (layoutWidth_ < 0 || rows_.empty())
        return false;
    // What is on screen now stays where it is. The offset counts from the newest end, so rows
    // above the anchor change nothing on screen and rows below it move it by what they grow.
    // At either end the view stays at that end.
    const bool atBottom = offset_ == 0;
    const bool atTop = !atBottom && offset_ >= maxOffset();
    const int anchor = atBottom ? int(rows_.size()) - 1 : anchorRow();
    // Inside the anchor row (a long text may fill the screen) only what grows below the
    // viewport moves what is on screen.
    const int viewBottom = viewTop() + viewport()->height();
    int grown = 0;
    bool any = false;
    std::size_t firstChanged = rows_.size();
    for (int i = firstRowEndingBelow(from); i < int(rows_.size()) && tops_[std::size_t(i)] < to; ++i) {
        Row& r = *rows_[std::size_t(i)];
        const int before = r.height;
        const int top = tops_[std::size_t(i)];
        bool changed = false;
        if (!laidOut(r)) {
            layoutRow(r, layoutWidth_);
            changed = true;
        }
        // A long text is laid out piece by piece: the pieces in the range now.
        qreal belowSplit = 0;
        const qreal split = i == anchor ? viewBottom - top : (i > anchor ? -1 : r.height + 1);
        if (layOutTextNear(r.layout, inputOf(r, layoutWidth_, noticeWidth()), from - top, to - top, split,
                           &belowSplit)) {
            r.height = r.layout.height;
            r.cache = QImage();
            changed = true;
        }
        if (!changed)
            continue;
        any = true;
        if (r.height != before)
            firstChanged = std::min(firstChanged, std::size_t(i));
        if (i > anchor)
            grown += r.height - before;
        else if (i == anchor)
            grown += int(std::lround(belowSplit));
    }
    if (!any)
        return false;
    offset_ += grown;
    topsDirty_ = std::min(topsDirty_, firstChanged);
    recomputeTops();
    if (atTop)
        offset_ = maxOffset();
    return true;
}

bool MessageListView::layoutNear(int top)
{
    const int h = viewport()->height();
    const int margin = std::max(h, M::nearMarginMin);
    return layoutRange(top - margin, top + h + margin);
}

void MessageListView::settle()
{
    // Each pass lays out at least one row, so this ends; usually after one or two.
    while (layoutNear(viewTop())) {}
}

void MessageListView::syncScrollBar()
{
    syncing_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, maxOffset());
    bar->setPageStep(viewport()->height());
    bar->setValue(maxOffset() - offset_);
    syncing_ = false;
}

void MessageListView::setOffset(int offset)
{
    animation_.reset();
    const int clamped = std::clamp(offset, 0, maxOffset());
    if (clamped == offset_)
        return; // not a move: nobody hears of it (the paging trigger would fire for nothing)
    offset_ = clamped;
    settle();
    syncScrollBar();
    viewport()->update();
    Q_EMIT offsetChanged(offset_);
}

void MessageListView::animateTo(int target, std::chrono::milliseconds duration)
{
    animate([target] { return target; }, duration);
}

void MessageListView::animateToReveal(const QString& id, double alignment, std::chrono::milliseconds duration)
{
    animate([this, id, alignment] { return offsetToReveal(id, alignment).value_or(offset_); }, duration);
}

void MessageListView::animate(std::function<int()> target, std::chrono::milliseconds duration)
{
    animation_.reset();
    const int from = offset_;
    const auto start = time_.monotonic();
    auto step = [this, from, target = std::move(target), start, duration] {
        const double t = std::clamp(std::chrono::duration<double, std::milli>(time_.monotonic() - start).count()
                                        / double(duration.count()),
                                    0.0, 1.0);
        const double eased = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(t);
        const int to = target();
        const int value = std::clamp(int(std::lround(from + (to - from) * eased)), 0, maxOffset());
        if (value != offset_) {
            offset_ = value;
            settle();
            syncScrollBar();
            viewport()->update();
            Q_EMIT offsetChanged(offset_);
        }
        if (t >= 1)
            animation_.reset();
    };
    animation_ = time_.every(kFrame, std::move(step));
}

bool MessageListView::animating() const
{
    return animation_ && animation_->active();
}

void MessageListView::scrollContentsBy(int, int)
{
    if (syncing_)
        return;
    animation_.reset();
    offset_ = std::clamp(maxOffset() - verticalScrollBar()->value(), 0, maxOffset());
    settle();
    syncScrollBar(); // the rows that came near may have moved the newest end
    viewport()->update();
    Q_EMIT offsetChanged(offset_);
}

void MessageListView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    if (bubbleMaxWidth() != layoutWidth_)
        widthMayHaveChanged();
}

void MessageListView::hideEvent(QHideEvent* event)
{
    // Another tab, a closed pane, a minimised window: nothing is drawn, so nothing ticks. The
    // next paint arms what it needs again.
    QAbstractScrollArea::hideEvent(event);
    ticker_.reset();
    midnight_.reset();
}

void MessageListView::watchTheDay()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(time_.nowMs());
    if (now.date() != labelsDay_) {
        labelsDay_ = now.date();
        for (auto& r : rows_)
            r->timeText.clear();
    }
    if (midnight_)
        return;
    const qint64 wait = std::max<qint64>(1, nextLocalMidnightMs(now) - now.toMSecsSinceEpoch());
    midnight_ = time_.singleShot(std::chrono::milliseconds(wait), [this] {
        midnight_.reset();
        viewport()->update();
    });
}

void MessageListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    widthMayHaveChanged();
}

std::optional<int> MessageListView::offsetToReveal(const QString& id, double alignment)
{
    const auto it = indexById_.constFind(id);
    if (it == indexById_.constEnd())
        return std::nullopt;
    const std::size_t index = std::size_t(*it);
    auto target = [&] {
        const Row& row = *rows_[index];
        const int sep = row.showTime ? M::separatorHeight : 0;
        const int h = row.height - sep;
        const int bottomFromEnd = contentHeight_ - (tops_[index] + row.height);
        const int t = int(std::lround(bottomFromEnd - alignment * (viewport()->height() - h)));
        return std::clamp(t, 0, maxOffset());
    };
    // The row itself, then what would be on screen around it, until nothing there is
    // estimated: every row laid out can move the row's place.
    bool changed = layoutRange(tops_[index], tops_[index] + 1);
    while (layoutNear(contentHeight_ - target() - viewport()->height()))
        changed = true;
    if (changed) {
        syncScrollBar();
        viewport()->update();
    }
    return target();
}

std::optional<QRect> MessageListView::rowRect(const QString& id) const
{
    const auto it = indexById_.constFind(id);
    if (it == indexById_.constEnd())
        return std::nullopt;
    const Row& row = *rows_[std::size_t(*it)];
    const int sep = row.showTime ? M::separatorHeight : 0;
    const int top = tops_[std::size_t(*it)] - viewTop() + sep;
    return QRect(0, top, viewport()->width(), row.height - sep);
}

int MessageListView::rowIndexAtContentY(int y) const
{
    if (tops_.empty() || y < tops_.front())
        return -1;
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    const int i = int(it - tops_.begin()) - 1;
    if (i < 0 || i >= int(rows_.size()) || y >= tops_[std::size_t(i)] + rows_[std::size_t(i)]->height)
        return -1;
    return i;
}

QString MessageListView::rowKind(const QString& id) const
{
    const auto it = indexById_.constFind(id);
    if (it == indexById_.constEnd())
        return QString();
    return rowKindName(rows_[std::size_t(*it)]->layout.kind);
}

MessagePtr MessageListView::messageAt(const QPoint& pos) const
{
    const int i = rowIndexAtContentY(viewTop() + pos.y());
    return i < 0 ? nullptr : rows_[std::size_t(i)]->message;
}

QPointF MessageListView::blockOrigin(const Row& row, int rowTop) const
{
    const int left = M::sideMargin + (selecting_ ? M::markColumn : 0);
    const qreal y = rowTop + row.layout.blockTop;
    if (row.layout.kind == RowKind::notice)
        return {qreal(left), y};
    const qreal x = row.layout.mine ? viewport()->width() - M::sideMargin - row.layout.blockWidth : qreal(left);
    return {x, y};
}

RowInput MessageListView::inputOf(const Row& row, int maxWidth, int noticeWidth) const
{
    return RowInput{*row.shown, viewer_.currentUserId, host_.args().isGroup, row.showTime, maxWidth, noticeWidth,
                    row.aspect};
}

void MessageListView::layoutRow(Row& r, int maxWidth)
{
    ++layoutsMade_;
    r.laidWidth = maxWidth;
    r.cache = QImage();
    const Message& m = *r.shown;
    // The picture follows its source: a new one starts again (its aspect too); local bytes
    // tell an image's aspect before it is decoded.
    if (!isNotice(m) && (m.type == MessageType::image || m.type == MessageType::sticker)) {
        const bool hasBytes = m.localBytes && !m.localBytes->isEmpty();
        if (hasBytes || (m.mediaUrl && !m.mediaUrl->isEmpty())) {
            const QString source = sourceOf(providers_, m);
            if (source != r.source) {
                r.source = source;
                r.aspect.reset();
                r.picture = QImage();
                r.requested = r.failed = false;
            }
            if (m.type == MessageType::image && !r.aspect)
                r.aspect = hasBytes ? aspectOfBytes(*m.localBytes) : shownAspectOf(r.source);
        }
    }
    r.layout = measureRow(inputOf(r, maxWidth, noticeWidth()), Measure::exact);
    r.height = r.layout.height;
}

void MessageListView::estimateRow(Row& r, int maxWidth) const
{
    // The height layoutRow would give, without breaking text into lines. Before the list first
    // shows its own width is not known: the bubbles' width (42 % of the window) is a fair part
    // of it.
    const int notices = noticeWidth_ >= 0 ? noticeWidth_ : maxWidth * 8 / 5;
    r.height = measureRow(inputOf(r, maxWidth, notices), Measure::estimate).height;
}

// --- Painting ---------------------------------------------------------------------------------

void MessageListView::ensureTicker(bool needed)
{
    if (needed && !ticker_)
        ticker_ = time_.every(kSpinnerTick, [this] { viewport()->update(); });
    else if (!needed)
        ticker_.reset();
}

void MessageListView::paintEvent(QPaintEvent*)
{
    // Every path that moves the view settles it; this only guards against one that did not.
    if (layoutNear(viewTop())) {
        settle();
        syncScrollBar();
    }
    watchTheDay();
    QPainter p(viewport());
    const ChatBubbleColors& colors = ChatBubbleColors::of(this);
    RowPaintContext ctx{
        Theme::of(this), colors, devicePixelRatioF(),
        std::chrono::duration_cast<std::chrono::milliseconds>(time_.monotonic().time_since_epoch()).count()};
    ctx.visible = QRectF(viewport()->rect());
    p.fillRect(viewport()->rect(), colors.background);
    rowsPainted_ = 0;
    painted_.clear();
    ticker_.reset();
    const int top = viewTop();
    const int bottom = top + viewport()->height();
    if (hasMore_ && loadingMore_ && top < M::loaderHeight)
        paintSpinner(p, ctx, QPointF(viewport()->width() / 2.0, M::loaderHeight / 2.0 - top), M::loaderSpinner,
                     colors.mineBubble, M::loaderSpinnerStroke, std::nullopt);
    int i = std::max(0, int(std::upper_bound(tops_.begin(), tops_.end(), top) - tops_.begin()) - 1);
    for (; i < int(rows_.size()) && tops_[std::size_t(i)] < bottom; ++i) {
        Row& row = *rows_[std::size_t(i)];
        if (tops_[std::size_t(i)] + row.height <= top)
            continue;
        p.save();
        p.translate(0, tops_[std::size_t(i)] - top);
        paintRow(p, ctx, row);
        p.restore();
        ++rowsPainted_;
        painted_.push_back(row.message->id);
    }
    paintKeyboardRow(p);
    ensureTicker(ctx.turning);
}

void MessageListView::paintRow(QPainter& p, RowPaintContext& ctx, Row& r)
{
    const int w = viewport()->width();
    const int sep = r.showTime ? M::separatorHeight : 0;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    if (r.showTime && r.timeText.isEmpty())
        r.timeText = formatMessageTime(r.shown->createdAt, QDateTime::fromMSecsSinceEpoch(time_.nowMs()));
    if (r.showTime && !r.timeText.isEmpty())
        paintTimeSeparator(p, ctx, r.timeText, w, 0);
    const QRectF frame(M::frameInset, sep, w - 2 * M::frameInset, r.height - sep);
    if (highlight_ && *highlight_ == r.message->id)
        paintHighlight(p, frame);
    if (selecting_) {
        const QRectF mark(M::sideMargin + M::markInset, frame.center().y() - M::markSize / 2.0, M::markSize,
                          M::markSize);
        paintSelectionMark(p, ctx, mark, selected_.contains(r.message->id));
    }

    const QPointF o = blockOrigin(r, 0);
    if (r.layout.kind == RowKind::notice) {
        paintNotice(p, ctx, r.layout, QPointF((w - std::max(M::noticeMinWidth, noticeWidth())) / 2.0, o.y()));
        return;
    }

    // The block (avatar, name, bubble, body, status) is drawn once into a picture of its own
    // and blitted afterwards; rows that move (spinners, rings) or show a text selection are
    // drawn live.
    const bool animated = (r.layout.mine && r.shown->sendStatus == SendStatus::sending)
        || (imageLike(r.layout.kind) && r.picture.isNull() && !r.failed) || r.pictureArrivedMs.has_value();
    const bool selectedText = selRowId_ == r.message->id && selAnchor_ >= 0 && selAnchor_ != selCursor_;
    // The picture is a raster cache: a painter on anything else (a recording, a printer) gets
    // the block itself. A long text is drawn live too, only its pieces on screen: a picture of
    // all of it would take a row's height of pixels.
    const bool rasterTarget = p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster;
    const bool longText = r.layout.text && r.layout.text->pieced();
    if (animated || selectedText || !rasterTarget || longText) {
        paintBlock(p, ctx, r, o);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    const QSize size(int(std::ceil(r.layout.blockWidth * dpr)),
                     int(std::ceil((r.height - r.layout.blockTop - M::rowPadding) * dpr)));
    if (r.cache.isNull() || r.cacheDark != ctx.theme.isDark || r.cache.size() != size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto visible = std::exchange(ctx.visible, std::nullopt); // the picture holds the whole block
        paintBlock(ip, ctx, r, QPointF(0, 0));
        ctx.visible = visible;
        ip.end();
        r.cache = std::move(image);
        r.cacheDark = ctx.theme.isDark;
        cached_.push_back(rows_[std::size_t(indexById_.value(r.message->id))]);
        while (cached_.size() > M::cachedBlocks) {
            if (auto old = cached_.front().lock(); old && old.get() != &r)
                old->cache = QImage();
            cached_.pop_front();
        }
    }
    p.drawImage(o, r.cache);
}

AvatarSpec MessageListView::avatarOf(const Row& r) const
{
    // Also the profile a tap on the avatar opens.
    AvatarSpec spec;
    spec.radius = M::avatar / 2.0;
    const Message& m = *r.shown;
    const ChatViewArgs& chat = host_.args();
    if (r.layout.mine) {
        spec.url = viewer_.myAvatar;
        spec.name = viewer_.myName;
        spec.userId = viewer_.currentUserId;
    } else if (chat.isGroup) {
        const auto it = members_.constFind(m.senderId);
        const GroupMember* member = it == members_.constEnd() ? nullptr : &*it;
        spec.url = groupSenderAvatar(m, member);
        spec.name = groupSenderName(m, member);
        spec.userId = m.senderId;
    } else {
        spec.url = chat.avatar;
        spec.name = chat.title;
        spec.userId = chat.targetId;
    }
    return spec;
}

void MessageListView::paintBlock(QPainter& p, RowPaintContext& ctx, Row& r, const QPointF& o)
{
    // A picture is asked for when its body is drawn without one, or at a new size.
    if (imageLike(r.layout.kind)) {
        const QSize want = (r.layout.body.size() * ctx.devicePixelRatio).toSize();
        if (r.picture.isNull() || (r.pictureFor != want && !r.requested))
            requestImage(r);
    }
    std::optional<TextRange> selection;
    if (r.layout.kind == RowKind::text && selRowId_ == r.message->id && selAnchor_ >= 0 && selCursor_ != selAnchor_)
        selection = TextRange{std::min(selAnchor_, selCursor_), std::abs(selCursor_ - selAnchor_)};
    PictureState picture{r.picture, r.failed};
    if (imageLike(r.layout.kind) && r.picture.isNull() && !r.failed)
        r.placeholderShown = true;
    if (r.pictureArrivedMs) {
        const qint64 since = ctx.clockMs - *r.pictureArrivedMs;
        if (since < M::placeholderFadeMs)
            picture.placeholderLeft = 1.0 - double(std::max<qint64>(0, since)) / M::placeholderFadeMs;
        else
            r.pictureArrivedMs.reset();
    }
    const BlockSubject subject{*r.shown, avatarOf(r), picture, selection};
    chatview_detail::paintBlock(p, ctx, r.layout, subject, *avatars_, o);
}

void MessageListView::requestImage(Row& r)
{
    if (r.requested)
        return;
    r.requested = true;
    const Message& m = *r.shown;
    const bool sticker = r.layout.kind == RowKind::sticker;
    const int decodeWidth = sticker ? M::stickerDecodeWidth : M::pictureDecodeWidth;
    if (m.localBytes && !m.localBytes->isEmpty()) {
        // Decoded on a worker as the network's pictures are, at the size shown: a 48 Mpx photo
        // being sent is never held whole, nor decoded on the window's thread.
        QSize want = (displaySize(r.aspect, sticker) * devicePixelRatioF()).toSize();
        if (want.width() > decodeWidth)
            want = QSize(decodeWidth, std::max(1, want.height() * decodeWidth / want.width()));
        const ImageLoaderOptions limits = images_ ? images_->options() : ImageLoaderOptions{};
        auto decodeLocal = [](std::weak_ptr<bool> alive, MessageListView* self, QByteArray bytes, QSize want,
                              ImageLoaderOptions limits, QString id) -> QCoro::Task<> {
            auto work = [bytes, want, limits]() -> QImage {
                try {
                    return ImageLoader::decode(bytes, want, limits);
                } catch (...) {
                    return QImage(); // shown as a broken picture
                }
            };
            QFuture<QImage> decoding = QtConcurrent::run(work);
            QImage image = co_await decoding;
            const auto live = alive.lock();
            if (!live || !*live)
                co_return;
            self->imageArrived(id, image, image.isNull());
        };
        detach(decodeLocal(alive_, this, *m.localBytes, want, limits, m.id), "chat: decoding a picture being sent");
        return;
    }
    const auto url = mediaUrlOf(providers_, m);
    if (!url || !images_) {
        r.failed = true;
        return;
    }
    // Shown before at this size: drawn in this very paint, from the memory cache.
    if (sticker || r.aspect) {
        const ImageRequest shown{QUrl(*url), stableImageCacheKey(*url),
                                 (displaySize(r.aspect, sticker) * devicePixelRatioF()).toSize()};
        if (std::optional<QImage> held = images_->peek(shown); held && !held->isNull()) {
            imageArrived(m.id, std::move(*held), false);
            return;
        }
    }
    // The loader decodes at the shown size on its worker and caches that, not the photo. An
    // image's shown size follows its aspect: unknown, it is read from the file's header first
    // (the file then stays in the disk cache for the decode).
    auto load = [](std::weak_ptr<bool> alive, MessageListView* self, std::shared_ptr<ImageLoader> loader, QString url,
                   QString id, std::optional<double> aspect, bool sticker, qreal dpr) -> QCoro::Task<> {
        QImage image;
        bool failed = false;
        try {
            const QUrl address(url);
            const QString key = stableImageCacheKey(url);
            if (!sticker && !aspect) {
                const QByteArray bytes = co_await loader->fileBytes(address, key);
                const auto live = alive.lock();
                if (!live || !*live)
                    co_return;
                aspect = aspectOfBytes(bytes);
                if (aspect)
                    self->aspectArrived(id, *aspect);
            }
            const ImageRequest request{address, key, (displaySize(aspect, sticker) * dpr).toSize()};
            image = co_await loader->load(request);
        } catch (...) {
            failed = true;
        }
        const auto live = alive.lock();
        if (!live || !*live)
            co_return;
        self->imageArrived(id, image, failed || image.isNull());
    };
    detach(load(alive_, this, images_, *url, m.id, r.aspect, sticker, devicePixelRatioF()), "chat: loading a picture");
}

void MessageListView::aspectArrived(const QString& messageId, double aspect)
{
    const auto it = indexById_.constFind(messageId);
    if (it == indexById_.constEnd())
        return;
    Row& r = *rows_[std::size_t(*it)];
    if (r.aspect)
        return;
    r.aspect = aspect;
    rememberShownAspect(r.source, aspect);
    if (layoutWidth_ >= 0)
        layoutRow(r, layoutWidth_);
    else
        estimateRow(r, bubbleMaxWidth());
    layoutChanged(std::size_t(*it));
}

void MessageListView::imageArrived(const QString& messageId, QImage image, bool failed)
{
    const auto it = indexById_.constFind(messageId);
    if (it == indexById_.constEnd())
        return;
    Row& r = *rows_[std::size_t(*it)];
    if (failed) {
        r.failed = true;
        r.cache = QImage();
        viewport()->update();
        return;
    }
    const bool sticker = r.layout.kind == RowKind::sticker;
    if (!sticker && !r.aspect && image.height() > 0)
        aspectArrived(messageId, double(image.width()) / double(image.height()));
    // The picture comes at the size it is shown; a placeholder that was seen fades out over it.
    if (r.placeholderShown && !image.isNull() && !sticker)
        r.pictureArrivedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(time_.monotonic().time_since_epoch()).count();
    r.placeholderShown = false;
    r.picture = std::move(image);
    r.pictureFor = (displaySize(r.aspect, sticker) * devicePixelRatioF()).toSize();
    r.cache = QImage();
    viewport()->update();
}

// --- Input ------------------------------------------------------------------------------------

namespace {

// An own attachment that failed to go out: there is nothing to open yet (its "重发" sends it).
bool unsentOwn(const Row& r)
{
    return r.layout.mine && r.shown->sendStatus == SendStatus::failed;
}

} // namespace

std::optional<MessageListView::Hit> MessageListView::hitAt(const QPoint& pos) const
{
    const int i = rowIndexAtContentY(viewTop() + pos.y());
    if (i < 0)
        return std::nullopt;
    const Row& r = *rows_[std::size_t(i)];
    const int rowTop = tops_[std::size_t(i)] - viewTop();
    const QPointF o = blockOrigin(r, rowTop);
    const QPointF local = QPointF(pos) - o;
    for (const auto& [rect, kind] : r.layout.hits) {
        if (rect.contains(local)) {
            if (kind == HitKind::text)
                return Hit{kind, i, local - r.layout.textOrigin};
            return Hit{kind, i, local};
        }
    }
    return Hit{HitKind::text, i, QPointF(-1, -1)};
}

void MessageListView::mousePressEvent(QMouseEvent* event)
{
    pressPos_ = event->position().toPoint();
    pressedOnText_ = false;
    const MessagePtr message = messageAt(pressPos_);
    // The keyboard goes on from the row pressed.
    if (message)
        currentId_ = message->id;
    setFocus(Qt::MouseFocusReason);
    if (!message) {
        selRowId_.clear();
        viewport()->update();
        return;
    }
    if (selecting_) {
        if (event->button() == Qt::LeftButton)
            host_.toggleSelect(message->id);
        return;
    }
    if (event->buttons() == Qt::RightButton) {
        const MessageActions actions = providers_.read(messageActionsProvider);
        if (actions.showMessageMenu)
            actions.showMessageMenu(host_, message, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const auto hit = hitAt(pressPos_);
    selRowId_.clear();
    if (hit && hit->kind == HitKind::text && hit->local.x() >= 0) {
        Row& r = *rows_[std::size_t(hit->row)];
        if (r.layout.text) {
            selRowId_ = r.message->id;
            selAnchor_ = selCursor_ = r.layout.text->cursorAt(hit->local);
            pressedOnText_ = true;
        }
    }
    viewport()->update();
}

void MessageListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (pressedOnText_ && (event->buttons() & Qt::LeftButton)) {
        const auto it = indexById_.constFind(selRowId_);
        if (it != indexById_.constEnd()) {
            const Row& r = *rows_[std::size_t(*it)];
            const QPointF o = blockOrigin(r, tops_[std::size_t(*it)] - viewTop());
            selCursor_ = r.layout.text->cursorAt(QPointF(pos) - o - r.layout.textOrigin);
            viewport()->update();
        }
        return;
    }
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (!selecting_) {
        if (const auto hit = hitAt(pos)) {
            const Row& r = *rows_[std::size_t(hit->row)];
            if (hit->kind == HitKind::text && hit->local.x() >= 0 && r.layout.text) {
                shape = Qt::IBeamCursor;
                const int c = r.layout.text->cursorAt(hit->local);
                for (const auto& [start, len] : r.layout.links)
                    if (c >= start && c < start + len)
                        shape = Qt::PointingHandCursor;
            } else if (hit->kind != HitKind::text && !(hit->kind == HitKind::file && r.layout.uploading)) {
                shape = Qt::PointingHandCursor;
            }
        }
    }
    viewport()->setCursor(shape);
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasText = pressedOnText_;
    pressedOnText_ = false;
    if (selecting_ || event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    if ((pos - pressPos_).manhattanLength() > kClickSlop)
        return;
    if (wasText)
        selRowId_.clear();
    if (const auto hit = hitAt(pos))
        activate(*hit);
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a text selects all of it (in selection mode its press has toggled).
    if (selecting_)
        return;
    const auto hit = hitAt(event->position().toPoint());
    if (hit && hit->kind == HitKind::text && hit->local.x() >= 0) {
        const Row& r = *rows_[std::size_t(hit->row)];
        if (r.layout.text) {
            selRowId_ = r.message->id;
            selAnchor_ = 0;
            selCursor_ = int(r.layout.text->text().size());
            viewport()->update();
        }
    }
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event)
{
    // The row's own menu opened on the press; nothing else offers one.
    event->accept();
}

void MessageListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    if (rowKey(event))
        return;
    QAbstractScrollArea::keyPressEvent(event);
}

bool MessageListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        viewport()->unsetCursor();
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport()); // own text
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

QString MessageListView::toolTipAt(const QPoint& pos) const
{
    if (selecting_)
        return {};
    const auto hit = hitAt(pos);
    if (hit && hit->kind == HitKind::audio)
        return QStringLiteral("使用系统播放器打开语音");
    return {};
}

std::vector<PaintedRow> MessageListView::paintedRows() const
{
    std::vector<PaintedRow> out;
    out.reserve(painted_.size());
    for (const QString& id : painted_) {
        const auto it = indexById_.constFind(id);
        if (it == indexById_.constEnd())
            continue;
        const Row& r = *rows_[std::size_t(*it)];
        PaintedRow row;
        row.id = id;
        row.kind = rowKindName(r.layout.kind);
        if (r.layout.text && (r.layout.kind == RowKind::text || r.layout.kind == RowKind::notice)) {
            for (QString part : r.layout.text->drawnLines()) {
                part.removeIf(isLineBreak);
                row.lines.push_back(part);
            }
        }
        if (!r.layout.quote.isNull()) {
            row.quoteName = nonBlank(r.shown->replySenderName).value_or(QString());
            row.quoteText = quotedLine(*r.shown);
        }
        row.status = r.layout.statusText;
        row.sending = r.layout.statusSpinner;
        row.link = r.layout.linkText;
        row.timeText = r.showTime ? r.timeText : QString();
        row.pictureLoaded = imageLike(r.layout.kind) && !r.picture.isNull();
        row.rect = QRect(0, tops_[std::size_t(*it)] - viewTop(), viewport()->width(), r.height);
        row.body = r.layout.body.translated(blockOrigin(r, tops_[std::size_t(*it)] - viewTop())).toRect();
        out.push_back(std::move(row));
    }
    return out;
}

QString MessageListView::selectedText() const
{
    const auto it = indexById_.constFind(selRowId_);
    if (selRowId_.isEmpty() || it == indexById_.constEnd() || selAnchor_ < 0 || selAnchor_ == selCursor_)
        return {};
    const Row& r = *rows_[std::size_t(*it)];
    if (!r.layout.text)
        return {};
    const int a = std::min(selAnchor_, selCursor_);
    QString text = r.layout.text->text().mid(a, std::abs(selCursor_ - selAnchor_));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void MessageListView::activate(const Hit& hit)
{
    const Row& r = *rows_[std::size_t(hit.row)];
    const MessagePtr message = r.message;
    const Message& m = *r.shown;
    switch (hit.kind) {
    case HitKind::avatar: {
        const AvatarSpec who = avatarOf(r);
        host_.openProfile(who.userId.value_or(QString()), who.name, who.url);
        break;
    }
    case HitKind::quote:
        if (m.replyToId)
            host_.jumpToMessage(*m.replyToId);
        break;
    case HitKind::image: {
        if (r.layout.uploading || !mediaUrlOf(providers_, m))
            break;
        const MessageActions actions = providers_.read(messageActionsProvider);
        if (actions.openImageViewer)
            actions.openImageViewer(host_, message);
        break;
    }
    case HitKind::video:
        if (!unsentOwn(r))
            detach(openChatAttachment(this, mediaUrlOf(providers_, m).value_or(QString()), QStringLiteral("视频")),
                   "chat: opening a video");
        break;
    case HitKind::file:
        if (!r.layout.uploading && !unsentOwn(r))
            detach(openChatAttachment(this, mediaUrlOf(providers_, m).value_or(QString()), QStringLiteral("文件")),
                   "chat: opening a file");
        break;
    case HitKind::audio:
        detach(openChatAttachment(this, mediaUrlOf(providers_, m).value_or(QString()), QStringLiteral("语音")),
               "chat: opening a voice message");
        break;
    case HitKind::resend: {
        auto controller = providers_.notifier(chatControllerProvider(host_.key()));
        detach(controller->resend(message), "chat: resending a message");
        break;
    }
    case HitKind::reAdd: {
        const MessageActions actions = providers_.read(messageActionsProvider);
        if (actions.reAddFriend)
            actions.reAddFriend(host_);
        break;
    }
    case HitKind::text: {
        if (!r.layout.text || hit.local.x() < 0)
            break;
        const int c = r.layout.text->cursorAt(hit.local);
        for (const auto& [start, len] : r.layout.links) {
            if (c >= start && c < start + len) {
                // An address no program takes says so, as an attachment does.
                detach(openChatAttachment(this, r.layout.text->text().mid(start, len), QStringLiteral("链接")),
                       "chat: opening a link");
                break;
            }
        }
        break;
    }
    }
}

// --- the keyboard and assistive tools ----------------------------------------------------

QString RowReading::name() const
{
    if (kind == QStringLiteral("通知"))
        return text;
    return sender + QStringLiteral("：") + text;
}

QString RowReading::description() const
{
    QStringList parts{kind};
    for (const QString& part : {time, status, quote})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral("，"));
}

QString MessageListView::idAt(int index) const
{
    return index >= 0 && index < int(rows_.size()) ? rows_[std::size_t(index)]->message->id : QString();
}

int MessageListView::indexOf(const QString& id) const
{
    return indexById_.value(id, -1);
}

std::optional<RowReading> MessageListView::readingOf(const QString& id) const
{
    const int i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    const Row& r = *rows_[std::size_t(i)];
    const Message& m = *r.shown;
    RowReading out;
    const ChatViewArgs& chat = host_.args();
    const bool mine = isOwnMessage(m, viewer_.currentUserId);
    if (mine) {
        out.sender = QStringLiteral("我");
    } else if (chat.isGroup) {
        const auto it = members_.constFind(m.senderId);
        out.sender = outsideText(groupSenderName(m, it == members_.constEnd() ? nullptr : &*it));
    } else {
        out.sender = outsideText(chat.title);
    }
    QString text;
    switch (r.layout.kind) {
    case RowKind::notice:
        out.kind = QStringLiteral("通知");
        text = shownBodyText(noticeText(m, viewer_.currentUserId));
        break;
    case RowKind::text:
        out.kind = QStringLiteral("文字");
        text = shownBodyText(bodyText(m));
        break;
    case RowKind::image:
        out.kind = QStringLiteral("图片");
        text = QStringLiteral("[图片]");
        break;
    case RowKind::sticker:
        out.kind = QStringLiteral("表情");
        text = QStringLiteral("[表情]");
        break;
    case RowKind::video:
        out.kind = QStringLiteral("视频");
        text = QStringLiteral("[视频] ")
            + (m.content.trimmed().isEmpty() ? QStringLiteral("视频") : outsideText(m.content));
        break;
    case RowKind::file:
        out.kind = QStringLiteral("文件");
        text = QStringLiteral("[文件] ") + (m.content.isEmpty() ? QStringLiteral("文件") : outsideText(m.content));
        break;
    case RowKind::audio:
        out.kind = QStringLiteral("语音");
        text = QStringLiteral("[语音]");
        break;
    }
    // What the screen shows, bounded and with direction controls as marks; every line break
    // as one "\n", as the bubble breaks its lines.
    out.text = text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    out.time = formatMessageTime(m.createdAt, QDateTime::fromMSecsSinceEpoch(time_.nowMs()));
    if (mine && r.layout.kind != RowKind::notice) {
        if (m.sendStatus == SendStatus::sending)
            out.status = QStringLiteral("发送中");
        else if (m.sendStatus == SendStatus::failed)
            out.status = outsideText(nonBlank(m.failReason).value_or(QStringLiteral("发送失败")));
        else if (!chat.isGroup)
            out.status = m.isRead ? QStringLiteral("已读") : QStringLiteral("未读");
    }
    if (m.replyToId && !m.replyToId->isEmpty()) {
        const QString who = outsideText(nonBlank(m.replySenderName).value_or(QString()));
        const QString quoted = quotedLine(m);
        out.quote = QStringLiteral("回复 ") + (who.isEmpty() ? quoted : who + QStringLiteral("：") + quoted);
    }
    return out;
}

bool MessageListView::pressable(const QString& id) const
{
    const int i = indexOf(id);
    if (i < 0)
        return false;
    const Row& r = *rows_[std::size_t(i)];
    return selecting_ || mediaKind(r.layout.kind) || !r.layout.linkText.isEmpty();
}

bool MessageListView::pressRow(const QString& id)
{
    const int i = indexOf(id);
    if (i < 0)
        return false;
    if (selecting_) {
        host_.toggleSelect(id);
        return true;
    }
    const Row& r = *rows_[std::size_t(i)];
    std::optional<HitKind> kind;
    switch (r.layout.kind) {
    case RowKind::image:
    case RowKind::sticker:
        kind = HitKind::image;
        break;
    case RowKind::video:
        kind = HitKind::video;
        break;
    case RowKind::file:
        kind = HitKind::file;
        break;
    case RowKind::audio:
        kind = HitKind::audio;
        break;
    case RowKind::text:
    case RowKind::notice:
        // A failed message's own link: resend it, or add the friend again.
        if (!r.layout.linkText.isEmpty())
            kind = r.layout.linkKind;
        break;
    }
    if (!kind)
        return false;
    activate(Hit{*kind, i, QPointF()});
    return true;
}

std::optional<QRectF> MessageListView::bubbleRect(const QString& id) const
{
    const int i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    const Row& r = *rows_[std::size_t(i)];
    if (!laidOut(r))
        return std::nullopt;
    const QPointF o = blockOrigin(r, tops_[std::size_t(i)] - viewTop());
    if (r.layout.kind == RowKind::notice) {
        const int w = std::max(M::noticeMinWidth, noticeWidth());
        const QPointF at((viewport()->width() - w) / 2.0, o.y());
        return QRectF(at, QSizeF(w, r.height - r.layout.blockTop - M::rowPadding));
    }
    QRectF box = r.layout.bubble;
    if (box.isEmpty())
        box = QRectF(0, 0, r.layout.blockWidth, r.height - r.layout.blockTop);
    return box.translated(o);
}

void MessageListView::openRowMenu(const QString& id)
{
    const int i = indexOf(id);
    if (i < 0 || selecting_)
        return;
    const MessageActions actions = providers_.read(messageActionsProvider);
    if (!actions.showMessageMenu)
        return;
    setCurrentId(id);
    const auto box = bubbleRect(id);
    const QPoint at = box ? box->center().toPoint() : viewport()->rect().center();
    actions.showMessageMenu(host_, rows_[std::size_t(i)]->message, viewport()->mapToGlobal(at));
}

void MessageListView::setCurrentId(const QString& id)
{
    if (indexOf(id) < 0)
        return;
    currentId_ = id;
    // Into view: the row's top at the top when it is above (or taller than the view), its
    // bottom at the bottom when it is below.
    if (const auto rect = rowRect(id)) {
        if (rect->top() < 0 || rect->height() > viewport()->height()) {
            if (const auto to = offsetToReveal(id, 1.0))
                setOffset(*to);
        } else if (rect->bottom() >= viewport()->height()) {
            if (const auto to = offsetToReveal(id, 0.0))
                setOffset(*to);
        }
    }
    viewport()->update();
    if (hasFocus())
        notifyFocus(accessibleRow(id));
}

bool MessageListView::rowKey(QKeyEvent* event)
{
    if (rows_.empty())
        return false;
    const int key = event->key();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int current = std::max(0, indexOf(currentId_));
    const bool menuKey = key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier);
    if (menuKey) {
        if (!event->isAutoRepeat())
            openRowMenu(idAt(current));
        event->accept();
        return true;
    }
    if (mods != Qt::NoModifier)
        return false;
    int to = -1;
    switch (key) {
    case Qt::Key_Up:
        to = indexOf(currentId_) < 0 ? int(rows_.size()) - 1 : std::max(0, current - 1);
        break;
    case Qt::Key_Down:
        to = std::min(int(rows_.size()) - 1, current + 1);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = int(rows_.size()) - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (key == Qt::Key_Space && !selecting_)
            return false;
        if (!event->isAutoRepeat())
            pressRow(idAt(current));
        event->accept();
        return true;
    default:
        return false;
    }
    setCurrentId(idAt(to));
    event->accept();
    return true;
}

void MessageListView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (rows_.empty())
        return;
    // Reached with the keyboard: the row it was on, else the newest.
    if (indexOf(currentId_) < 0)
        currentId_ = rows_.back()->message->id;
    if (event->reason() != Qt::MouseFocusReason)
        setCurrentId(currentId_);
    else
        notifyFocus(accessibleRow(currentId_));
}

void MessageListView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void MessageListView::paintKeyboardRow(QPainter& p)
{
    if (currentId_.isEmpty() || !showsFocusRing(this))
        return;
    if (const auto box = bubbleRect(currentId_))
        paintFocusRing(p, this, box->adjusted(-4, -4, 4, 4), Theme::radius);
}

void MessageListView::announceChangedRows(const QStringList& ids)
{
    if (!QAccessible::isActive())
        return;
    for (const QString& id : ids) {
        QAccessibleInterface* row = accessibleRow(id);
        if (!row)
            continue;
        for (const auto kind : {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
            QAccessibleEvent event(row, kind);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void MessageListView::forgetGoneRows()
{
    if (!currentId_.isEmpty() && !indexById_.contains(currentId_))
        currentId_.clear();
    for (auto it = accessRows_.begin(); it != accessRows_.end();) {
        if (indexById_.contains(it.key())) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(it.value());
        it = accessRows_.erase(it);
    }
}

} // namespace nalvo::chatview_detail
