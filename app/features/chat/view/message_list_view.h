#pragma once

// The scrolling message list of an open chat: newest at the bottom, painted rows, one layout
// per message kept until the message or the bubble width changes, and only the rows on screen
// painted. Only the rows near the viewport (and a row a jump goes to) are laid out; the others
// carry an estimated height until they come near, and when a row gets its real height the
// position is corrected so that what is on screen stays put. The position is measured from
// the newest end (offset 0 is the bottom), so a page of older messages added above changes
// nothing on screen. Text is selectable with the mouse (copied with the copy shortcut) and
// addresses in it open when clicked; the row's own menu is the only context menu.
//
// A row's geometry is measured by message_row_layout.h and drawn by message_row_painters.h;
// the view keeps the rows and their pictures, scrolls, hit-tests and paints what is on screen.

#include "data/models/group.h"
#include "data/models/message.h"
#include "features/chat/chat_state.h"
#include "features/chat/view/chat_bubbles.h"
#include "features/chat/view/message_row_layout.h"
#include "features/chat/view/message_row_painters.h"
#include "widgets/accessibility.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QDate>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

class AvatarPainter;
class ChatViewHost;
class ImageLoader;
class ProviderContainer;
class TimeSource;
class Timer;

namespace chatview_detail {

struct Row;

// Who is looking: what decides "own" and the own avatar.
struct ListViewer {
    QString currentUserId;
    std::optional<QString> myAvatar;
    QString myName = QStringLiteral("我");
};

// What one row drew at its last paint, read back from its layout rather than from the
// message: the automation hook and the tests compare it with what a person sees.
struct PaintedRow {
    QString id;
    QString kind; // "notice", "text", "image", "sticker", "video", "file" or "audio"
    QStringList lines; // text and notices: each drawn line, without its break characters
    QString quoteName; // the quote block's sender line (empty: none drawn)
    QString quoteText; // the quote block's text line (empty: no quote block)
    QString status; // "已读", "未读", a failure reason, or empty
    bool sending = false; // the small spinner under the body
    QString link; // "重发" or "重新添加好友"
    QString timeText; // the separator above the row (empty: none)
    bool pictureLoaded = false;
    QRect rect; // the row in viewport coordinates, its separator included
    QRect body; // the body (an image's picture box) in viewport coordinates
};

// What a row says to assistive tools: who sent it, its kind and text (line breaks kept),
// its time, its mark ("已读", "未读", "发送中", a failure) and what it quotes.
struct RowReading {
    QString sender; // "我" for one's own
    QString kind; // "文字", "图片", "表情", "视频", "文件", "语音" or "通知"
    QString text;
    QString time;
    QString status;
    QString quote; // "回复 <name>：<text>" (empty: no quote)
    // The whole row read out: "<sender>：<text>", then kind, time, mark and quote.
    QString name() const;
    QString description() const;
};

// A Tab stop: the keyboard is on one row at a time (the newest when the list takes the
// focus), Up and Down move to the older or newer one and scroll it into view, Home and End
// to the oldest loaded and the newest, Enter opens a picture, video, file or voice message (or
// resends a failed one), and the menu key or Shift+F10 opens the row's menu. Assistive tools
// see a list of rows, each read as RowReading and pressed or asked for its menu.
class MessageListView final : public QAbstractScrollArea, public AccessibleSource {
    Q_OBJECT
public:
    MessageListView(ChatViewHost& host, TimeSource& time, QWidget* parent = nullptr);
    ~MessageListView() override;

    // A new chat state: rows whose message object is unchanged keep their layout.
    void setState(const ChatState& state);
    void setViewer(const ListViewer& viewer);
    void setMembers(QHash<QString, GroupMember> members);
    // The chat's title or avatar changed (the host's args): rows and quotes that show them.
    void chatChanged();
    void setHighlight(const std::optional<QString>& id);
    std::optional<QString> highlight() const { return highlight_; }
    // Selection mode: marks in front of the rows, a tap toggles.
    void setSelection(bool selecting, const QSet<QString>& selected);
    bool selecting() const { return selecting_; }
    bool isSelected(const QString& id) const { return selected_.contains(id); }

    // Pixels between the newest end and the bottom of the viewport.
    int offset() const { return offset_; }
    int maxOffset() const;
    void setOffset(int offset);
    // Moves to target over duration on the list's clock (ease in and out).
    void animateTo(int target, std::chrono::milliseconds duration);
    // Moves to where offsetToReveal(id, alignment) says, asked again on every step: the rows
    // passed on the way get their real heights, which moves the row's place.
    void animateToReveal(const QString& id, double alignment, std::chrono::milliseconds duration);
    bool animating() const;

    // The offset that puts the row of id at alignment (0 = bottom edge) of the viewport's
    // extent, or none when no row shows it. Lays out that row and the rows that would be on
    // screen around it (what shows now does not move).
    std::optional<int> offsetToReveal(const QString& id, double alignment);
    // The row of id in viewport coordinates (without its time separator).
    std::optional<QRect> rowRect(const QString& id) const;
    // How the row of id is drawn: "text", "image", "sticker", "video", "audio", "file" or
    // "notice" (empty when no row shows it).
    QString rowKind(const QString& id) const;
    // The message under a viewport point.
    MessagePtr messageAt(const QPoint& viewportPos) const;
    int rowCount() const { return int(rows_.size()); }
    // Row layouts made so far (each row once per width, and only when it comes near).
    int layoutsMade() const { return layoutsMade_; }
    // Rows painted by the last paint.
    int rowsPainted() const { return rowsPainted_; }
    // The rows the last paint drew, oldest first.
    std::vector<PaintedRow> paintedRows() const;
    // The tooltip of what lies under a viewport point (empty: none).
    QString toolTipAt(const QPoint& viewportPos) const;
    // Whether the spinners' repaint timer is armed.
    bool ticking() const { return ticker_ != nullptr; }
    QString selectedText() const;
    // The width bubbles may take (42 % of the window's).
    int bubbleMaxWidth() const;

    // The row the keyboard is on (empty: none yet).
    QString currentId() const { return currentId_; }
    // Puts the keyboard on that row, scrolls it into view and tells assistive tools.
    void setCurrentId(const QString& id);
    // The id of the row at index (oldest first), empty past the end.
    QString idAt(int index) const;
    int indexOf(const QString& id) const;
    std::optional<RowReading> readingOf(const QString& id) const;
    // What Enter does on the row; false when it does nothing there.
    bool pressRow(const QString& id);
    bool pressable(const QString& id) const;
    // The row's menu, at its bubble.
    void openRowMenu(const QString& id);
    QAccessibleInterface* makeAccessible() override;
    // The interface assistive tools get for the row of id (made on first use).
    QAccessibleInterface* accessibleRow(const QString& id);

Q_SIGNALS:
    void offsetChanged(int offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Hit;
    // Takes the bubble width the window gives now (once the list has shown), then layoutChanged.
    void widthMayHaveChanged();
    // The width notices wrap at.
    int noticeWidth() const;
    // After heights changed: the tops, the rows near the viewport, the scroll bar, a repaint.
    // The rows from firstChanged on may have new heights (the default: any row may).
    void layoutChanged(std::size_t firstChanged = 0);
    // Fills every quote again from the rows' messages and the names known now.
    void refreshQuotes();
    RowInput inputOf(const Row& row, int maxWidth, int noticeWidth) const;
    void layoutRow(Row& row, int maxWidth);
    void estimateRow(Row& row, int maxWidth) const;
    bool laidOut(const Row& row) const;
    void recomputeTops();
    // Lays out the rows meeting content y [from, to) that are not laid out at this width;
    // rows below the anchor change the offset by what they grew, so the view stays still.
    // Returns whether any row was laid out.
    bool layoutRange(int from, int to);
    // The rows on screen and a viewport's height above and below them.
    bool layoutNear(int viewTop);
    void settle();
    // The row whose place on screen a height change must not move.
    int anchorRow() const;
    void animate(std::function<int()> target, std::chrono::milliseconds duration);
    int contentHeight() const { return contentHeight_; }
    int loaderHeight() const;
    // Top of the viewport in content coordinates.
    int viewTop() const;
    int rowIndexAtContentY(int y) const;
    // The first row whose bottom is below y (rows_.size() when none).
    int firstRowEndingBelow(int y) const;
    QPointF blockOrigin(const Row& row, int rowTop) const;
    std::optional<Hit> hitAt(const QPoint& viewportPos) const;
    void syncScrollBar();
    // A row at the painter's origin; the block from its picture where one is kept.
    void paintRow(QPainter& p, RowPaintContext& ctx, Row& row);
    void paintBlock(QPainter& p, RowPaintContext& ctx, Row& row, const QPointF& origin);
    // Who a bubble row shows: the own user, a group's sender or the peer.
    AvatarSpec avatarOf(const Row& row) const;
    void dropPictures();
    void requestImage(Row& row);
    void imageArrived(const QString& messageId, QImage image, bool failed);
    // An image's aspect, once read: the row is laid out again at its real height.
    void aspectArrived(const QString& messageId, double aspect);
    void activate(const Hit& hit);
    void ensureTicker(bool needed);
    // Time separators say "昨天" and weekdays relative to today: at each local midnight they
    // are worked out again.
    void watchTheDay();
    // The keyboard's keys on the rows; true when the key was theirs.
    bool rowKey(QKeyEvent* event);
    // The ring round the keyboard's row while the keyboard is in use.
    void paintKeyboardRow(QPainter& p);
    // The bubble (or notice) of a row in viewport coordinates.
    std::optional<QRectF> bubbleRect(const QString& id) const;
    // Drops what assistive tools were given for rows that are gone.
    void forgetGoneRows();
    void announceChangedRows(const QStringList& ids);
    void announceArrivals(const QStringList& ids, const std::vector<std::pair<QString, QString>>& confirmed);
    // The interface given for the row of from now stands for the row of to; false when none was.
    bool carryAccessibleRow(const QString& from, const QString& to);

    ChatViewHost& host_;
    TimeSource& time_;
    ProviderContainer& providers_;
    std::shared_ptr<ImageLoader> images_;
    AvatarPainter* avatars_ = nullptr;

    std::vector<std::shared_ptr<Row>> rows_; // oldest first
    std::deque<std::weak_ptr<Row>> cached_; // rows holding a picture of their block, oldest first
    QHash<QString, int> indexById_;
    std::vector<int> tops_; // content y of each row
    std::size_t topsDirty_ = 0; // the first row whose top may be stale
    int contentHeight_ = 0;
    bool hasMore_ = false;
    bool loadingMore_ = false;
    int offset_ = 0;
    bool syncing_ = false;
    int layoutWidth_ = -1; // the bubble width rows are laid out for; -1 before the list first shows

    ListViewer viewer_;
    QHash<QString, GroupMember> members_;
    std::optional<QString> highlight_;
    bool selecting_ = false;
    QSet<QString> selected_;

    // Text selection inside one row's text.
    QString selRowId_;
    int selAnchor_ = -1;
    int selCursor_ = -1;
    bool pressedOnText_ = false;
    QPoint pressPos_;

    std::unique_ptr<Timer> ticker_;
    std::unique_ptr<Timer> animation_;
    std::unique_ptr<Timer> midnight_;
    QDate labelsDay_; // the local day the separators' texts were made for
    int noticeWidth_ = -1; // the width notices wrap at; -1 before the list first shows
    std::vector<QString> painted_; // ids of the rows the last paint drew
    QString currentId_; // the keyboard's row
    QHash<QString, QAccessible::Id> accessRows_; // rows assistive tools were given
    int layoutsMade_ = 0;
    int rowsPainted_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace chatview_detail

} // namespace nalvo
