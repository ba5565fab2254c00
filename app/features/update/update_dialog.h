#pragma once

// The update offer: what is new, then the download with its progress and the hand-over to the
// installer, after which the client exits. A forced update can only be installed or answered
// by quitting. Where the installer cannot run (anything but Windows) the dialog offers the
// browser download instead.

#include "features/update/update_info.h"
#include "widgets/dialog_host.h"

#include "libs/http/http_types.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace nalvo {

class ProviderContainer;
class UpdateService;

class UpdateDialog final : public DialogPanel {
    Q_OBJECT
public:
    UpdateDialog(ProviderContainer& providers, UpdateInfo info, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Opens the dialog over context's window; a tap outside or Escape closes it only for an
    // optional update and while nothing downloads. Completes when it closes.
    static QCoro::Task<> show(QWidget* context, ProviderContainer& providers, UpdateInfo info);

    static QString progressText(double progress);

    // For tests: the parts the user sees.
    bool downloading() const { return downloading_; }
    const std::optional<QString>& errorText() const { return error_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _startUpdate();
    void _exitApp();
    void refresh();
    QWidget* _header();
    QWidget* _actions();

    ProviderContainer& providers_;
    UpdateInfo info_;
    std::shared_ptr<UpdateService> service_;
    bool canInstall_ = false;
    bool downloading_ = false;
    double progress_ = 0;
    std::optional<QString> error_;
    std::optional<http::CancelToken> cancel_;

    QLabel* errorLabel_ = nullptr;
    QWidget* progressBox_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* browser_ = nullptr;
    QPushButton* quit_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* update_ = nullptr;
};

} // namespace nalvo
