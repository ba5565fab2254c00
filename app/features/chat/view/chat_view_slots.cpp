/*
 * Provides default chat message actions: the menu, re-add and image viewer entries do nothing when
 * called, while the selection bar is a label with a running count. All four functions are set, so
 * a caller that tests them before calling finds none empty. The bar is created as a child of the
 * given parent, which then owns it.
 */
#include "features/chat/view/chat_view_slots.h"

#include <QHBoxLayout>
#include <QLabel>

namespace nalvo {

namespace {

class SelectionPlaceholder final : public SelectionBar {
public:
    explicit SelectionPlaceholder(QWidget* parent) : SelectionBar(parent), label_(new QLabel(this))
    {
        auto* row = new QHBoxLayout(this);
        row->addWidget(label_);
        row->addStretch(1);
        // Fills the label before the first outside update; label_ already exists from the
        // initialiser list.
        setSelectedCount(0);
    }
    void setSelectedCount(int count) override
    {
        label_->setText(QStringLiteral("已选择 ") + QString::number(count) + QStringLiteral(" 条"));
    }

private:
    QLabel* label_;
};

} // namespace

// composeAreaFactoryProvider: features/chat/compose/compose_area.cpp.

const Provider<MessageActions> messageActionsProvider{[](Ref) {
    return MessageActions{
        .showMessageMenu = [](ChatViewHost&, MessagePtr, QPoint) {},
        .createSelectionBar = [](ChatViewHost&, QWidget* parent) -> SelectionBar* { return new SelectionPlaceholder(parent); },
        .reAddFriend = [](ChatViewHost&) {},
        .openImageViewer = [](ChatViewHost&, MessagePtr) {},
    };
}};

// chatPanelsProvider lives with the panels (features/chat/panels/chat_panels.cpp).

// groupMembersDialogOpenerProvider lives with the members dialog (features/groups).

} // namespace nalvo
