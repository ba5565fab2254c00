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

} // namespace

const Provider<ComposeAreaFactory> composeAreaFactoryProvider{[](Ref) {
    return ComposeAreaFactory([](ChatViewHost&, QWidget* parent) -> ComposeArea* { return new ComposePlaceholder(parent); });
}};

// messageActionsProvider lives with the actions (features/chat/actions/message_actions.cpp).

const Provider<ChatPanels> chatPanelsProvider{[](Ref) {
    return ChatPanels{
        .createInfoPanel = [](ChatViewHost&, InfoPanelCallbacks, QWidget*) -> QWidget* { return nullptr; },
        .openProfile = [](ChatViewHost&, const QString&, const QString&, const std::optional<QString>&) {},
        .openHistorySearch = [](ChatViewHost&) {},
    };
}};

const Provider<GroupMembersDialogOpener> groupMembersDialogOpenerProvider{[](Ref) {
    return GroupMembersDialogOpener([](ProviderContainer&, QWidget*, const QString&) {});
}};

} // namespace nalvo
