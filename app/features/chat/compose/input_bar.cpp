/*
 * Builds the compose bar: a tool row, a strip of pending attachments, the text box and a send
 * button with a shortcut menu. Each part reports through std::function callbacks, and InputBar
 * passes them on to the actions it was given, so sending and picking files happen in its owner.
 * Key presses reach InputBar before the text box handles them, and a bool tells whether they are
 * used up. The owner hands state back through setPending, setSendWithEnter and setText. The emoji
 * panel is a child of the window instead of the bar, so the bar has to close it itself.
 */
#include "features/chat/compose/input_bar.h"

#include "core/theme/emoji_text.h"
#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/chat/compose/compose_icons.h"
#include "libs/images/picture_decode.h"
#include "widgets/outside_text.h"
#include "widgets/tappable.h"

#include <QAbstractTextDocumentLayout>
#include <QActionGroup>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

namespace nalvo {

namespace {

// Fixed colours, the same in the light and the dark theme, so what is drawn on them uses fixed
// colours as well.
constexpr QRgb kAccent = 0xFF14B8A6;
constexpr QRgb kVideoTile = 0xFF2A2A2E;
constexpr QRgb kFileTile = 0xFFF3F5F7;

// Keeps just the URLs that name local files. A dragged web link therefore gives an empty list and
// is left to the text box's normal handling, as is missing mime data.
QList<QUrl> localFiles(const QMimeData* mime)
{
    QList<QUrl> files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files.push_back(url);
    return files;
}

// The tool row's and the emoji grid's square buttons: a soft fill under the mouse or while
// pressed; the tappable base adds the accent ring while the keyboard is on them.
class ComposeSquare : public Tappable {
public:
    explicit ComposeSquare(QWidget* parent) : Tappable(parent) { setFocusRingRadius(Theme::radiusSmall); }

protected:
    // Sets the painter up and fills the square under the mouse or while pressed.
    void paintHoverFill(QPainter& p) const
    {
        // Set before the early return, because the subclasses go on drawing with this painter even
        // when there is no fill.
        p.setRenderHint(QPainter::Antialiasing);
        if (!underMouse() && !isDown())
            return;
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::of(this).surfaceAlt);
        p.drawRoundedRect(QRectF(rect()), Theme::radiusSmall, Theme::radiusSmall);
    }
    void enterEvent(QEnterEvent* event) override
    {
        Tappable::enterEvent(event);
        // The fill depends on underMouse(), so entering and leaving must each ask for a repaint.
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        Tappable::leaveEvent(event);
        update();
    }
};

// A tool row button: a grey icon, a soft hover fill, its label as the tooltip.
class ToolIcon final : public ComposeSquare {
public:
    ToolIcon(ComposeIcon icon, const QString& tooltip, std::function<void()> onTap, QWidget* parent)
        : ComposeSquare(parent), icon_(icon)
    {
        setToolTip(tooltip); // own text
        setLabel(tooltip);
        setFixedSize(32, 32);
        // Reached with Tab, pressed with Space or Enter; a click leaves the focus in the text box.
        connect(this, &Tappable::tapped, this, [onTap = std::move(onTap)] {
            if (onTap)
                onTap();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintHoverFill(p);
        // A 20 pixel icon with 6 pixels on each side fills the 32 pixel button.
        paintComposeIcon(p, icon_, QRectF(6, 6, 20, 20), Theme::of(this).mutedText);
    }

private:
    ComposeIcon icon_;
};

} // namespace

namespace detail {

// --- Text box -----------------------------------------------------------------------------

ComposeTextEdit::ComposeTextEdit(QWidget* parent) : QTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setPlaceholderText(QStringLiteral("输入消息…"));
    setAccessibleName(placeholderText());
    setFont(themeFont(Theme::fontBody));
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Pasted text loses its formatting, so the box and the plain text read from it agree.
    setAcceptRichText(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next widget instead of typing a tab character, which keeps the bar
    // usable from the keyboard.
    setTabChangesFocus(true);
    // The view inside would report the box's focus as its own: assistive tools would see two
    // focused objects. A click in it still focuses the box.
    viewport()->setFocusProxy(nullptr);
    document()->setDocumentMargin(2);
    // New lines take the format of the line they split, so this holds until the text is
    // replaced whole.
    applyLineHeight();
}

// Sets the line height of all paragraphs to 140 percent. It must run again after the text is
// replaced whole, as setValue and setText do.
void ComposeTextEdit::applyLineHeight()
{
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
    // A change of format would mark the document as modified, so the flag is saved here and put
    // back at the end.
    const bool modified = document()->isModified();
    // Joining the previous edit block makes the format part of the edit before it: one undo takes
    // back both, instead of first undoing an invisible format change.
    all.joinPreviousEditBlock();
    all.mergeBlockFormat(format);
    all.endEditBlock();
    document()->setModified(modified);
}

ComposeTextValue ComposeTextEdit::value() const
{
    ComposeTextValue v;
    v.text = toPlainText();
    // The selection stays at -1 until the box has had the focus once, which is how insertEmoji
    // knows to append.
    if (everFocused_) {
        const QTextCursor c = textCursor();
        v.selectionStart = c.selectionStart();
        v.selectionEnd = c.selectionEnd();
    }
    // Preedit text is not part of toPlainText(), so this range marks where it is shown, not
    // characters in v.text. With the caret at 3 and two uncommitted characters it is 3 to 5, which
    // may reach past the end of the text.
    if (preeditLength_ > 0) {
        const int at = textCursor().position();
        v.composingStart = at;
        v.composingEnd = at + preeditLength_;
    }
    return v;
}

// Applies text and selection; the composing fields of the value are not read. The composition is
// ended first, as it belongs to the text about to be replaced.
void ComposeTextEdit::setValue(const ComposeTextValue& value)
{
    if (preeditLength_ > 0) {
        QGuiApplication::inputMethod()->reset();
        // Cleared by hand too, so value() reports no composition from here on, whether or not the
        // reset has already delivered an input method event.
        preeditLength_ = 0;
    }
    // Unchanged text is left alone, so a call that only moves the caret adds no undo step.
    if (toPlainText() != value.text) {
        // Replace the whole text in one undoable step.
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        // Inserting over a full selection replaces the text but keeps the undo history, unlike
        // setPlainText.
        all.insertText(value.text);
        applyLineHeight();
    }
    QTextCursor c(document());
    const int length = int(value.text.size());
    // The first call places the anchor and the second drags the caret away from it. A negative end
    // means the end of the text, and the clamp keeps both positions inside the document.
    c.setPosition(std::clamp(value.selectionStart < 0 ? length : value.selectionStart, 0, length));
    c.setPosition(std::clamp(value.selectionEnd < 0 ? length : value.selectionEnd, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void ComposeTextEdit::keyPressEvent(QKeyEvent* event)
{
    // The handler sees the key first. True stops it here; false lets the text box type, paste or
    // move the caret as usual.
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ComposeTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Recorded before the base class runs, so that whatever reacts to the resulting text change
    // already sees the new composition state. A commit arrives with an empty preedit string and
    // brings the length back to 0.
    preeditLength_ = int(event->preeditString().size());
    QTextEdit::inputMethodEvent(event);
}

void ComposeTextEdit::focusInEvent(QFocusEvent* event)
{
    // Never set back here: after the first focus the caret position counts, even while the focus
    // is elsewhere.
    everFocused_ = true;
    QTextEdit::focusInEvent(event);
}

void ComposeTextEdit::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt offers the drop only if the drag was accepted, so entering and moving apply the same test
    // as dropEvent.
    if (filesDropped && !localFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void ComposeTextEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (filesDropped && !localFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void ComposeTextEdit::dropEvent(QDropEvent* event)
{
    // Files become attachments rather than their paths as text.
    const QList<QUrl> files = localFiles(event->mimeData());
    // When a drop holds files, any other content in it is not inserted. Without a filesDropped
    // callback the drop goes to the text box.
    if (filesDropped && !files.isEmpty()) {
        event->acceptProposedAction();
        filesDropped(files);
        return;
    }
    QTextEdit::dropEvent(event);
}

// --- Send button --------------------------------------------------------------------------

SendButton::SendButton(QWidget* parent) : QWidget(parent)
{
    // The pill draws itself and handles the mouse, while two transparent Tappable children lie
    // over its halves to give the keyboard and assistive tools two separate buttons. Both routes
    // end in the same onSend and openMenu.
    setFixedSize(sizeHint());
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    auto part = [this](const QString& name, const QRect& box) {
        auto* t = new Tappable(this);
        t->setLabel(name);
        t->setGeometry(box);
        t->setFocusRingRadius(16);
        t->setFocusRingOnAccent(true);
        // The pill itself takes the mouse: a click never moves the focus off the text box.
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        return t;
    };
    sendPart_ = part(QStringLiteral("发送"), sendRect());
    menuPart_ = part(QStringLiteral("发送快捷键"), menuRect());
    // Starts disabled; from then on setSendEnabled changes this part and enabled_ together.
    sendPart_->setEnabled(false);
    connect(sendPart_, &Tappable::tapped, this, [this] {
        if (enabled_ && onSend)
            onSend();
    });
    connect(menuPart_, &Tappable::tapped, this, [this] { openMenu(); });
}

QAbstractButton* SendButton::sendPart() const
{
    return sendPart_;
}

QAbstractButton* SendButton::menuPart() const
{
    return menuPart_;
}

void SendButton::setSendEnabled(bool enabled)
{
    // Called on each text change, so an unchanged state returns without a repaint.
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    sendPart_->setEnabled(enabled);
    update();
}

void SendButton::setSendWithEnter(bool sendWithEnter)
{
    sendWithEnter_ = sendWithEnter;
    // The actions exist only once the menu has been built. Until then the value is just
    // remembered, and menu() applies it. setChecked does not emit triggered, so this cannot call
    // back into onSendWithEnterChanged.
    if (enterAction_) {
        enterAction_->setChecked(sendWithEnter);
        ctrlEnterAction_->setChecked(!sendWithEnter);
    }
}

// Built on first use and kept as a child of the button, so later calls return the same menu.
QMenu* SendButton::menu()
{
    if (menu_)
        return menu_;
    menu_ = new QMenu(this);
    menu_->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0px 24px 0px 28px; }"));
    menu_->setFont(themeFont(Theme::fontBody));
    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    enterAction_ = menu_->addAction(QStringLiteral("Enter 发送"));
    ctrlEnterAction_ = menu_->addAction(QStringLiteral("Ctrl+Enter 发送"));
    for (QAction* a : {enterAction_, ctrlEnterAction_}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    // A choice is only reported. sendWithEnter_ stays as it is until the owner answers through
    // setSendWithEnter.
    connect(enterAction_, &QAction::triggered, this, [this] {
        if (onSendWithEnterChanged)
            onSendWithEnterChanged(true);
    });
    connect(ctrlEnterAction_, &QAction::triggered, this, [this] {
        if (onSendWithEnterChanged)
            onSendWithEnterChanged(false);
    });
    setSendWithEnter(sendWithEnter_);
    return menu_;
}

void SendButton::openMenu()
{
    QMenu* m = menu();
    // Clicking an entry moves the check mark at once, even if the owner did not take the choice
    // over, so the marks are set from the stored value each time the menu opens.
    setSendWithEnter(sendWithEnter_);
    m->setActiveAction(sendWithEnter_ ? enterAction_ : ctrlEnterAction_);
    // The size is needed before the menu shows, to place it upwards. For a button 100 wide and a
    // menu of 180 by 100 the corner is at x = 100 - 180 = -80 and y = -100 - 4 = -104 in the
    // button's coordinates.
    const QSize size = m->sizeHint();
    // Above the button, its right edge on the button's.
    m->popup(mapToGlobal(QPoint(width() - size.width(), -size.height() - 4)));
    // Opened from the keyboard, the arrows go through its entries.
    if (menuPart_->hasFocus())
        m->setFocus(Qt::PopupFocusReason);
}

void SendButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to everything drawn below, so the menu half fades as well, although it still opens
    // the menu.
    p.setOpacity(enabled_ ? 1.0 : 0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kAccent));
    p.drawRoundedRect(QRectF(rect()), 19, 19);
    p.setPen(Qt::white);
    p.setFont(themeFont(Theme::fontBody, QFont::DemiBold));
    p.drawText(sendRect(), Qt::AlignCenter, QStringLiteral("发送"));
    p.setPen(QPen(QColor(255, 255, 255, 110), 1));
    // The half pixel puts the one pixel wide line on a single column instead of smearing it over
    // two.
    p.drawLine(QPointF(kSendWidth + 0.5, 10), QPointF(kSendWidth + 0.5, kHeight - 10));
    const QRect m = menuRect();
    paintComposeIcon(p, ComposeIcon::arrowUp, QRectF(m.center().x() - 9, m.center().y() - 9, 18, 18), Qt::white);
}

// Acts on the press, not on the release. The menu half works even while sending is disabled.
void SendButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    if (menuRect().contains(at)) {
        openMenu();
    } else if (sendRect().contains(at)) {
        if (enabled_ && onSend)
            onSend();
    }
}

void SendButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // The condition reads as (over the menu or enabled), then hand, else arrow. It relies on mouse
    // tracking, since otherwise moves arrive only with a button held.
    setCursor(menuRect().contains(at) || enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool SendButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // One widget carries two tooltips, so the text is chosen by position just before the base
        // class shows it. An empty text over the send half shows none.
        setToolTip(menuRect().contains(help->pos()) ? QStringLiteral("发送快捷键") : QString());
    }
    return QWidget::event(event);
}

// --- Emoji panel --------------------------------------------------------------------------

namespace {

// One emoji: a flat square, tinted under the mouse, ringed while it has the keyboard focus. A
// click never takes the focus (the text box keeps it); only the grid's keys give it.
class EmojiCell final : public ComposeSquare {
public:
    EmojiCell(const QString& emoji, std::function<bool(QKeyEvent*)> keys, QWidget* parent)
        : ComposeSquare(parent), keys_(std::move(keys))
    {
        // The text is both what paintEvent draws and what cellKey hands to the pick callback.
        setText(emoji);
        setLabel(emoji);
        // Off until the panel has placed the cells, when it gives the Tab stop to one of them.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintHoverFill(p);
        p.setFont(font());
        p.setPen(Theme::of(this).text);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // The panel decides about the key first. What it declines, such as a key with Ctrl held,
        // gets the normal button handling.
        if (keys_ && keys_(event))
            event->accept();
        else
            ComposeSquare::keyPressEvent(event);
    }

private:
    std::function<bool(QKeyEvent*)> keys_;
};

} // namespace

// Fills the grid with the emoji this machine can draw, then links the grid into the window's Tab
// order behind the opener. The panel never deletes itself: it asks through onClose, and the owner
// deletes it.
EmojiPanel::EmojiPanel(QWidget* window, QWidget* opener, std::function<void(const QString&, bool)> onPick,
                       std::function<void()> onClose)
    : QFrame(window), opener_(opener), onPick_(std::move(onPick)), onClose_(std::move(onClose))
{
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("表情"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The grid is the panel's only Tab stop.
    scroll_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* grid = new QWidget(scroll_);
    grid->setAutoFillBackground(false);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    const auto& table = emojiTable();
    const QFont font = themeFont(20);
    // Nine square cells fill the row the scroll bar leaves.
    const int cellSide = (kWidth - 16 - 12 - 8 * 2) / kColumns;
    int index = -1;
    for (const QString& emoji : table) {
        // An emoji that no installed font draws would be a box: it is not offered.
        if (!canDrawEmoji(emoji, font))
            continue;
        // Counts the cells shown, not the table entries, so a skipped emoji leaves no hole. With
        // nine columns, cell 10 sits in row 1, column 1.
        ++index;
        auto* cell = new EmojiCell(
            emoji, [this, index](QKeyEvent* e) { return cellKey(index, e); }, grid);
        cell->setFont(font);
        cell->setFixedSize(cellSide, cellSide);
        // The false marks a pick by mouse; a pick by key comes from cellKey with true.
        connect(cell, &Tappable::tapped, this, [this, emoji] { onPick_(emoji, false); });
        layout->addWidget(cell, index / kColumns, index % kColumns);
        cells_.push_back(cell);
    }
    scroll_->setWidget(grid);
    grid->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll_);
    if (cells_.empty()) {
        // A machine with no font that draws emoji: an empty card would look broken.
        scroll_->hide();
        notice_ = new QLabel(QStringLiteral("没有可用的表情字体，无法显示表情"), this); // own text
        notice_->setTextFormat(Qt::PlainText);
        notice_->setAlignment(Qt::AlignCenter);
        notice_->setWordWrap(true);
        notice_->setFont(themeFont(Theme::fontSmall));
        QPalette palette = notice_->palette();
        palette.setColor(QPalette::WindowText, Theme::of(this).mutedText);
        notice_->setPalette(palette);
        outer->addWidget(notice_);
    }
    // The cells go right after the opener in the window's Tab order (Qt orders only widgets
    // that take the focus); then all but the tab stop stop taking it.
    QWidget* before = opener_;
    // Each cell is chained behind the one before it. All of them need TabFocus for this moment, or
    // setTabOrder would ignore them.
    for (QAbstractButton* cell : cells_) {
        cell->setFocusPolicy(Qt::TabFocus);
        if (before)
            QWidget::setTabOrder(before, cell);
        before = cell;
    }
    // Starts at 1, so cell 0 stays the way into the grid by Tab. With no cells the loop does
    // nothing.
    for (std::size_t i = 1; i < cells_.size(); ++i)
        cells_[i]->setFocusPolicy(Qt::NoFocus);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    // Installed on the application, because presses outside the panel go to other widgets and
    // would not reach it otherwise.
    qApp->installEventFilter(this);
}

EmojiPanel::~EmojiPanel()
{
    qApp->removeEventFilter(this);
}

QAbstractButton* EmojiPanel::cell(int index) const
{
    // The index counts the cells shown, which can be fewer than the table has; at() throws for one
    // out of range.
    return cells_.at(std::size_t(index));
}

int EmojiPanel::focusedCell() const
{
    for (std::size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i]->hasFocus())
            return int(i);
    return -1;
}

// Moves the grid's single Tab stop together with the focus: the old cell leaves the Tab order and
// the new one enters it. Leaving the panel with Tab and coming back therefore returns to the same
// emoji. An index equal to the current stop, as from Left on cell 0, changes nothing.
void EmojiPanel::focusCell(int index)
{
    if (index == tabStop_)
        return;
    cells_[std::size_t(tabStop_)]->setFocusPolicy(Qt::NoFocus);
    tabStop_ = index;
    QAbstractButton* cell = cells_[std::size_t(index)];
    cell->setFocusPolicy(Qt::TabFocus);
    cell->setFocus(Qt::OtherFocusReason);
    // Scrolls vertically with a margin of 2 pixels, so a cell reached with the arrows is in view.
    scroll_->ensureWidgetVisible(cell, 0, 2);
}

bool EmojiPanel::cellKey(int index, QKeyEvent* event)
{
    // The keypad flag is let through, since it only tells where a key sits and some platforms set
    // it on the arrow keys. Other modifiers leave the key to the cell.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return false;
    const int count = int(cells_.size());
    switch (event->key()) {
    // Left and Right run through the cells in reading order: Right on cell 8 goes to cell 9 in the
    // next row. Both stop at the ends instead of wrapping round.
    case Qt::Key_Left:
        focusCell(std::max(index - 1, 0));
        return true;
    case Qt::Key_Right:
        focusCell(std::min(index + 1, count - 1));
        return true;
    // Up in the first row stays put but still returns true, so that the key does not travel on to
    // the widgets behind the cell.
    case Qt::Key_Up:
        if (index >= kColumns)
            focusCell(index - kColumns);
        return true;
    case Qt::Key_Down:
        // Down needs a cell directly below. With 63 cells and nine columns, cell 53 goes to 62,
        // while cell 54 would need 63 and stays.
        if (index + kColumns < count)
            focusCell(index + kColumns);
        return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // As a button takes a held key: once.
        if (!event->isAutoRepeat())
            onPick_(cells_[std::size_t(index)]->text(), true);
        return true;
    case Qt::Key_Escape: {
        // Closed once the key's event is over: closing deletes this cell.
        auto close = onClose_;
        // With the panel as context, a close still waiting when the panel is gone is dropped. The
        // lambda owns a copy of the callback because running it destroys the panel and its
        // onClose_ member.
        QMetaObject::invokeMethod(
            this, [close] { close(); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

void EmojiPanel::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    // The half pixel inset lets the one pixel border fall on whole pixels and stay inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius, Theme::radius);
}

// Closes the panel when the mouse is pressed elsewhere in the same window. It sees the events of
// the whole application, so the cheap type test comes first, and it returns false on each path to
// let the event continue.
bool EmojiPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(watched);
    if (target->window() != window())
        return false;
    if (target == this || isAncestorOf(target))
        return false;
    // The opener toggles the panel itself. If its press closed the panel here, the click that
    // follows would open it again.
    if (opener_ && (target == opener_ || opener_->isAncestorOf(target)))
        return false;
    // Closed later, so that the press goes on to its widget untouched.
    auto close = onClose_;
    QMetaObject::invokeMethod(
        this, [close] { close(); }, Qt::QueuedConnection);
    return false;
}

// --- Pending tiles ------------------------------------------------------------------------

PendingTile::PendingTile(const PendingMedia& media, QImage thumbnail, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), kind_(media.isVideo      ? AttachmentKind::video
                                 : media.isFile ? AttachmentKind::file
                                                : AttachmentKind::image),
      name_(media.name), thumbnail_(std::move(thumbnail)), onRemove_(std::move(onRemove))
{
    // The box is wider than the tile by the overhang, which leaves room for the remove badge past
    // the tile's edge.
    setFixedSize(kTile + kOverhang, kTile);
    setOutsideToolTip(this, name_);
}

void PendingTile::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile(tileRect());
    QPainterPath clip;
    clip.addRoundedRect(tile, Theme::radiusSmall, Theme::radiusSmall);
    // Video and file tiles have fixed backgrounds and an outline; an image tile shows its
    // thumbnail, or a themed placeholder when there is none.
    switch (kind_) {
    case AttachmentKind::video:
        p.fillPath(clip, QColor::fromRgba(kVideoTile));
        p.setPen(QPen(t.isDark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 20), 1));
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), Theme::radiusSmall, Theme::radiusSmall);
        paintComposeIcon(p, ComposeIcon::play, QRectF(tile.center().x() - 12, tile.center().y() - 12, 24, 24),
                         Qt::white);
        break;
    case AttachmentKind::file: {
        p.fillPath(clip, QColor::fromRgba(kFileTile));
        p.setPen(QPen(QColor(0, 0, 0, 20), 1));
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), Theme::radiusSmall, Theme::radiusSmall);
        paintComposeIcon(p, ComposeIcon::file, QRectF(tile.center().x() - 11, tile.top() + 9, 22, 22),
                         QColor(0xFF6B7280));
        QFont small = themeFont(8);
        p.setFont(small);
        p.setPen(QColor(0xFF374151));
        const QRectF nameBox(tile.left() + 4, tile.top() + 36, tile.width() - 8, 14);
        p.drawText(nameBox, Qt::AlignCenter, elidedOneLine(QFontMetrics(small), name_, int(nameBox.width())));
        break;
    }
    case AttachmentKind::image:
        // The clip rounds the picture's corners. It is undone after drawing, because the badge
        // reaches past the tile and would be cut off.
        p.save();
        p.setClipPath(clip);
        if (thumbnail_.isNull()) {
            p.fillRect(tile, t.surfaceAlt);
            paintComposeIcon(p, ComposeIcon::image, QRectF(tile.center().x() - 12, tile.center().y() - 12, 24, 24),
                             t.mutedText);
        } else {
            // Cover: the picture's middle part fills the tile.
            const QSizeF size = thumbnail_.size();
            // The larger ratio makes the picture cover the tile in both directions. For a 60 by 60
            // tile and a 160 by 120 picture the scale is max(0.375, 0.5) = 0.5, so a 120 by 120
            // part is shown, starting at x = (160 - 120) / 2 = 20 and y = 0.
            const qreal scale = std::max(tile.width() / size.width(), tile.height() / size.height());
            const QSizeF shown(tile.width() / scale, tile.height() / scale);
            const QRectF source(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2),
                                shown);
            p.drawImage(tile, thumbnail_, source);
        }
        p.restore();
        break;
    }
    const QRectF badge(badgeRect());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 138));
    p.drawEllipse(badge);
    paintIcon(p, IconKind::close, badge.adjusted(3, 3, -3, -3), Qt::white);
}

void PendingTile::mousePressEvent(QMouseEvent* event)
{
    // Only the badge reacts; a press on the rest of the tile does nothing.
    if (event->button() == Qt::LeftButton && badgeRect().contains(event->position().toPoint()) && onRemove_)
        onRemove_();
}

} // namespace detail

// --- The bar ------------------------------------------------------------------------------

InputBar::InputBar(InputBarActions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions))
{
    setFixedHeight(kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 10);
    column->setSpacing(4);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(2);
    // These entries and the callbacks in taps are paired by position, so the orders must match.
    // The emoji entry must also stay first, since _toggleEmoji takes tools_.front() as its anchor.
    const std::pair<ComposeIcon, const char*> toolSpecs[] = {
        {ComposeIcon::emoji, "表情"}, {ComposeIcon::image, "图片"},           {ComposeIcon::video, "视频"},
        {ComposeIcon::file, "文件"},  {ComposeIcon::history, "查找聊天记录"},
    };
    const std::function<void()> taps[] = {
        [this] { _toggleEmoji(); },
        [this] {
            if (actions_.onPickImage)
                actions_.onPickImage();
        },
        [this] {
            if (actions_.onPickVideo)
                actions_.onPickVideo();
        },
        [this] {
            if (actions_.onPickFile)
                actions_.onPickFile();
        },
        [this] {
            if (actions_.onOpenSearch)
                actions_.onOpenSearch();
        },
    };
    for (std::size_t i = 0; i < std::size(toolSpecs); ++i) {
        // The labels are UTF-8 char literals and have to be decoded as such.
        auto* button = new ToolIcon(toolSpecs[i].first, QString::fromUtf8(toolSpecs[i].second), taps[i], this);
        tools->addWidget(button);
        tools_.push_back(button);
    }
    tools->addStretch(1);
    column->addLayout(tools);

    strip_ = new QScrollArea(this);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setFixedHeight(detail::PendingTile::kTile);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->setWidgetResizable(true);
    strip_->viewport()->setAutoFillBackground(false);
    stripContent_ = new QWidget(strip_);
    stripContent_->setAutoFillBackground(false);
    stripRow_ = new QHBoxLayout(stripContent_);
    stripRow_->setContentsMargins(0, 0, 0, 0);
    // 8 pixels between tiles; the badge's overhang is part of each tile's box.
    stripRow_->setSpacing(8 - detail::PendingTile::kOverhang);
    // The stretch stays last and pushes the tiles to the left; setPending inserts them in front of
    // it by index.
    stripRow_->addStretch(1);
    strip_->setWidget(stripContent_);
    stripContent_->setAutoFillBackground(false); // setWidget turned it on
    strip_->hide();
    column->addWidget(strip_);

    text_ = new detail::ComposeTextEdit(this);
    text_->keyHandler = [this](QKeyEvent* e) { return _handleKey(e); };
    // The actions are checked when they are needed, so an owner may leave out those it does not
    // use.
    text_->filesDropped = [this](const QList<QUrl>& urls) {
        if (actions_.onFilesDropped)
            actions_.onFilesDropped(urls);
    };
    // Connected before the final refreshSendEnabled call, which sets the state for the empty box.
    connect(text_, &QTextEdit::textChanged, this, [this] { refreshSendEnabled(); });
    column->addWidget(text_, 1);

    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    send_ = new detail::SendButton(this);
    send_->onSend = [this] {
        if (actions_.onSend)
            actions_.onSend();
    };
    send_->onSendWithEnterChanged = [this](bool value) {
        if (actions_.onSendWithEnterChanged)
            actions_.onSendWithEnterChanged(value);
    };
    sendRow->addWidget(send_);
    column->addLayout(sendRow);
    refreshSendEnabled();
}

InputBar::~InputBar()
{
    // The window is the panel's parent and may outlive the bar, while the panel's callbacks hold
    // this bar, so the panel has to go first.
    if (emojiEntry_)
        delete emojiEntry_.data();
}

void InputBar::setSendWithEnter(bool sendWithEnter)
{
    // Kept twice: here for the Enter key, in the button for the marks in its menu. Both must
    // change together.
    sendWithEnter_ = sendWithEnter;
    send_->setSendWithEnter(sendWithEnter);
}

// Decodes a picture once and reuses the result when the list is set again. The key is the address
// of the byte buffer, so QByteArray copies that share their data find the same entry, while a deep
// copy is decoded anew.
QImage InputBar::thumbnailFor(const PendingMedia& media)
{
    const auto found = thumbnails_.find(media.bytes.constData());
    if (found != thumbnails_.end())
        return found->second;
    // Turned as it shows and decoded small (a 48 Mpx photo is never held whole), within the
    // bounds of every outside picture, and only as one of the raster formats that may be picked.
    QImage image = images::decodeOutsidePicture(media.bytes, images::kPickedFormats, QSize(160, 4 * 160));
    // Stored whatever the decoder returned, so a picture that gave a null image is not tried again
    // on each update.
    thumbnails_[media.bytes.constData()] = image;
    return image;
}

// Rebuilds the strip from scratch on each change, because a tile reports its position at build
// time. After the first of three is removed, the former second tile must report 0 instead of 1.
void InputBar::setPending(const std::vector<PendingMedia>& pending)
{
    // Thumbnails of attachments that left the list go with them.
    std::map<const char*, QImage> kept;
    for (const auto& m : pending) {
        const auto found = thumbnails_.find(m.bytes.constData());
        if (found != thumbnails_.end())
            kept.insert(*found);
    }
    thumbnails_ = std::move(kept);

    // A tile may be the one whose badge was just pressed: it goes once its event is over.
    for (auto* tile : pendingTiles()) {
        // Hiding and taking the old tile out of the layout happen at once, so the new tiles can
        // use their list index as layout position although the old objects still exist.
        tile->hide();
        stripRow_->removeWidget(tile);
        tile->deleteLater();
    }
    tiles_.clear();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const int index = int(i);
        const PendingMedia& m = pending[i];
        // Only images get a thumbnail; videos and files keep a null image and are drawn with an
        // icon.
        QImage thumb = (!m.isVideo && !m.isFile) ? thumbnailFor(m) : QImage();
        auto* tile = new detail::PendingTile(
            m, thumb,
            [this, index] {
                if (actions_.onRemovePending)
                    actions_.onRemovePending(index);
            },
            stripContent_);
        stripRow_->insertWidget(index, tile);
        tiles_.push_back(tile);
    }
    // Must be set before refreshSendEnabled below, which lets a message go out with attachments
    // and no text.
    hasPending_ = !pending.empty();
    strip_->setVisible(hasPending_);
    setFixedHeight(hasPending_ ? kHeightWithPending : kHeight);
    refreshSendEnabled();
}

QList<detail::PendingTile*> InputBar::pendingTiles() const
{
    // Leaves out entries whose tile no longer exists, so callers need not test for null.
    QList<detail::PendingTile*> shown;
    for (const auto& tile : tiles_)
        if (tile)
            shown.push_back(tile);
    return shown;
}

QString InputBar::text() const
{
    return text_->toPlainText();
}

// setPlainText drops the paragraph format and the undo history, so the line height is applied
// anew. An emoji insertion goes through setValue instead and stays undoable.
void InputBar::setText(const QString& text)
{
    text_->setPlainText(text);
    text_->applyLineHeight();
    text_->moveCursor(QTextCursor::End);
}

void InputBar::focusText()
{
    text_->setFocus(Qt::OtherFocusReason);
}

void InputBar::refreshSendEnabled()
{
    // Blank text does not count: a box holding just spaces or line breaks enables sending only
    // when an attachment is waiting.
    send_->setSendEnabled(!text_->toPlainText().trimmed().isEmpty() || hasPending_);
}

// Decides about a key before the text box sees it: true uses it up, false passes it on.
bool InputBar::_handleKey(QKeyEvent* event)
{
    // A held key repeats: only its first press may send.
    if (event->isAutoRepeat())
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Escape is taken only while the panel is open and no modifier is held; otherwise the text box
    // gets it.
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier && emojiEntry_) {
        _closeEmoji();
        return true;
    }
    if (event->key() == Qt::Key_V && (mods & Qt::ControlModifier)) {
        // The text box still pastes text; an image on the clipboard becomes an attachment too.
        if (actions_.onPaste)
            actions_.onPaste();
        return false;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // Enter belongs to the input method while it composes: it neither sends nor breaks the
    // line here.
    if (text_->value().composing())
        return true;
    const ChatKeyModifiers held{
        .alt = bool(mods & Qt::AltModifier),
        .control = bool(mods & Qt::ControlModifier),
        .meta = bool(mods & Qt::MetaModifier),
        .shift = bool(mods & Qt::ShiftModifier),
    };
    // An Enter that does not send returns to the text box, which makes the line break for
    // Shift+Enter, or for plain Enter with send-with-Enter off. The composing test inside the rule
    // cannot apply at this point, as that case was used up above.
    if (!shouldSendChatInput(event->key(), held, sendWithEnter_, text_->value()))
        return false;
    if (actions_.onSend)
        actions_.onSend();
    return true;
}

void InputBar::_toggleEmoji()
{
    if (emojiEntry_) {
        _closeEmoji();
        return;
    }
    QWidget* button = tools_.front();
    QWidget* win = window();
    // The panel is placed by the button's position in the window, so it needs a visible button. A
    // bar that is its own window has nowhere outside itself to show it.
    if (!button->isVisible() || !win || win == this)
        return;
    const QPoint buttonTop = button->mapTo(win, QPoint(0, 0));
    // The byKey flag is turned round into focusBox: a click puts the focus in the text box, while
    // a pick by key leaves it in the grid so that more can follow.
    emojiEntry_ = new detail::EmojiPanel(
        win, button, [this](const QString& emoji, bool byKey) { _insertEmoji(emoji, !byKey); },
        [this] { _closeEmoji(); });
    // Above the button with a gap of 6; kept inside the window when the window is short.
    const int top = std::max(0, buttonTop.y() - (detail::EmojiPanel::kHeight + 6));
    emojiEntry_->move(buttonTop.x(), top);
    // A child added to a window that is already showing stays hidden until show(), and raise()
    // puts it above its siblings.
    emojiEntry_->show();
    emojiEntry_->raise();
}

void InputBar::_closeEmoji()
{
    if (!emojiEntry_)
        return;
    // The keyboard was in the grid: it goes back to where the emojis went, not nowhere.
    QWidget* focused = QApplication::focusWidget();
    // Must be found out before the delete, as the focused cell goes with the panel.
    const bool hadFocus = focused && emojiEntry_->isAncestorOf(focused);
    delete emojiEntry_.data();
    emojiEntry_ = nullptr;
    // The focus returns only while the bar is visible, so closing on hide does not aim at a hidden
    // text box.
    if (hadFocus && isVisible())
        focusText();
}

void InputBar::_insertEmoji(const QString& emoji, bool focusBox)
{
    // Works on the stored caret without needing the focus. While the box has never been focused
    // each pick is appended, so several in a row keep their order.
    text_->setValue(insertEmoji(text_->value(), emoji));
    if (focusBox)
        focusText();
}

void InputBar::hideEvent(QHideEvent* event)
{
    // The panel lives on the window: it must not outstay the bar (selection mode hides it).
    _closeEmoji();
    QWidget::hideEvent(event);
}

void InputBar::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.fillRect(rect(), t.surface);
    // A one pixel line along the top separates the bar from what lies above it.
    p.fillRect(QRect(0, 0, width(), 1), t.border);
}

} // namespace nalvo
