#include "features/home/shell_slots.h"

#include "core/theme/theme.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/contacts/add_friend_dialog.h"
#include "features/contacts/contacts_list_pane.h"
#include "features/groups/groups_list_pane.h"
#include "widgets/dialog_host.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace nalvo {

namespace {

class ChatViewPlaceholder final : public QWidget {
public:
    ChatViewPlaceholder(const ChatViewArgs& args, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("chatView"));
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(20, 14, 20, 14);
        auto* title = new QLabel(this);
        title->setTextFormat(Qt::PlainText);
        title->setText(args.title);
        title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
        col->addWidget(title);
        col->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme::of(this).surface);
    }
};

class SettingsPlaceholder final : public DialogPanel {
public:
    SettingsPlaceholder()
    {
        setFixedSize(420, 260);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(24, 20, 24, 20);
        auto* title = new QLabel(QStringLiteral("设置"), this);
        title->setFont(themeFont(Theme::fontTitle, QFont::DemiBold));
        col->addWidget(title);
        col->addStretch(1);
        auto* close = new QPushButton(QStringLiteral("关闭"), this);
        connect(close, &QPushButton::clicked, this, [this] { reject(); });
        col->addWidget(close, 0, Qt::AlignRight);
    }
};

} // namespace

const Provider<ShellPanes> shellPanesProvider{[](Ref) {
    return ShellPanes{
        .contactsList = [](ProviderContainer& p, QWidget* parent) -> QWidget* { return new ContactsListPane(p, parent); },
        .contactProfile = [](ProviderContainer& p, QWidget* parent) -> QWidget* { return new ContactProfilePane(p, parent); },
        .groupsList = [](ProviderContainer& p, QWidget* parent) -> QWidget* { return new GroupsListPane(p, parent); },
        .groupPlaceholder = [](ProviderContainer&, QWidget* parent) -> QWidget* { return new GroupPlaceholderPane(parent); },
    };
}};

const Provider<ChatViewFactory> chatViewFactoryProvider{[](Ref) {
    return ChatViewFactory([](ProviderContainer&, const ChatViewArgs& args, QWidget* parent) -> QWidget* {
        return new ChatViewPlaceholder(args, parent);
    });
}};

const Provider<DialogOpener> settingsDialogOpenerProvider{[](Ref) {
    return DialogOpener([](ProviderContainer&, QWidget* context) {
        (void)showDialog<bool>(context, new SettingsPlaceholder());
    });
}};

const Provider<PaneFactory> addMenuButtonFactoryProvider{[](Ref) {
    return PaneFactory([](ProviderContainer& p, QWidget* parent) -> QWidget* { return new AddMenuButton(p, parent); });
}};

// shellNoticesProvider and openShellNoticeProvider: features/notifications/notice_slots.cpp.

} // namespace nalvo
