#include "widgets/dialog_host.h"

#include "core/theme/theme.h"
#include "libs/reactive/provider_container.h"
#include "widgets/window_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextEdit>

namespace nalvo {

namespace {
constexpr int kMargin = 24;
constexpr int kMarginBelowClearance = 12;

bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

// Hides the pop-up windows (menus, pickers) made as children of anything below root: they
// are windows of their own, so hiding or deleting later their parent leaves them on screen.
void hidePopupsUnder(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isWindow() && w->isVisible())
            w->hide();
}

// The mark of a page: a child object, gone with the page. A page ends through endPage, by
// whoever replaces it; a page that is simply deleted (with its window, at exit) ends nothing:
// its dialogs go with the window, and nothing may be touched in a tree being destroyed.
class PageMark final : public QObject {
public:
    explicit PageMark(QWidget* page) : QObject(page), page_(page) { setObjectName(QLatin1String(kName)); }

    static constexpr const char* kName = "nalvo.dialogs.page";
    static PageMark* of(const QWidget* page)
    {
        QObject* found = page ? page->findChild<QObject*>(QLatin1String(kName), Qt::FindDirectChildrenOnly) : nullptr;
        return dynamic_cast<PageMark*>(found);
    }

    void add(QPointer<QObject> receiver, std::function<void()> fn)
    {
        if (!ended_)
            undo_.push_back({std::move(receiver), std::move(fn)});
    }

    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        QWidget* page = page_;
        // Dialogs first, the latest opened first, so that a dialog ends before the one it was
        // opened from.
        if (page) {
            if (QWidget* window = page->window()) {
                auto barriers = window->findChildren<detail::DialogBarrier*>(Qt::FindDirectChildrenOnly);
                for (auto it = barriers.rbegin(); it != barriers.rend(); ++it)
                    if ((*it)->page() == page)
                        (*it)->endWithPage();
            }
        }
        auto undo = std::move(undo_);
        undo_.clear();
        for (auto& [receiver, fn] : undo) {
            if (!receiver)
                continue;
            try {
                fn();
            } catch (...) {
                // One failed step must not keep the rest from running.
            }
        }
        if (page) {
            hidePopupsUnder(page);
            releaseBindings(page);
        }
    }

    bool ended() const { return ended_; }

private:
    QPointer<QWidget> page_;
    bool ended_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> undo_;
};

} // namespace

void markPage(QWidget* page)
{
    if (page && !PageMark::of(page))
        new PageMark(page);
}

void endPage(QWidget* page)
{
    if (PageMark* mark = PageMark::of(page))
        mark->end();
}

QWidget* enclosingPage(QWidget* context)
{
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* barrier = qobject_cast<detail::DialogBarrier*>(w))
            return barrier->page();
        if (PageMark::of(w))
            return w;
    }
    return nullptr;
}

bool onPageEnd(QWidget* context, QObject* receiver, std::function<void()> fn)
{
    PageMark* mark = PageMark::of(enclosingPage(context));
    if (!mark || mark->ended() || !fn)
        return false;
    mark->add(QPointer<QObject>(receiver), std::move(fn));
    return true;
}

DialogPanel::DialogPanel(QWidget* parent) : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
    setContentsMargins(12, 12, 12, 12); // with the content's own layout margins: about 24
}

void DialogPanel::finish(std::optional<std::any> result)
{
    if (finished_)
        return;
    finished_ = true;
    emit finished();
    if (onFinish_) {
        auto fn = std::move(onFinish_);
        fn(std::move(result));
    }
}

void DialogPanel::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme.border, 1));
    p.setBrush(theme.surface);
    p.drawRoundedRect(r, radius_, radius_);
}

namespace detail {

DialogBarrier::DialogBarrier(QWidget* window, DialogPanel* panel, DialogOptions options,
                             Completion<std::optional<std::any>> done)
    : QWidget(window), panel_(panel), options_(options), done_(std::move(done)),
      focusBefore_(QApplication::focusWidget())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    panel->setParent(this);
    panel->onFinish_ = [this](std::optional<std::any> result) { end(std::move(result)); };
    qApp->installEventFilter(this);
}

DialogBarrier::~DialogBarrier()
{
    // The window went away with the dialog still open: the opener's wait ends empty.
    if (!ended_) {
        ended_ = true;
        done_.complete(std::nullopt);
    }
}

void DialogBarrier::end(std::optional<std::any> result)
{
    if (ended_)
        return;
    ended_ = true;
    qApp->removeEventFilter(this);
    hide();
    deleteLater();
    if (focusBefore_ && !isInside(focusBefore_, this))
        focusBefore_->setFocus(Qt::OtherFocusReason);
    if (auto* overlay = WindowOverlay::of(parentWidget())) {
        overlay->removeLayer(this);
        overlay->restack();
    }
    done_.complete(std::move(result));
}

void DialogBarrier::endWithPage()
{
    if (ended_)
        return;
    // Hidden and silent at once; deleted on a later turn, as every ended dialog is (the
    // sign-out that ends the page may run inside one of the dialog's own handlers).
    hidePopupsUnder(this);
    releaseBindings(this);
    if (panel_)
        panel_->reject();
    else
        end(std::nullopt);
}

void DialogBarrier::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), options_.barrierColor);
}

void DialogBarrier::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (!panel_ || panel_->geometry().contains(event->position().toPoint()))
        return;
    if (options_.dismissOnBarrier && panel_)
        panel_->reject();
}

void DialogBarrier::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape && options_.dismissOnEscape && panel_)
        panel_->reject();
    // Enter or Return that nothing inside took: it presses the focused button (buttons outside
    // a QDialog do not take it themselves), else the panel's default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && panel_) {
        auto usable = [](QAbstractButton* b) { return b && b->isVisible() && b->isEnabled(); };
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (usable(focused) && panel_->isAncestorOf(focused)) {
            focused->click();
            return;
        }
        for (QPushButton* b : panel_->findChildren<QPushButton*>())
            if (b->isDefault() && usable(b)) {
                b->click();
                return;
            }
    }
}

void DialogBarrier::resizeEvent(QResizeEvent*)
{
    placePanel();
}

void DialogBarrier::placePanel()
{
    if (!panel_)
        return;
    const QVariant clearance = panel_->property(kPanelTopClearanceProperty);
    const int top = clearance.isValid() ? clearance.toInt() : kMargin;
    const int bottom = clearance.isValid() ? kMarginBelowClearance : kMargin;
    const QSize room = size() - QSize(2 * kMargin, top + bottom);
    const QSize bound = room.expandedTo(QSize(1, 1));
    QSize want = panel_->sizeHint().expandedTo(panel_->minimumSizeHint());
    want = want.boundedTo(panel_->maximumSize()).expandedTo(panel_->minimumSize());
    want.setWidth(qMin(want.width(), bound.width()));
    // A size hint is worked out for the content's own preferred width; wrapped text in a panel
    // held narrower than that needs more lines, so its height is asked for the width it gets.
    if (panel_->hasHeightForWidth())
        want.setHeight(qBound(panel_->minimumHeight(), qMax(want.height(), panel_->heightForWidth(want.width())),
                              panel_->maximumHeight()));
    want = want.boundedTo(bound);
    panel_->resize(want);
    int y = (height() - want.height()) / 2;
    if (clearance.isValid())
        y = qMax(top, qMin(y, height() - bottom - want.height()));
    panel_->move((width() - want.width()) / 2, y);
}

void DialogBarrier::focusInside(bool last)
{
    if (!panel_) {
        setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* first = nullptr;
    QWidget* final = nullptr;
    for (QWidget* w = panel_->nextInFocusChain(); w && w != panel_; w = w->nextInFocusChain()) {
        if (!isInside(w, panel_))
            break;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(panel_) && w->isEnabled()) {
            if (!first)
                first = w;
            final = w;
        }
    }
    QWidget* target = last ? final : first;
    if (target)
        target->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool DialogBarrier::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if ((type != QEvent::FocusIn && type != QEvent::Shortcut) || ended_)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A shortcut event goes to the QShortcut or QAction itself: judge it by its widget.
    if (!widget && type == QEvent::Shortcut && watched)
        widget = qobject_cast<QWidget*>(watched->parent());
    if (!widget || widget->window() != window())
        return false;
    auto* overlay = WindowOverlay::of(parentWidget());
    if (!overlay || overlay->topLayer() != this)
        return false;
    if (isInside(widget, this))
        return false;
    // The window's own shortcuts wait while a dialog is open over it.
    if (type == QEvent::Shortcut)
        return true;
    // Focus left the dialog (Tab past its last field, or a click through code): bring it back,
    // to the far end when tabbing backwards.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    focusInside(reason == Qt::BacktabFocusReason);
    return false;
}

Completion<std::optional<std::any>> openDialog(QWidget* context, DialogPanel* panel, DialogOptions options)
{
    Completion<std::optional<std::any>> done;
    WindowOverlay* overlay = WindowOverlay::of(context);
    if (!overlay || !panel) {
        delete panel;
        done.complete(std::nullopt);
        return done;
    }
    if (!panel->property("nalvoThemeDark").isValid())
        panel->setPalette(Theme::of(context).palette());
    QWidget* page = enclosingPage(context);
    // An opener that resumes while its page ends (its dialog was just dismissed) and tries to
    // show another one over the page gets nothing: the page is gone.
    if (PageMark* mark = PageMark::of(page); mark && mark->ended()) {
        delete panel;
        done.complete(std::nullopt);
        return done;
    }
    auto* barrier = new DialogBarrier(overlay->window(), panel, options, done);
    barrier->setPage(page);
    overlay->addLayer(barrier);
    barrier->placePanel();
    panel->show();
    barrier->focusInside(false);
    // A confirmation (a default button and nothing to type into) starts on that button, so
    // Enter confirms and Escape cancels.
    if (!qobject_cast<QLineEdit*>(panel->focusWidget()) && !qobject_cast<QTextEdit*>(panel->focusWidget()))
        for (QPushButton* b : panel->findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisibleTo(panel) && b->isEnabled()) {
                b->setFocus(Qt::OtherFocusReason);
                break;
            }
    return done;
}

} // namespace detail

DialogPanel* topDialog(QWidget* context)
{
    auto* overlay = WindowOverlay::of(context);
    if (!overlay)
        return nullptr;
    auto* barrier = qobject_cast<detail::DialogBarrier*>(overlay->topLayer());
    return barrier ? barrier->panel() : nullptr;
}

} // namespace nalvo
