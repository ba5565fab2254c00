/*
 * Gives assistive tools their view of the application through Qt's accessibility framework. A
 * factory picks an interface for chosen objects by what they are and answers null for others,
 * which leaves them to Qt's own interfaces. Rows of item views and painted parts have no QObject
 * behind them, so their interfaces are made on demand, registered by hand, and remembered by id in
 * RowSpec or PartsAccessible, which also delete them. Qt caches the interface of an object, so a
 * change in what the factory would answer takes effect only after refreshAccessible. Spoken
 * messages go through a tiny child widget of the window, made at the first announcement of each
 * urgency.
 */
#include "widgets/accessibility.h"

#include "widgets/dialog_host.h"
#include "widgets/outside_text.h"
#include "widgets/window_overlay.h"

#include <QAbstractItemView>
#include <QAccessibleObject>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QToolButton>

#include <memory>

namespace nalvo {

namespace {

// The application: its windows, and the pop-up menus open now (the toolkit leaves those out,
// so a menu could be followed only through its focus events, never found in the tree).
class AppAccessible final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openMenus().size()); }
    QAccessibleInterface* child(int index) const override
    {
        // Windows come first, menus after them. With 2 windows and 1 open menu, child(1) is the
        // second window, child(2) is menus[0] and child(3) is null.
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QWidget*> menus = openMenus();
        // The list is built anew on this call, so a menu that closed since childCount() was asked
        // gives null instead of a read past the end.
        return index - windows < menus.size() ? QAccessible::queryAccessibleInterface(menus[index - windows]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int i = QAccessibleApplication::indexOfChild(child);
        if (i >= 0 || !child)
            return i;
        // An object that is no widget casts to null, which the list does not hold, so indexOf
        // gives -1 and the child counts as unknown.
        const int menu = int(openMenus().indexOf(qobject_cast<QWidget*>(child->object())));
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + menu;
    }

private:
    static QList<QWidget*> openMenus()
    {
        QList<QWidget*> menus;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMenu*>(w) && w->isVisible())
                menus.push_back(w);
        return menus;
    }
};

// A modal in-window dialog, named by its title (the panel's accessible name, else its first
// label).
class DialogAccessible final : public QAccessibleWidget {
public:
    explicit DialogAccessible(QWidget* panel) : QAccessibleWidget(panel, QAccessible::Dialog) {}

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // The label is only a fallback: a name the toolkit already finds, such as the panel's
        // accessible name, is kept.
        if (t == QAccessible::Name && text.isEmpty()) {
            for (const QLabel* label : widget()->findChildren<QLabel*>()) {
                // Visibility is judged relative to the panel, so a label counts before the dialog
                // itself is on screen, while one hidden on purpose is skipped. Trimming serves the
                // test only; the text is returned as it stands.
                if (label->isVisibleTo(widget()) && !label->text().trimmed().isEmpty()) {
                    text = label->text();
                    break;
                }
            }
        }
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        // A dialog that hands its focus to its field: the field holds it, not both.
        if (widget()->focusProxy()) {
            s.focused = false;
            s.focusable = false;
        }
        return s;
    }
};

// A page, or a dialog's barrier: while a dialog is open above it, it shows no children, so
// what the dialog covers cannot be reached.
class CoverableAccessible final : public QAccessibleWidget {
public:
    CoverableAccessible(QWidget* widget, bool barrier) : QAccessibleWidget(widget), barrier_(barrier) {}

    // The overrides that lead down to children ask covered() at the time of the call, so opening
    // or closing a dialog needs no refresh of this interface. They have to agree: a child still
    // reachable through childAt() or focusChild() would defeat an empty child list.
    int childCount() const override { return covered() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        return covered() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return covered() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* focusChild() const override { return covered() ? nullptr : QAccessibleWidget::focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        return covered() ? nullptr : QAccessibleWidget::childAt(x, y);
    }

private:
    bool covered() const
    {
        // The comparison is with the parent of what topDialog returns, since that parent is the
        // widget that may be this barrier or hold this page.
        QWidget* top = topDialog(widget()) ? topDialog(widget())->parentWidget() : nullptr;
        if (!top || top == widget())
            return false;
        // With dialog B opened over dialog A, B's barrier equals top and was let through above,
        // while A's barrier is covered. A page is covered unless it sits inside B's own barrier.
        return barrier_ || !top->isAncestorOf(widget());
    }

    // True for a dialog's barrier, which is covered by any other top dialog; false for a page,
    // which stays reachable when it lies inside the top one.
    bool barrier_;
};

// A text field's icon with no action of its own (the magnifier before a search field): a
// picture, left out of what is presented.
class DecorationAccessible final : public QAccessibleWidget {
public:
    explicit DecorationAccessible(QWidget* icon) : QAccessibleWidget(icon, QAccessible::Graphic) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QStringList actionNames() const override { return {}; }
};

// The client's own main window is a window (a frame to assistive tools), not a filler.
class WindowAccessible final : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

// A container that hands the focus to a field inside it: the field holds the focus, not both
// (the toolkit reports the container as focused too).
class FocusProxyAccessible final : public QAccessibleWidget {
public:
    explicit FocusProxyAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Asked on each call, so a proxy removed after this interface was made gives the container
        // its own focus state back.
        if (widget()->focusProxy()) {
            s.focused = false;
            s.focusable = false;
        }
        return s;
    }
};

// A widget of the client's own classes that the toolkit knows only as a plain widget or frame
// (its own interface then says nothing more than the toolkit's would).
bool plainWidget(const QWidget* widget)
{
    // Climbs to the nearest base class whose name starts with Q. A client class derived from
    // QFrame ends at QFrame and counts as plain; one derived from QLabel ends at QLabel and does
    // not. A namespaced name starts with its namespace, so it is passed over, but a client class
    // named with a leading Q would end the climb at itself.
    const QMetaObject* meta = widget->metaObject();
    while (meta && !QByteArray(meta->className()).startsWith('Q'))
        meta = meta->superClass();
    return meta && (meta == &QWidget::staticMetaObject || meta == &QFrame::staticMetaObject);
}

// --- live regions ----------------------------------------------------------------------------

// A region of the window that speaks: nothing to see or press, named by what it last said.
class LiveRegion final : public QWidget, public AccessibleSource {
public:
    LiveRegion(QWidget* window, Urgency urgency) : QWidget(window), urgency_(urgency)
    {
        // liveRegion() finds the region again by this name, so it must be set here and must differ
        // between the two urgencies.
        setObjectName(QLatin1String(nameOf(urgency)));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        lower();
        // A child added to a window already on screen stays hidden until shown, and a hidden
        // widget is reported as invisible. Hence a shown pixel, placed under its siblings.
        show();
    }

    static const char* nameOf(Urgency urgency)
    {
        return urgency == Urgency::alert ? "nalvoLiveAlert" : "nalvoLiveNotice";
    }

    void say(const QString& text)
    {
        // Set even while no assistive tool is active, so the region still holds its last text for
        // one that starts later.
        setAccessibleName(text);
        if (!QAccessible::isActive())
            return;
        // The name changed (and says so itself); shown again, it is read as a new notice.
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
        if (urgency_ == Urgency::alert) {
            QAccessibleEvent alert(this, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
    }

    QAccessibleInterface* makeAccessible() override
    {
        // Reached through clientFactory, which asks any AccessibleSource first. The toolkit takes
        // over the returned interface.
        return new QAccessibleWidget(
            this, urgency_ == Urgency::alert ? QAccessible::AlertMessage : QAccessible::Notification);
    }

private:
    Urgency urgency_;
};

// --- rows of item views ----------------------------------------------------------------------

class RowAccessible;

// What a view's rows do, and the interfaces made for them so far (dropped whenever the rows
// move, come or go: a row's interface stands for one row number).
class RowSpec final : public QObject {
public:
    // The view is the parent and so the owner: the spec cannot outlive it, which is why a plain
    // pointer to it is enough.
    RowSpec(QAbstractItemView* view, RowActions actions) : QObject(view), view_(view), actions_(std::move(actions))
    {
        setObjectName(QLatin1String(kName));
    }
    // QObject deletes children late in the view's own destruction, when it is no longer a working
    // item view. clear() must therefore keep to the ids and not call into view_.
    ~RowSpec() override { clear(); }

    static constexpr const char* kName = "nalvoRowActions";
    static RowSpec* of(const QAbstractItemView* view)
    {
        // RowSpec declares no meta-object of its own, so the object name alone tells it apart; no
        // other direct child of a view may carry that name.
        return view ? view->findChild<RowSpec*>(QLatin1String(kName), Qt::FindDirectChildrenOnly) : nullptr;
    }

    const RowActions& actions() const { return actions_; }
    // Interfaces already made stay in use: they fetch the actions through of() at each call and so
    // see the new ones at once.
    void setActions(RowActions actions) { actions_ = std::move(actions); }
    QAccessibleInterface* rowAt(int row);
    void clear()
    {
        // The map is emptied before the deletions, so code running while an interface goes finds
        // no id of a dead one. Pointers handed out by rowAt() are invalid afterwards.
        const auto ids = children_;
        children_.clear();
        for (QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    }

private:
    void announce(int from, int to)
    {
        if (!QAccessible::isActive())
            return;
        // Both ends are included, and rows nobody has asked for stay silent. A change to rows 3 to
        // 5 with interfaces for 2 and 4 sends two events, both for row 4.
        for (auto it = children_.constBegin(); it != children_.constEnd(); ++it) {
            if (it.key() < from || it.key() > to)
                continue;
            if (QAccessibleInterface* row = QAccessible::accessibleInterface(it.value()))
                for (const auto kind : {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
                    QAccessibleEvent event(row, kind);
                    QAccessible::updateAccessibility(&event);
                }
        }
    }
    void follow(QAbstractItemModel* model)
    {
        // Called on each rowAt(), so a model swapped with setModel is noticed when the next row is
        // asked for, and the usual call ends here.
        if (model == model_)
            return;
        clear();
        // Without this the former model, if still alive, would go on dropping and announcing rows
        // that belong to the new one.
        for (const QMetaObject::Connection& c : connections_)
            disconnect(c);
        connections_.clear();
        model_ = model;
        if (!model)
            return;
        // The whole map goes, not only the rows touched. After an insert at row 0, the interface
        // kept under 3 would hold a persistent index now at row 4, and key and row would disagree.
        auto drop = [this] { clear(); };
        connections_ = {
            connect(model, &QAbstractItemModel::rowsInserted, this, drop),
            connect(model, &QAbstractItemModel::rowsRemoved, this, drop),
            connect(model, &QAbstractItemModel::rowsMoved, this, drop),
            connect(model, &QAbstractItemModel::modelReset, this, drop),
            connect(model, &QAbstractItemModel::layoutChanged, this, drop),
            // A row that reads differently now (its last message, its unread count) says so.
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& from, const QModelIndex& to) { announce(from.row(), to.row()); }),
            connect(model, &QObject::destroyed, this,
                    [this] {
                        clear();
                        model_ = nullptr;
                    }),
        };
    }

    QAbstractItemView* view_;
    RowActions actions_;
    // The model that connections_ belong to. It can lag behind the view's model until follow()
    // runs.
    QPointer<QAbstractItemModel> model_;
    std::vector<QMetaObject::Connection> connections_;
    // Row number to the id of its registered interface, filled by rowAt() as rows are asked for.
    QHash<int, QAccessible::Id> children_;
};

// One row as a list item with actions. It has no QObject, so the toolkit cannot cache it by
// object; it lives under the id that RowSpec keeps. It stores only the view and the index, and
// reads everything else when asked.
class RowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowAccessible(QAbstractItemView* view, const QModelIndex& index) : view_(view), index_(index) {}

    // The methods below use the view, the index and the spec without further tests once this
    // holds, so all three conditions must stay.
    bool isValid() const override { return view_ && index_.isValid() && RowSpec::of(view_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        // Rows read out names and messages that peers chose: as bounded and inert as the
        // screen shows them.
        if (t == QAccessible::Name) {
            const QString name = index_.data(Qt::AccessibleTextRole).toString();
            return outsideText(name.isEmpty() ? index_.data(Qt::DisplayRole).toString() : name);
        }
        if (t == QAccessible::Description) {
            // A describe function replaces the model's description role altogether: the role is
            // not consulted even when the function returns nothing.
            const RowActions& a = RowSpec::of(view_)->actions();
            return outsideText(a.describe ? a.describe(index_) : index_.data(Qt::AccessibleDescriptionRole).toString(),
                               Lines::one, kLabelChars);
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect is in viewport coordinates, so the viewport does the mapping; the view's own
        // origin can differ by its frame or headers.
        const QRect r = view_->visualRect(index_);
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        // Keyboard focus rests on the view, never on a row, so a focused row is the current one of
        // a view that has the focus.
        s.focused = view_->hasFocus() && view_->currentIndex() == QModelIndex(index_);
        const RowActions& a = RowSpec::of(view_)->actions();
        // Selection comes from the callback alone, not from the view's selection model; without
        // the callback no row is reported as selected.
        s.selected = a.selected && a.selected(index_);
        if (a.checked) {
            s.checkable = true;
            s.checked = a.checked(index_);
        }
        // A row scrolled out of sight is marked offscreen, not invisible, so it remains part of
        // the list and can still be acted on.
        if (!view_->isVisible() || !view_->viewport()->rect().intersects(view_->visualRect(index_)))
            s.offscreen = true;
        s.disabled = !(index_.flags() & Qt::ItemIsEnabled);
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters: the action interface is the second base, at another address than the
        // object, and a bare this turned into void* would point to the wrong part.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        // Names are offered only for callbacks that exist. With press and checked but no menu the
        // list is press, toggle, set focus, then any extra names. Keep it in step with the
        // branches of doAction.
        QStringList names;
        if (!isValid())
            return names;
        const RowActions& a = RowSpec::of(view_)->actions();
        if (a.press)
            names << pressAction();
        if (a.press && a.checked)
            names << toggleAction();
        if (a.menu)
            names << showMenuAction();
        names << setFocusAction();
        if (a.moreNames)
            names << a.moreNames(index_);
        return names;
    }
    void doAction(const QString& name) override
    {
        if (!isValid())
            return;
        // What an action runs may change the rows (and drop this interface): it runs on a copy.
        const RowActions a = RowSpec::of(view_)->actions();
        // From here on only locals are used, because the callbacks and even the change of current
        // row may delete this object.
        const QModelIndex index = index_;
        QPointer<QAbstractItemView> view = view_;
        if (name == setFocusAction()) {
            view->setFocus(Qt::OtherFocusReason);
            view->setCurrentIndex(index);
        } else if ((name == pressAction() || (name == toggleAction() && a.checked)) && a.press) {
            // Toggle has no callback of its own: on a checkable row it runs press too. The row is
            // made current first, so the callback finds the view already on it.
            view->setCurrentIndex(index);
            a.press(index);
        } else if (name == showMenuAction() && a.menu) {
            view->setCurrentIndex(index);
            a.menu(index);
        } else if (a.moreNames && a.runMore && a.moreNames(index).contains(name)) {
            // The extra names are asked for again, so a name the row no longer offers does
            // nothing.
            a.runMore(index, name);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QAbstractItemView* view() const { return view_; }
    int row() const { return index_.row(); }

private:
    QPointer<QAbstractItemView> view_;
    // Follows its row when others are inserted or removed before it, and turns invalid when the
    // row itself goes.
    QPersistentModelIndex index_;
};

QAccessibleInterface* RowSpec::rowAt(int row)
{
    // Must come before the lookup: a changed model empties children_, and an id found earlier
    // could belong to a row of the former model.
    follow(view_->model());
    if (!model_ || row < 0 || row >= model_->rowCount(view_->rootIndex()))
        return nullptr;
    // An id may have outlived its interface; the lookup then gives null and a new interface
    // replaces the entry below.
    if (const auto it = children_.constFind(row); it != children_.constEnd())
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*it))
            return iface;
    auto* iface = new RowAccessible(view_, model_->index(row, 0, view_->rootIndex()));
    // Registration hands the interface to the toolkit's cache, so it is removed by id through
    // clear(), not by deleting the pointer.
    children_.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

// Stands in for the toolkit's own item view interface once a view has a RowSpec: a flat list whose
// children are rows, whatever the number of columns.
class RowsAccessible final : public QAccessibleWidget {
public:
    explicit RowsAccessible(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}

    int childCount() const override
    {
        // Counted from the model, so asking for the size of a long list creates no row interfaces.
        const QAbstractItemView* v = view();
        return v->model() ? v->model()->rowCount(v->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        RowSpec* spec = RowSpec::of(view());
        return spec ? spec->rowAt(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const RowAccessible*>(child);
        // A row of another view, or one whose index is gone, is not a child here; a null child
        // fails the cast and gives -1 as well.
        return row && row->view() == view() && row->isValid() ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Screen coordinates go to the viewport's, which indexAt expects. A hit in any column
        // leads to the one interface of that row.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QAbstractItemView* v = view();
        if (!v->hasFocus() || !v->currentIndex().isValid())
            return nullptr;
        return child(v->currentIndex().row());
    }

private:
    // The cast holds because the constructor takes only item views.
    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
};

// --- painted parts ---------------------------------------------------------------------------

class PartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // One painted part, known by its owner and number alone. Name, place and state are fetched
    // from the owner's PartsAccessible at each call, so a repaint leaves nothing stale here.
    PartAccessible(QWidget* owner, int index) : owner_(owner), index_(index) {}

    bool isValid() const override
    {
        const PartsAccessible* p = parts();
        // If the owner now has fewer parts, those past the end turn invalid: with the count down
        // from 3 to 2, part 2 no longer answers.
        return p && index_ < p->parts().count();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return part().name;
        if (t == QAccessible::Description)
            return part().description;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = part().rect;
        return QRect(owner_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override
    {
        const PartsAccessible* p = parts();
        // The parts share one role; the push button only fills in when the owner or its interface
        // is gone.
        return p ? p->parts().partRole : QAccessible::PushButton;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // One copy serves the whole state, so its flags and its rectangle describe the same
        // moment.
        const PaintedPart pt = part();
        const PartsAccessible* p = parts();
        s.focusable = true;
        s.selectable = role() == QAccessible::PageTab || role() == QAccessible::ListItem;
        s.selected = pt.selected;
        s.disabled = !pt.enabled;
        // The widget holds the real focus and current tells which part has it inside; without that
        // function no part is reported as focused.
        s.focused = owner_->hasFocus() && p->parts().current && p->parts().current() == index_;
        if (!owner_->isVisible() || !owner_->rect().intersects(pt.rect))
            s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override
    {
        const PartsAccessible* p = parts();
        // isValid() is tested first because it also proves that p is not null.
        if (!isValid() || !p->parts().press || !part().enabled)
            return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override
    {
        const PartsAccessible* p = parts();
        if (name == pressAction() && isValid() && p->parts().press && part().enabled) {
            // Copied before the call: the action may replace the owner's interface, which would
            // destroy the stored function while it runs, along with this part.
            const auto press = p->parts().press;
            press(index_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QWidget* owner() const { return owner_; }
    int index() const { return index_; }

private:
    const PartsAccessible* parts() const
    {
        // Looked up on each call instead of stored, since the owner's interface can be deleted and
        // made again. The cast gives null if the owner now has an interface of another kind.
        return owner_ ? dynamic_cast<PartsAccessible*>(QAccessible::queryAccessibleInterface(owner_.data())) : nullptr;
    }
    // Call only after isValid(): neither the owner nor the range is checked here.
    PaintedPart part() const { return parts()->parts().part(index_); }

    QPointer<QWidget> owner_;
    int index_;
};

// The order of the tests decides: specific kinds come first, the tests for plain widgets last. The
// class name passed in is ignored. Null hands the object back to the toolkit.
QAccessibleInterface* clientFactory(const QString&, QObject* object)
{
    if (!object)
        return nullptr;
    if (object == QCoreApplication::instance())
        return new AppAccessible;
    if (auto* source = dynamic_cast<AccessibleSource*>(object))
        return source->makeAccessible();
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // A view without a RowSpec keeps the toolkit's interface, which is why setRowActions has to
    // refresh after adding one.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && RowSpec::of(view))
        return new RowsAccessible(view);
    if (qobject_cast<DialogPanel*>(widget))
        return new DialogAccessible(widget);
    if (qobject_cast<detail::DialogBarrier*>(widget))
        return new CoverableAccessible(widget, true);
    if (isPage(widget))
        return new CoverableAccessible(widget, false);
    // Matched by name, as the class is internal to Qt and has no public header. An icon button
    // with text keeps its usual interface.
    if (widget->inherits("QLineEditIconButton")) {
        const auto* icon = qobject_cast<const QToolButton*>(widget);
        if (icon && icon->text().isEmpty())
            return new DecorationAccessible(widget);
        return nullptr;
    }
    // Widgets the toolkit knows better, such as labels and buttons, stop here, so the generic
    // interfaces below never replace a richer one.
    if (!plainWidget(widget))
        return nullptr;
    // isWindow() is also true for pop-ups, tool windows and dialogs; the type test leaves only
    // ordinary windows.
    if (widget->isWindow() && widget->windowType() == Qt::Window)
        return new WindowAccessible(widget);
    // Judged when the interface is made: a proxy set after that has no effect here until
    // refreshAccessible is called.
    if (widget->focusProxy())
        return new FocusProxyAccessible(widget);
    return nullptr;
}

} // namespace

void ensureAccessibility()
{
    // Makes repeated calls cheap, so announce and setRowActions can call this each time. A first
    // call before the application object exists still installs the factory and only skips the
    // refresh.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(clientFactory);
    // The application's interface may have been made before (the bridge asks for it as it
    // starts): it is made again, with the menus.
    if (QCoreApplication* app = QCoreApplication::instance())
        refreshAccessible(app);
}

void refreshAccessible(QObject* object)
{
    if (!object)
        return;
    // The query makes an interface if there is none yet, and it is dropped at once; either way the
    // next query asks the factories again.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void notifyFocus(QAccessibleInterface* focused)
{
    if (!focused || !QAccessible::isActive())
        return;
    // Built from the interface and not from an object, because rows and parts have no object to
    // name.
    QAccessibleEvent event(focused, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

QWidget* liveRegion(QWidget* context, Urgency urgency)
{
    QWidget* window = context ? context->window() : nullptr;
    // Only looks and never creates: the result is null until announce has spoken with this urgency
    // in this window.
    return window
        ? window->findChild<LiveRegion*>(QLatin1String(LiveRegion::nameOf(urgency)), Qt::FindDirectChildrenOnly)
        : nullptr;
}

void announce(QWidget* context, const QString& text, Urgency urgency)
{
    QWidget* window = context ? context->window() : nullptr;
    // Blank text is dropped before anything is created, and the region keeps what it last said.
    if (!window || text.trimmed().isEmpty())
        return;
    // The factory has to be in place before the region exists; otherwise the toolkit could cache a
    // plain interface for it, without the alert or notification role.
    ensureAccessibility();
    // The cast relies on the object names being used by LiveRegion alone among the window's direct
    // children.
    auto* region = static_cast<LiveRegion*>(liveRegion(window, urgency));
    if (!region)
        region = new LiveRegion(window, urgency);
    region->say(text);
}

void setRowActions(QAbstractItemView* view, RowActions actions)
{
    if (!view)
        return;
    ensureAccessibility();
    if (RowSpec* spec = RowSpec::of(view)) {
        // No refresh is needed here: the view already has its list interface, and the rows read
        // the new actions when next asked.
        spec->setActions(std::move(actions));
        return;
    }
    new RowSpec(view, std::move(actions));
    // Comes after the spec is attached, since the factory looks for it; an interface made earlier
    // would go on showing the view without these rows.
    refreshAccessible(view);
}

// Parts carries functions instead of data: count, part and current are asked at each call, so the
// widget may change its parts without rebuilding this interface.
PartsAccessible::PartsAccessible(QWidget* widget, QAccessible::Role role, Parts parts)
    : QAccessibleWidget(widget, role), parts_(std::move(parts))
{
}

PartsAccessible::~PartsAccessible()
{
    // The parts are registered without an object, so the toolkit would not drop them along with
    // the widget.
    for (QAccessible::Id id : std::as_const(children_))
        QAccessible::deleteAccessibleInterface(id);
}

int PartsAccessible::childCount() const
{
    return parts_.count ? parts_.count() : 0;
}

QAccessibleInterface* PartsAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Entries stay when the count shrinks. Going from 3 parts to 2 makes child(2) null through the
    // range test above; back at 3, the same interface is returned.
    if (const auto it = children_.constFind(index); it != children_.constEnd())
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*it))
            return iface;
    auto* iface = new PartAccessible(widget(), index);
    children_.insert(index, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int PartsAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* part = dynamic_cast<const PartAccessible*>(child);
    return part && part->owner() == widget() && part->index() < childCount() ? part->index() : -1;
}

QAccessibleInterface* PartsAccessible::childAt(int x, int y) const
{
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    // Where parts overlap, the lowest number wins.
    for (int i = 0; i < childCount(); ++i)
        if (parts_.part(i).rect.contains(local))
            return child(i);
    return nullptr;
}

QAccessibleInterface* PartsAccessible::focusChild() const
{
    if (!widget()->hasFocus() || !parts_.current)
        return nullptr;
    // The range test in child() turns a current value such as -1, for no part, into null.
    return child(parts_.current());
}

void notifyPartFocus(QWidget* widget, int index)
{
    // A part can be focused only through its widget, so moving the current part in an unfocused
    // widget is not announced.
    if (!widget || !widget->hasFocus() || !QAccessible::isActive())
        return;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget))
        notifyFocus(iface->child(index));
}

} // namespace nalvo
