#pragma once

// An UpdateService whose answers a test hands in: the check, the download (with progress) and
// the installer start each wait on a Completion the test completes; every call is recorded.
// Header-only: include it from a test folder that links the features area.

#include "features/update/update_service.h"

#include "libs/async/completion.h"

#include <QUrl>

#include <exception>
#include <variant>
#include <vector>

namespace nalvo::test {

class FakeUpdateService final : public UpdateService {
public:
    // An answer or a failure.
    template <typename T>
    using Outcome = std::variant<T, std::exception_ptr>;

    explicit FakeUpdateService(bool canInstall = true)
        : UpdateService(nullptr, UpdateSettings::fromBuild(QUrl(QStringLiteral("https://update.test")))),
          canInstall_(canInstall)
    {
    }

    int fetches = 0;
    Completion<Outcome<UpdateInfo>> fetchAnswer;
    std::vector<UpdateInfo> downloads;
    std::vector<http::CancelToken> downloadTokens;
    std::function<void(double)> progress; // the running download's callback
    Completion<Outcome<QString>> downloadAnswer;
    std::vector<QString> installs;
    Completion<Outcome<bool>> installAnswer; // true: started (the process then exits)
    std::vector<QString> opened;

    QCoro::Task<UpdateInfo> fetch() override
    {
        ++fetches;
        auto answer = co_await fetchAnswer.wait();
        if (auto* e = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*e);
        co_return std::get<UpdateInfo>(answer);
    }
    QCoro::Task<> openInBrowser(QString url) override
    {
        opened.push_back(url);
        co_return;
    }
    QCoro::Task<QString> download(UpdateInfo info, http::CancelToken cancel,
                                  std::function<void(double)> onProgress) override
    {
        downloads.push_back(info);
        downloadTokens.push_back(cancel);
        progress = onProgress;
        auto answer = co_await downloadAnswer.wait();
        downloadAnswer = {};
        if (auto* e = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*e);
        co_return std::get<QString>(answer);
    }
    QCoro::Task<> runInstaller(QString path) override
    {
        installs.push_back(path);
        auto answer = co_await installAnswer.wait();
        installAnswer = {};
        if (auto* e = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*e);
        exitProcess(0);
    }
    bool canInstallHere() const override { return canInstall_; }

private:
    bool canInstall_;
};

} // namespace nalvo::test
