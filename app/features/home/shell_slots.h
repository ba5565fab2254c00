#pragma once

// The places in the main window that other features fill: the panes of the contacts and
// groups tabs, the chat view, the settings dialog, the add button of the conversation list
// and the title bar's notice. Each is a provider holding a small factory, so a feature plugs
// its screen in by changing the provider's default (or a test by overriding it) without
// touching the shell. The defaults are the least the shell needs until those screens exist.

#include "libs/reactive/providers.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace nalvo {

class ProviderContainer;

using PaneFactory = std::function<QWidget*(ProviderContainer& providers, QWidget* parent)>;

// The list and detail panes of the contacts (tab 1) and groups (tab 2) tabs.
struct ShellPanes {
    PaneFactory contactsList;
    PaneFactory contactProfile;
    PaneFactory groupsList;
    PaneFactory groupPlaceholder;
};
extern const Provider<ShellPanes> shellPanesProvider;

// What the chat view of one chat is built with.
struct ChatViewArgs {
    QString targetId;
    QString title;
    bool isGroup = false;
    std::optional<QString> avatar;
};
using ChatViewFactory =
    std::function<QWidget*(ProviderContainer& providers, const ChatViewArgs& args, QWidget* parent)>;
// A chat view the pane can hand new args for the chat it shows: the same chat (by its key)
// keeps its view and state, and shows the title or avatar that changed (a remark was set).
class ChatArgsReceiver {
public:
    virtual ~ChatArgsReceiver() = default;
    virtual void setChatArgs(const ChatViewArgs& args) = 0;
};
extern const Provider<ChatViewFactory> chatViewFactoryProvider;

// Opens the settings dialog over context's window (in-window, never a nested loop).
using DialogOpener = std::function<void(ProviderContainer& providers, QWidget* context)>;
extern const Provider<DialogOpener> settingsDialogOpenerProvider;

// The "+" button beside the conversation search field.
extern const Provider<PaneFactory> addMenuButtonFactoryProvider;

// One in-window banner as the title bar shows it.
struct ShellNotice {
    QString id;
    QString targetId;
    bool isGroup = false;
    QString title;
    QString body;
    std::optional<QString> avatar;

    bool operator==(const ShellNotice&) const = default;
};
// The banners, newest last (the notification centre's list); none until it exists.
extern const Provider<std::vector<ShellNotice>> shellNoticesProvider;
// Opening a banner: dismisses it and opens its chat.
using NoticeOpener = std::function<void(ProviderContainer& providers, const ShellNotice& notice)>;
extern const Provider<NoticeOpener> openShellNoticeProvider;

} // namespace nalvo
