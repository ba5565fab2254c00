#pragma once

// The client's one settings screen, in-window over a dimmed barrier: a navigation column on
// the left and one scrolling column of seven sections (account, notifications, shortcuts,
// privacy, general, version update, about). A click on an entry scrolls its section to the
// top; scrolling by hand moves the highlight to the section being read.

#include "data/models/user.h"
#include "features/update/update_info.h"
#include "libs/reactive/providers.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QComboBox;
class QVariantAnimation;
class QStackedWidget;

namespace nalvo {

class LocalNotification;
class ProviderContainer;

namespace settings_detail {
class NavItem;
class Row;
class SwitchRow;
class TextButton;
}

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
    // The running navigation scroll ends at once (tests: it runs on the animation clock).
    void finishJump();
    std::size_t liveTestNotifications() const { return liveTests_.size(); }

    void _jumpTo(int index);
    void _syncActiveFromScroll();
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
    QWidget* buildAccount();
    QWidget* buildNotifications();
    QWidget* buildShortcuts();
    QWidget* buildPrivacy();
    QWidget* buildGeneral();
    QWidget* buildUpdate();
    QWidget* buildAbout();
    void refresh();
    void refreshAccount();
    void refreshPrivacy();
    void setActive(int index);
    void copyText(const QString& text);
    void _releaseTestNotification(const std::shared_ptr<LocalNotification>& notification);
    void releaseAllTests();
    bool hasUpdate() const;

    ProviderContainer& providers_;
    int active_ = 0;
    bool jumping_ = false;
    bool checking_ = false;
    bool checkDone_ = false;
    bool checkFailed_ = false;
    std::optional<UpdateInfo> lastInfo_;
    bool clearing_ = false;
    bool testing_ = false;
    std::optional<QString> testResult_;
    std::vector<std::shared_ptr<LocalNotification>> liveTests_;
    // What the privacy section shows: the last load's outcome, kept while a reload runs.
    enum class PrivacyView { loading, failed, loaded };
    PrivacyView privacyView_ = PrivacyView::loading;

    QWidget* navColumn_ = nullptr;
    std::array<settings_detail::NavItem*, kSections> nav_{};
    std::array<QWidget*, kSections> sections_{};
    QScrollArea* scroll_ = nullptr;
    QVariantAnimation* jump_ = nullptr;

    QWidget* avatarHost_ = nullptr;
    QWidget* avatar_ = nullptr;
    QString avatarKey_;
    QLabel* name_ = nullptr;
    QLabel* account_ = nullptr;
    QWidget* phoneLine_ = nullptr;
    QLabel* phone_ = nullptr;

    settings_detail::SwitchRow* notify_ = nullptr;
    settings_detail::SwitchRow* notifyDetail_ = nullptr;
    settings_detail::SwitchRow* notifySound_ = nullptr;
    settings_detail::Row* testRow_ = nullptr;
    settings_detail::TextButton* testButton_ = nullptr;

    settings_detail::Row* sendRow_ = nullptr;
    QComboBox* sendKey_ = nullptr;

    QStackedWidget* privacyBody_ = nullptr;
    std::array<settings_detail::SwitchRow*, 5> privacy_{};

    QStackedWidget* cacheTrailing_ = nullptr;
    settings_detail::Row* cacheRow_ = nullptr;

    settings_detail::Row* versionRow_ = nullptr;
    QLabel* versionStatus_ = nullptr;
    QStackedWidget* versionControl_ = nullptr;
    settings_detail::Row* notesRow_ = nullptr;
    settings_detail::TextButton* updateNow_ = nullptr;
};

} // namespace nalvo
