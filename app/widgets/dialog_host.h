#pragma once

// Modal dialogs drawn inside the top-level window: a dimmed barrier over the window, the
// dialog's panel centred on it, focus kept inside the panel, and a result the opener awaits.
// No exec() and no nested event loop: the caller's coroutine simply resumes when the dialog
// ends, and toasts raised meanwhile sit above the dialog.
//
//   auto* panel = new ConfirmPanel(tr("删除好友？"));
//   QPointer self(this);
//   std::optional<bool> ok = co_await showDialog<bool>(this, panel, options);  // options named first
//   if (!self || !ok || !*ok) co_return;
//
// A panel ends itself with accept(value) or reject(); Escape and a click on the barrier end it
// without a result when its options allow. If the window goes away first, the wait ends
// without a result too.

#include "libs/async/completion.h"

#include <QColor>
#include <QFrame>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <any>
#include <functional>
#include <vector>
#include <optional>

namespace nalvo {

struct DialogOptions {
    bool dismissOnBarrier = true; // a click beside the panel ends the dialog without a result
    bool dismissOnEscape = true; // so does Escape
    QColor barrierColor = QColor(0, 0, 0, 64); // 25 % black
};

namespace detail {
class DialogBarrier;
}

// The card a dialog shows: surface colour, rounded corners, a border. Put content in it (or
// subclass it) and end it with accept() or reject().
class DialogPanel : public QFrame {
    Q_OBJECT
public:
    explicit DialogPanel(QWidget* parent = nullptr);

    template <typename T>
    void accept(T value)
    {
        finish(std::any(std::move(value)));
    }
    void reject() { finish(std::nullopt); }
    bool isFinished() const { return finished_; }
    // The card's corner radius (Theme::radiusLarge unless a dialog asks for another).
    void setCornerRadius(qreal radius)
    {
        radius_ = radius;
        update();
    }

signals:
    // The dialog ended (either way); emitted before the opener's wait resumes.
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class detail::DialogBarrier;
    void finish(std::optional<std::any> result);

    bool finished_ = false;
    qreal radius_ = 14;
    std::function<void(std::optional<std::any>)> onFinish_;
};

namespace detail {

// Opens panel over context's window; the completion carries the result (nothing when the
// dialog was dismissed, or when there is no window to show it in).
Completion<std::optional<std::any>> openDialog(QWidget* context, DialogPanel* panel, DialogOptions options);

class DialogBarrier final : public QWidget {
    Q_OBJECT
public:
    DialogBarrier(QWidget* window, DialogPanel* panel, DialogOptions options, Completion<std::optional<std::any>> done);
    ~DialogBarrier() override;

    DialogPanel* panel() const { return panel_; }
    // The page this dialog belongs to (null: the window).
    QWidget* page() const { return page_; }
    void setPage(QWidget* page) { page_ = page; }
    void end(std::optional<std::any> result);
    // Its page ended: the dialog is dismissed, stops watching and closes its pop-ups now.
    void endWithPage();
    void placePanel();
    // Focuses the panel's first (or last) focusable widget, else the barrier itself.
    void focusInside(bool last);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<DialogPanel> panel_;
    DialogOptions options_;
    Completion<std::optional<std::any>> done_;
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> page_;
    bool ended_ = false;
};

} // namespace detail

// Shows panel (which the host takes over) and resumes with its accepted value, or nothing when
// it was dismissed or accepted with a value of another type.
template <typename T>
QCoro::Task<std::optional<T>> showDialog(QWidget* context, DialogPanel* panel, DialogOptions options = {})
{
    auto done = detail::openDialog(context, panel, options);
    std::optional<std::any> result = co_await done.wait();
    if (!result)
        co_return std::nullopt;
    if (const T* value = std::any_cast<T>(&*result))
        co_return std::optional<T>(*value);
    co_return std::nullopt;
}

// The dialog at the top of context's window, or null.
DialogPanel* topDialog(QWidget* context);

// A page of the window (the login page, the signed-in shell) owns what was opened from inside
// it: the dialogs opened from any widget in it (and the dialogs those open in turn), the
// pop-up windows (menus) of its widgets and of its dialogs, and whatever it asks to be undone
// with onPageEnd. When the page ends (endPage, called by whoever replaces it before deleting
// it later), all of that goes with it at once: each dialog ends without a result and stops
// watching providers, the pop-ups close, the undo steps run, and the page itself stops
// watching providers. A dialog opened from outside any page (the root view's own) belongs to
// the window.
void markPage(QWidget* page);
// Ends the page marked on `page`, once; nothing when it is none or has ended.
void endPage(QWidget* page);
// Whether widget is marked as a page.
bool isPage(const QWidget* widget);
// Where the keyboard starts when the page is shown (focusPageStart): target, else the page's
// first Tab stop.
void setPageStartFocus(QWidget* page, QWidget* target);
void focusPageStart(QWidget* page);
// The page enclosing `context` (through the dialogs it opened), or null.
QWidget* enclosingPage(QWidget* context);
// Runs fn once when the page enclosing `context` ends, unless `receiver` is gone by then.
// False (and fn dropped) when there is no such page.
bool onPageEnd(QWidget* context, QObject* receiver, std::function<void()> fn);

} // namespace nalvo
