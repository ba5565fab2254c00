// The message list to assistive tools: a list whose children are its rows, oldest first,
// each a list item read as the row's RowReading, pressed (Enter's action) or asked for its
// menu. A row's interface stands for its message while the list holds it.

#include "features/chat/view/message_list_view.h"

#include <QAccessibleWidget>

namespace nalvo::chatview_detail {

namespace {

// A row is not a QObject, so this object refers to its message by id and asks the list afresh on
// each query. Rows inserted above it therefore change nothing here. accessibleRow registers it
// with QAccessible; forgetGoneRows or the list's destructor deletes it.
class MessageRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MessageRowAccessible(MessageListView* list, QString id) : list_(list), id_(std::move(id)) {}

    bool isValid() const override { return list_ && list_->indexOf(id_) >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        // The reading is empty once the message has left the list, and then every text is too.
        const auto reading = list_ ? list_->readingOf(id_) : std::nullopt;
        if (!reading)
            return {};
        if (t == QAccessible::Name)
            return reading->name();
        if (t == QAccessible::Description)
            return reading->description();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        const auto r = list_ ? list_->rowRect(id_) : std::nullopt;
        if (!r)
            return {};
        // rowRect counts from the viewport's top: a row at content y 500 with the view's top at
        // 450 and no time separator starts at 50, which is then mapped to the screen.
        return QRect(list_->viewport()->mapToGlobal(r->topLeft()), r->size());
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
        // currentId outlives the loss of keyboard focus, so both conditions are needed.
        s.focused = list_->hasFocus() && list_->currentId() == id_;
        s.multiLine = true;
        s.readOnly = true;
        if (list_->selecting()) {
            s.selectable = true;
            s.selected = list_->isSelected(id_);
        }
        // A row scrolled out of view still has a rect, so the overlap decides: in a viewport 600
        // high, a row from 590 to 640 counts as on screen and one starting at 620 does not.
        const auto r = list_->rowRect(id_);
        if (!list_->isVisible() || !r || !list_->viewport()->rect().intersects(*r))
            s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override
    {
        if (!isValid())
            return {};
        QStringList names;
        // In selection mode any row can be pressed, which toggles it; otherwise only media rows
        // and rows with a link of their own, such as resend.
        if (list_->pressable(id_))
            names << pressAction();
        names << showMenuAction() << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override
    {
        if (!isValid())
            return;
        // The calls below can run host code, and a state change there may delete this interface
        // through forgetGoneRows. The copies do not depend on its members.
        QPointer<MessageListView> list = list_;
        const QString id = id_;
        if (name == setFocusAction()) {
            // Focus comes first because setCurrentId reports the focused row only while the list
            // has focus.
            list->setFocus(Qt::OtherFocusReason);
            list->setCurrentId(id);
        } else if (name == pressAction()) {
            list->setCurrentId(id);
            list->pressRow(id);
        } else if (name == showMenuAction()) {
            list->openRowMenu(id);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        // rowKey in the list handles these keys, so the two must change together.
        if (name == showMenuAction())
            return {QStringLiteral("Shift+F10")};
        if (name == pressAction())
            return {QStringLiteral("Return")};
        return {};
    }

    MessageListView* list() const { return list_; }
    const QString& id() const { return id_; }
    void setId(const QString& id) { id_ = id; }

private:
    // Becomes null when the list is destroyed; queries then give empty or invalid answers.
    QPointer<MessageListView> list_;
    QString id_;
};

class MessageListAccessible final : public QAccessibleWidget {
public:
    explicit MessageListAccessible(MessageListView* list) : QAccessibleWidget(list, QAccessible::List) {}

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = QStringLiteral("消息列表");
        return text;
    }
    int childCount() const override { return list()->rowCount(); }
    QAccessibleInterface* child(int index) const override
    {
        // An index out of range gives an empty id, hence no child.
        const QString id = list()->idAt(index);
        return id.isEmpty() ? nullptr : list()->accessibleRow(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const MessageRowAccessible*>(child);
        // A row of another list is refused even if its id also occurs here.
        return row && row->list() == list() ? list()->indexOf(row->id()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point arrives in screen coordinates. A time separator belongs to the row below it
        // here, although that row's rect leaves it out.
        const MessagePtr m = list()->messageAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return m ? list()->accessibleRow(m->id) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!list()->hasFocus() || list()->currentId().isEmpty())
            return nullptr;
        return list()->accessibleRow(list()->currentId());
    }

private:
    MessageListView* list() const { return static_cast<MessageListView*>(widget()); }
};

} // namespace

QAccessibleInterface* MessageListView::makeAccessible()
{
    return new MessageListAccessible(this);
}

// Returns the same interface for a message each time, creating and registering it on first
// request. If QAccessible no longer knows the stored id, a new interface takes its place in
// accessRows_.
QAccessibleInterface* MessageListView::accessibleRow(const QString& id)
{
    if (indexOf(id) < 0)
        return nullptr;
    if (const auto it = accessRows_.constFind(id); it != accessRows_.constEnd())
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(*it))
            return iface;
    auto* iface = new MessageRowAccessible(this, id);
    accessRows_.insert(id, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

// Keeps a sent message's interface when its id changes, say from temp_7 to 42, so assistive tools
// go on with the same object. setState must call this before forgetGoneRows, which would delete
// the interface under the old id. False means there was no interface to carry.
bool MessageListView::carryAccessibleRow(const QString& from, const QString& to)
{
    const auto it = accessRows_.constFind(from);
    if (it == accessRows_.constEnd())
        return false;
    // Copied out because erasing the entry invalidates the iterator.
    const QAccessible::Id id = *it;
    accessRows_.erase(it);
    auto* row = dynamic_cast<MessageRowAccessible*>(QAccessible::accessibleInterface(id));
    if (!row)
        return false;
    row->setId(to);
    accessRows_.insert(to, id);
    return true;
}

} // namespace nalvo::chatview_detail
