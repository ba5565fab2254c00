#pragma once

// The client's one settings screen, in-window over a dimmed barrier: a navigation column on
// the left and one scrolling column of seven sections (account, notifications, shortcuts,
// privacy, general, version update, about). A click on an entry scrolls its section to the
// top; scrolling by hand moves the highlight to the section being read. Each section owns
// its widgets and state (settings_sections.h); the dialog owns the navigation, the scrolling
// and the blocklist entry at the end of the privacy section.

#include "data/models/user.h"
#include "libs/reactive/providers.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;

namespace nalvo {

class ProviderContainer;
class Transition;

namespace settings_detail {
class NavItem;
class AccountSection;
class NotificationSection;
class PrivacySection;
class GeneralSection;
class UpdateSection;
} // namespace settings_detail

// The signed-in user as the account card shows it (the auth state's user).
extern const Provider<UserPtr> accountUserProvider;

class SettingsDialog final : public DialogPanel {
    Q_OBJECT
public:
    static constexpr int kSections = 7;
    static constexpr int kJumpMs = 260;

    explicit SettingsDialog(ProviderContainer& providers, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // Opens it over context's window.
    static void open(ProviderContainer& providers, QWidget* context);

    QSize sizeHint() const override { return {900, 620}; }
    QSize minimumSizeHint() const override { return {200, 200}; }

    int activeSection() const { return active_; }
    bool jumping() const { return jumping_; }
    int navigationWidth() const;
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* section(int index) const { return sections_[std::size_t(index)]; }
    settings_detail::NavItem* navItem(int index) const { return nav_[std::size_t(index)]; }
    std::size_t liveTestNotifications() const;

    void _jumpTo(int index);
    void _syncActiveFromScroll();
    // The sections' own actions, reached from here by the tests and scenes.
    QCoro::Task<> _testDesktopNotification();
    QCoro::Task<> _openSystemNotificationSettings();
    QCoro::Task<> _clearCache();
    QCoro::Task<> _checkVersion();
    void _logout();
    QCoro::Task<> toggle(std::string key, bool value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildNavigation();
    QWidget* buildBlocklist();
    void setActive(int index);

    ProviderContainer& providers_;
    int active_ = 0;
    bool jumping_ = false;

    QWidget* navColumn_ = nullptr;
    std::array<settings_detail::NavItem*, kSections> nav_{};
    std::array<QWidget*, kSections> sections_{};
    QScrollArea* scroll_ = nullptr;
    // The jump to a section: the scroll bar from jumpFrom_ (at 0) to jumpTarget_ (at 1).
    Transition* jump_ = nullptr;
    int jumpFrom_ = 0;
    int jumpTarget_ = 0;

    settings_detail::AccountSection* account_ = nullptr;
    settings_detail::NotificationSection* notifications_ = nullptr;
    settings_detail::PrivacySection* privacy_ = nullptr;
    settings_detail::GeneralSection* general_ = nullptr;
    settings_detail::UpdateSection* update_ = nullptr;
};

} // namespace nalvo
