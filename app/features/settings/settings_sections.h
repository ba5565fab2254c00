#pragma once

// The sections of the settings dialog, each a titled card that owns its widgets, the state
// it shows and the work its buttons start: the account card, new-message notifications (with
// the test toast), shortcuts, privacy, general (cache clearing), version update and about.
// The dialog around them owns only the navigation, the scrolling and the blocklist entry.

#include "features/settings/settings_widgets.h"
#include "features/update/update_info.h"

#include <QCoro/QCoroTask>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QComboBox;
class QStackedWidget;
class QToolButton;

namespace nalvo {

class DialogPanel;
class LocalNotification;
class ProviderContainer;

namespace settings_detail {

// The client's version as the dialog shows it ("1.5.1").
QString appVersion();
// A flat icon button in the muted colour with its own tooltip.
QToolButton* iconButton(IconKind icon, const QString& tooltip, int size, QWidget* parent);

// Avatar, name, account id and phone (both copyable), and the sign-out button.
class AccountSection final : public Section {
    Q_OBJECT
public:
    AccountSection(ProviderContainer& providers, DialogPanel& dialog);
    void _logout();

private:
    void refresh();
    void copyText(const QString& text);

    ProviderContainer& providers_;
    DialogPanel& dialog_;
    QWidget* avatarHost_ = nullptr;
    QWidget* avatar_ = nullptr;
    QString avatarKey_;
    QLabel* name_ = nullptr;
    QLabel* account_ = nullptr;
    QWidget* phoneLine_ = nullptr;
    QLabel* phone_ = nullptr;
};

// The three notification switches and the desktop test toast, whose toasts it keeps until
// they are closed or the dialog ends.
class NotificationSection final : public Section {
    Q_OBJECT
public:
    NotificationSection(ProviderContainer& providers, DialogPanel& dialog);
    ~NotificationSection() override;

    std::size_t liveTestNotifications() const { return liveTests_.size(); }
    QCoro::Task<> _testDesktopNotification();
    QCoro::Task<> _openSystemNotificationSettings();
    void releaseAllTests();

private:
    void refresh();
    void _releaseTestNotification(const std::shared_ptr<LocalNotification>& notification);

    ProviderContainer& providers_;
    DialogPanel& dialog_;
    bool testing_ = false;
    std::optional<QString> testResult_;
    std::vector<std::shared_ptr<LocalNotification>> liveTests_;

    SwitchRow* notify_ = nullptr;
    SwitchRow* notifyDetail_ = nullptr;
    SwitchRow* notifySound_ = nullptr;
    Row* testRow_ = nullptr;
    TextButton* testButton_ = nullptr;
};

// The send key and the (not yet enabled) show/hide hot key.
class ShortcutsSection final : public Section {
    Q_OBJECT
public:
    ShortcutsSection(ProviderContainer& providers, QWidget* parent);

private:
    void refresh();

    ProviderContainer& providers_;
    Row* sendRow_ = nullptr;
    QComboBox* sendKey_ = nullptr;
};

// The five privacy switches over the privacy controller; further rows (the blocklist entry)
// are the dialog's.
class PrivacySection final : public Section {
    Q_OBJECT
public:
    PrivacySection(ProviderContainer& providers, DialogPanel& dialog);
    QCoro::Task<> toggle(std::string key, bool value);

private:
    void refresh();

    ProviderContainer& providers_;
    DialogPanel& dialog_;
    // What the section shows: the last load's outcome, kept while a reload runs.
    enum class PrivacyView { loading, failed, loaded };
    PrivacyView privacyView_ = PrivacyView::loading;
    QStackedWidget* privacyBody_ = nullptr;
    std::array<SwitchRow*, 5> privacy_{};
};

// The language (fixed) and cache clearing.
class GeneralSection final : public Section {
    Q_OBJECT
public:
    GeneralSection(ProviderContainer& providers, DialogPanel& dialog);
    QCoro::Task<> _clearCache();

private:
    void refresh();

    ProviderContainer& providers_;
    DialogPanel& dialog_;
    bool clearing_ = false;
    QStackedWidget* cacheTrailing_ = nullptr;
    Row* cacheRow_ = nullptr;
};

// The version and the update check, with the release notes of a newer version.
class UpdateSection final : public Section {
    Q_OBJECT
public:
    UpdateSection(ProviderContainer& providers, DialogPanel& dialog);
    QCoro::Task<> _checkVersion();
    // The navigation badge: "有新版本" while the last answer obtained offers one.
    QString badge() const;

signals:
    void badgeChanged(const QString& badge);

private:
    // A failed check keeps the last answer (for the badge) but shows no notes of it.
    enum class Check { idle, checking, failed };
    void refresh();
    bool hasUpdate() const;

    ProviderContainer& providers_;
    DialogPanel& dialog_;
    Check check_ = Check::idle;
    // The last answer the service gave; none before the first successful check.
    std::optional<UpdateInfo> lastInfo_;

    Row* versionRow_ = nullptr;
    QLabel* versionStatus_ = nullptr;
    QStackedWidget* versionControl_ = nullptr;
    Row* notesRow_ = nullptr;
    TextButton* updateNow_ = nullptr;
};

// The logo, name and version, and the rights line.
class AboutSection final : public Section {
    Q_OBJECT
public:
    explicit AboutSection(QWidget* parent);
};

} // namespace settings_detail
} // namespace nalvo
