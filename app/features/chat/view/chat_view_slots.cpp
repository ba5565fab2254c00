#include "features/chat/view/chat_view_slots.h"

#include <QHBoxLayout>
#include <QLabel>

namespace nalvo {

namespace {

// Until the compose bar is plugged in: an empty strip of the bar's height.
class ComposePlaceholder final : public ComposeArea {
public:
    explicit ComposePlaceholder(QWidget* parent) : ComposeArea(parent) { setFixedHeight(120); }
    void setReplyTo(MessagePtr) override {}
    void addDroppedFiles(const QList<QUrl>&) override {}
    void focusInput() override {}
};

class SelectionPlaceholder final : public SelectionBar {
public:
    explicit SelectionPlaceholder(QWidget* parent) : SelectionBar(parent), label_(new QLabel(this))
    {
        auto* row = new QHBoxLayout(this);
        row->addWidget(label_);
        row->addStretch(1);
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

const Provider<ComposeAreaFactory> composeAreaFactoryProvider{[](Ref) {
    return ComposeAreaFactory([](ChatViewHost&, QWidget* parent) -> ComposeArea* { return new ComposePlaceholder(parent); });
}};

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
