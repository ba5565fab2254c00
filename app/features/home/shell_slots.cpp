#include "features/home/shell_slots.h"

#include "core/theme/icons.h"
#include "core/theme/theme.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/contacts/contacts_list_pane.h"
#include "widgets/dialog_host.h"
#include "widgets/empty_state.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nalvo {

namespace {

// A pane that is not built yet: the page colour and a compact note.
QWidget* placeholderPane(const QString& title, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setAutoFillBackground(true);
    auto* col = new QVBoxLayout(w);
    col->addStretch(1);
    col->addWidget(new NalvoEmptyState(title, std::nullopt, true, w));
    col->addStretch(1);
    return w;
}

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
        .groupsList = [](ProviderContainer&, QWidget* parent) { return placeholderPane(QStringLiteral("群聊"), parent); },
        .groupPlaceholder = [](ProviderContainer&, QWidget* parent) { return placeholderPane(QStringLiteral("选择一个群聊"), parent); },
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
    return PaneFactory([](ProviderContainer&, QWidget* parent) -> QWidget* {
        auto* b = new QToolButton(parent);
        b->setObjectName(QStringLiteral("addMenuButton"));
        b->setAutoRaise(true);
        b->setFixedSize(32, 32);
        b->setIcon(themeIcon(IconKind::add, Theme::of(parent).text, 20));
        b->setToolTip(QStringLiteral("添加"));
        auto* menu = new QMenu(b);
        menu->addAction(QStringLiteral("加好友/群"));
        menu->addAction(QStringLiteral("发起群聊"));
        QObject::connect(b, &QToolButton::clicked, b, [b, menu] { menu->popup(b->mapToGlobal(QPoint(0, b->height()))); });
        return b;
    });
}};

// shellNoticesProvider and openShellNoticeProvider: features/notifications/notice_slots.cpp.

} // namespace nalvo
