#pragma once

// What assistive tools (a screen reader on the desktop's accessibility bus) are told about
// the client's own widgets, beyond what the toolkit tells about its stock ones:
// - widgets that make their own interface (AccessibleSource: the painted buttons, the message
//   list) are asked for it first;
// - the rows of an item view are list items that can be read and pressed (setRowActions);
// - the painted parts of one widget (the tabs of a tab row, the tiles of a grid) are its
//   children (PartsAccessible);
// - an in-window dialog is a modal dialog named by its title, and while one is open the page
//   below it (and any dialog under it) shows no children;
// - a pop-up menu is a child of the application while it is open, so it can be found in the
//   tree and not only through its focus events.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QAbstractItemView;
class QModelIndex;

namespace nalvo {

// Installs the client's interfaces (once; every widget that relies on them calls it).
void ensureAccessibility();

// A widget that makes its own accessible interface.
class AccessibleSource {
public:
    virtual ~AccessibleSource() = default;
    virtual QAccessibleInterface* makeAccessible() = 0;
};

// Drops the interface made for object so far (one made while it was still being built may
// be the toolkit's), so that the next question makes it anew.
void refreshAccessible(QObject* object);

// Tells assistive tools that object (or its child) now has the focus.
void notifyFocus(QAccessibleInterface* focused);

// The rows of an item view as list items: named by Qt::AccessibleTextRole (else the display
// text), described by Qt::AccessibleDescriptionRole, focused while the view has the focus
// and the row is current. Their default action opens the row.
struct RowActions {
    std::function<void(const QModelIndex&)> press; // the default action (opens the row)
    std::function<void(const QModelIndex&)> menu; // the row's menu (none: no such action)
    std::function<bool(const QModelIndex&)> selected; // shown as chosen (the open chat)
    // More named actions of a row (a friend request's "同意" and "拒绝"): their names, and
    // what runs one.
    std::function<QStringList(const QModelIndex&)> moreNames;
    std::function<void(const QModelIndex&, const QString&)> runMore;
    // A row that is picked or not (a member of a group being made): checkable, checked when
    // this says so, and "Toggle" presses it too.
    std::function<bool(const QModelIndex&)> checked;
    // The row's description, when it says more than Qt::AccessibleDescriptionRole (which of
    // its buttons the keyboard is on).
    std::function<QString(const QModelIndex&)> describe;
};
void setRowActions(QAbstractItemView* view, RowActions actions);

// Says text to assistive tools without moving the focus: a live region of context's window
// (a notification, or an alert for what went wrong) that takes the text as its name and
// shows itself again, as a screen reader expects of a region that speaks.
enum class Urgency { polite, alert };
void announce(QWidget* context, const QString& text, Urgency urgency = Urgency::polite);
// The live region of that urgency in context's window (null before its first announcement).
QWidget* liveRegion(QWidget* context, Urgency urgency);

// One painted part of a widget.
struct PaintedPart {
    QString name;
    QString description;
    QRect rect; // in the widget's coordinates
    bool selected = false;
    bool enabled = true;
};

// A widget whose painted parts are its accessible children: each can be read and pressed;
// the part the keyboard is on (current) has the focus while the widget has it.
class PartsAccessible : public QAccessibleWidget {
public:
    struct Parts {
        QAccessible::Role partRole = QAccessible::PushButton;
        std::function<int()> count;
        std::function<PaintedPart(int)> part;
        std::function<void(int)> press;
        std::function<int()> current; // -1: none
    };
    PartsAccessible(QWidget* widget, QAccessible::Role role, Parts parts);
    ~PartsAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    const Parts& parts() const { return parts_; }
    QWidget* owner() const { return widget(); }

private:
    Parts parts_;
    mutable QHash<int, QAccessible::Id> children_;
};

// Tells assistive tools that the part index of widget (a PartsAccessible) has the focus.
void notifyPartFocus(QWidget* widget, int index);

} // namespace nalvo
