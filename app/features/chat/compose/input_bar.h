#pragma once

// The compose bar under the message list: the tool row, the attachments waiting to be sent,
// the text box and the send button with its send-key menu, and the emoji panel. The bar holds
// no message state: its owner hands it the pending list and every action. The pieces live in
// `detail` so that tests can drive them.

#include "features/chat/compose/compose_rules.h"

#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTextEdit>
#include <QUrl>

#include <functional>
#include <map>
#include <vector>

class QAction;
class QHBoxLayout;
class QMenu;
class QScrollArea;
class QAbstractButton;

class QLabel;

namespace nalvo {

class Tappable;

struct InputBarActions {
    std::function<void()> onSend;
    std::function<void(bool)> onSendWithEnterChanged;
    std::function<void()> onPickImage;
    std::function<void()> onPickVideo;
    std::function<void()> onPickFile;
    std::function<void()> onOpenSearch;
    // Started by Ctrl+V without waiting; the text box pastes text as usual meanwhile.
    std::function<void()> onPaste;
    std::function<void(int index)> onRemovePending;
    // Local files dropped onto the text box.
    std::function<void(const QList<QUrl>&)> onFilesDropped;
};

namespace detail {

// The multi-line text box. Every key press goes to keyHandler first (true: handled, the box
// does nothing more); it follows input-method compositions so that Enter can commit one.
class ComposeTextEdit final : public QTextEdit {
public:
    explicit ComposeTextEdit(QWidget* parent);

    std::function<bool(QKeyEvent*)> keyHandler;
    std::function<void(const QList<QUrl>&)> filesDropped;

    ComposeTextValue value() const;
    // Applies a value (text, caret or selection); drops any composition.
    void setValue(const ComposeTextValue& value);
    bool everFocused() const { return everFocused_; }
    // Gives every line the compose box's spacing (after the text was replaced whole).
    void applyLineHeight();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool everFocused_ = false;
    int preeditLength_ = 0;
};

// The send pill: "发送" on the left, the send-key menu behind the arrow on the right. Each half
// is a button of its own for the keyboard and assistive tools (two Tab stops after the text
// box, pressed with Space or Enter, a light ring on the pill); the mouse is handled by the pill.
class SendButton final : public QWidget {
public:
    static constexpr int kSendWidth = 74;
    static constexpr int kMenuWidth = 32;
    static constexpr int kHeight = 38;

    explicit SendButton(QWidget* parent);

    std::function<void()> onSend;
    std::function<void(bool)> onSendWithEnterChanged;

    void setSendEnabled(bool enabled);
    bool sendEnabled() const { return enabled_; }
    void setSendWithEnter(bool sendWithEnter);
    // The send-key menu (made on first use); its actions are "Enter 发送" and "Ctrl+Enter 发送".
    QMenu* menu();
    void openMenu();
    QRect sendRect() const { return QRect(0, 0, kSendWidth, kHeight); }
    QRect menuRect() const { return QRect(kSendWidth + 1, 0, kMenuWidth, kHeight); }

    QSize sizeHint() const override { return QSize(kSendWidth + 1 + kMenuWidth, kHeight); }
    // The two halves as the keyboard reaches them.
    QAbstractButton* sendPart() const;
    QAbstractButton* menuPart() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool enabled_ = false;
    bool sendWithEnter_ = true;
    QMenu* menu_ = nullptr;
    QAction* enterAction_ = nullptr;
    QAction* ctrlEnterAction_ = nullptr;
    Tappable* sendPart_ = nullptr;
    Tappable* menuPart_ = nullptr;
};

// The emoji grid over the window. It closes on a press anywhere outside it (which still
// reaches the widget below) except on the button that opened it, which toggles it itself, and
// on Escape. The grid is one Tab stop, right after the opener: the cell that last had the
// focus (the first at first) takes it, the arrow keys move it from cell to cell with a ring in
// the accent colour, and Space or Enter picks the focused emoji, the focus staying for more.
class EmojiPanel final : public QFrame {
public:
    static constexpr int kWidth = 356;
    static constexpr int kHeight = 232;
    static constexpr int kColumns = 9;

    // onPick(emoji, byKey): byKey when Space or Enter picked it rather than a click.
    EmojiPanel(QWidget* window, QWidget* opener, std::function<void(const QString&, bool)> onPick,
               std::function<void()> onClose);
    ~EmojiPanel() override;

    QAbstractButton* cell(int index) const;
    int cellCount() const { return int(cells_.size()); }
    // What the panel says when no installed font draws any emoji of the table; null otherwise.
    QLabel* notice() const { return notice_; }
    // The cell Tab reaches.
    int tabStop() const { return tabStop_; }
    // The cell with the keyboard focus, or -1.
    int focusedCell() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A key pressed on the cell at index; true when the grid took it.
    bool cellKey(int index, QKeyEvent* event);
    void focusCell(int index);

    QPointer<QWidget> opener_;
    std::function<void(const QString&, bool)> onPick_;
    std::function<void()> onClose_;
    QScrollArea* scroll_;
    std::vector<QAbstractButton*> cells_;
    QLabel* notice_ = nullptr;
    int tabStop_ = 0;
};

// One pending attachment: 60 × 60 with the remove badge over its top-right corner. The badge
// reaches 5 px past the tile's right edge into the gap; upwards it stays within the 60 px
// strip, which would cut it.
class PendingTile final : public QWidget {
public:
    static constexpr int kTile = 60;
    static constexpr int kOverhang = 5;
    static constexpr int kBadge = 18;

    PendingTile(const PendingMedia& media, QImage thumbnail, std::function<void()> onRemove, QWidget* parent);

    QRect tileRect() const { return QRect(0, 0, kTile, kTile); }
    QRect badgeRect() const { return QRect(kTile + kOverhang - kBadge, 0, kBadge, kBadge); }
    const QString& name() const { return name_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    AttachmentKind kind_;
    QString name_;
    QImage thumbnail_;
    std::function<void()> onRemove_;
};

} // namespace detail

class InputBar final : public QWidget {
public:
    static constexpr int kHeight = 160;
    static constexpr int kHeightWithPending = 228;

    explicit InputBar(InputBarActions actions, QWidget* parent = nullptr);
    ~InputBar() override;

    void setSendWithEnter(bool sendWithEnter);
    bool sendWithEnter() const { return sendWithEnter_; }
    void setPending(const std::vector<PendingMedia>& pending);

    QString text() const;
    void setText(const QString& text);
    void focusText();

    void _toggleEmoji();
    void _closeEmoji();
    // Puts emoji at the caret; the text box takes the focus unless the grid keeps it.
    void _insertEmoji(const QString& emoji, bool focusBox = true);
    // The key handler of the text box: true when the press was handled here.
    bool _handleKey(QKeyEvent* event);

    detail::ComposeTextEdit* textBox() const { return text_; }
    detail::SendButton* sendButton() const { return send_; }
    detail::EmojiPanel* emojiPanel() const { return emojiEntry_; }
    // The tool buttons in order: 表情, 图片, 视频, 文件, 查找聊天记录.
    QAbstractButton* toolButton(int index) const { return tools_.at(std::size_t(index)); }
    QList<detail::PendingTile*> pendingTiles() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshSendEnabled();
    QImage thumbnailFor(const PendingMedia& media);

    InputBarActions actions_;
    bool sendWithEnter_ = true;
    bool hasPending_ = false;
    std::vector<QAbstractButton*> tools_;
    QScrollArea* strip_;
    QWidget* stripContent_;
    QHBoxLayout* stripRow_;
    std::vector<QPointer<detail::PendingTile>> tiles_;
    detail::ComposeTextEdit* text_;
    detail::SendButton* send_;
    QPointer<detail::EmojiPanel> emojiEntry_;
    // Thumbnails of images still pending, by their bytes' storage.
    std::map<const char*, QImage> thumbnails_;
};

} // namespace nalvo
