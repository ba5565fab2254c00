// The update dialog offscreen, over a scripted update service.

#include "features/update/update_dialog.h"
#include "widgets/buttons.h"

#include "core/theme/theme.h"
#include "providers.h"

#include "support/coro.h"
#include "support/fake_update_service.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace nalvo;

namespace {

// Runs each dialog over a real window and a scripted service, so a test decides when a download or
// an install ends and with what result. Members are destroyed in reverse order: the running show()
// goes before the container it was given, and the window goes last.
class UpdateDialogUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 700);
        applyTheme(&window, false);
        window.show();
        // The handler is static and captures this fixture. Quitting just records its code here, so
        // the test process goes on, and TearDown has to clear the handler before exits is
        // destroyed.
        UpdateService::setExitHandler([this](int code) { exits.push_back(code); });
    }
    void TearDown() override { UpdateService::setExitHandler({}); }

    // Each call makes a fresh fake, so downloads and installs count from zero. It also replaces
    // the container, so a dialog opened earlier must be finished before the next call.
    UpdateDialog* open(UpdateInfo info, bool canInstall = true)
    {
        fake = std::make_shared<test::FakeUpdateService>(canInstall);
        providers = std::make_unique<ProviderContainer>(
            std::vector{updateServiceProvider.overrideWithValue(std::static_pointer_cast<UpdateService>(fake))});
        shown.emplace(UpdateDialog::show(&window, *providers, std::move(info)));
        auto* dialog = qobject_cast<UpdateDialog*>(topDialog(&window));
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    static UpdateInfo update(bool force)
    {
        UpdateInfo info;
        info.hasUpdate = true;
        info.force = force;
        info.latestVersion = QStringLiteral("1.6.0");
        info.downloadUrl = QStringLiteral("https://update.test/setup.exe");
        // Windows line ends: a test looks for a label that reads exactly 二, so the second line has
        // to stand alone.
        info.releaseNotes = QStringLiteral("一\r\n二");
        return info;
    }
    // The visible buttons, left to right.
    static QStringList buttons(QWidget* dialog)
    {
        // A disabled button gets the suffix (off), so one list comparison covers both texts and
        // enabled state. isVisibleTo asks about visibility within the dialog, whatever the state
        // of the widgets above it.
        QStringList out;
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->isVisibleTo(dialog))
                out << b->text() + (b->isEnabled() ? QString() : QStringLiteral("(off)"));
        return out;
    }
    static QPushButton* button(QWidget* dialog, const QString& text)
    {
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    static bool shows(QWidget* dialog, const QString& text)
    {
        for (auto* l : dialog->findChildren<QLabel*>())
            if (l->text() == text && l->isVisibleTo(dialog))
                return true;
        return false;
    }
    void pressEscapeAndTapOutside(UpdateDialog* dialog)
    {
        // Escape may already have closed the dialog, so the click is sent only while it is still
        // on top. The click goes to the parent, near its corner, and not to the dialog itself.
        QTest::keyClick(dialog, Qt::Key_Escape);
        if (topDialog(&window) == dialog)
            QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    }

    QWidget window;
    std::shared_ptr<test::FakeUpdateService> fake;
    std::unique_ptr<ProviderContainer> providers;
    std::optional<test::Running<void>> shown;
    std::vector<int> exits;
};

TEST_F(UpdateDialogUi, AnOptionalUpdateClosesByEscapeOrLater)
{
    auto* dialog = open(update(false));
    EXPECT_EQ(buttons(dialog), (QStringList{"稍后再说", "立即更新"}));
    EXPECT_TRUE(shows(dialog, "当前 1.5.1"));
    EXPECT_TRUE(shows(dialog, "最新 1.6.0"));
    EXPECT_FALSE(shows(dialog, "必要更新"));
    EXPECT_TRUE(shows(dialog, "新的澜珀体验，等你开启"));
    EXPECT_TRUE(shows(dialog, "二"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(shown->done());

    dialog = open(update(false));
    QTest::mouseClick(button(dialog, "稍后再说"), Qt::LeftButton);
    EXPECT_TRUE(shown->done());
}

TEST_F(UpdateDialogUi, AForcedUpdateOnlyInstallsOrQuits)
{
    auto* dialog = open(update(true));
    EXPECT_EQ(buttons(dialog), (QStringList{"退出程序", "立即更新"}));
    EXPECT_TRUE(shows(dialog, "必要更新"));
    EXPECT_TRUE(shows(dialog, "澜珀独立新版已就绪，更新后继续聊天"));
    pressEscapeAndTapOutside(dialog);
    EXPECT_FALSE(shown->done());
    QTest::mouseClick(button(dialog, "退出程序"), Qt::LeftButton);
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(UpdateDialogUi, DownloadShowsProgressCannotBeClosedAndEndsInTheInstaller)
{
    for (bool force : {false, true}) {
        // exits belongs to the fixture and both rounds end with code 0, so without this the second
        // round would find two entries.
        exits.clear();
        auto* dialog = open(update(force));
        QTest::mouseClick(button(dialog, "立即更新"), Qt::LeftButton);
        ASSERT_EQ(fake->downloads.size(), 1u);
        EXPECT_EQ(buttons(dialog), QStringList{"更新中…(off)"}); // not even quitting meanwhile
        auto* bar = dialog->findChild<QProgressBar*>();
        EXPECT_EQ(bar->maximum(), 0); // no total yet: indeterminate
        EXPECT_TRUE(shows(dialog, "正在下载 0%"));
        pressEscapeAndTapOutside(dialog);
        EXPECT_FALSE(shown->done());

        // 0.426 is 42.6 percent, shown rounded to 43; cutting off the fraction would give 42. A
        // known share also gives the bar a maximum above 0, which ends the indeterminate state.
        fake->progress(0.426);
        EXPECT_TRUE(shows(dialog, "正在下载 43%"));
        EXPECT_GT(bar->maximum(), 0);
        fake->progress(1.7); // clamped
        EXPECT_TRUE(shows(dialog, "正在启动安装程序…"));

        // Answering resumes the dialog within this call, as no event loop turns before the checks.
        // The downloaded path has to reach the install unchanged, and the exit follows once the
        // install reports success.
        fake->downloadAnswer.complete(QStringLiteral("/t/NalvoChat-Setup-1.6.0.exe"));
        ASSERT_EQ(fake->installs, std::vector<QString>{"/t/NalvoChat-Setup-1.6.0.exe"});
        fake->installAnswer.complete(true);
        EXPECT_EQ(exits, std::vector<int>{0});
        // The exit handler just recorded the code, so the dialog is still there; it is closed
        // before open() replaces its container.
        dialog->reject();
    }
}

TEST_F(UpdateDialogUi, FailuresOfferTheBrowserAndARetry)
{
    auto* dialog = open(update(false));
    QTest::mouseClick(button(dialog, "立即更新"), Qt::LeftButton);
    // The dialog shows its own advice and not the text of the error.
    fake->downloadAnswer.complete(std::make_exception_ptr(UpdateError("安装包下载不完整")));
    EXPECT_EQ(dialog->errorText(), QString("下载失败，请检查网络后重试，或点「浏览器下载」手动安装。"));
    EXPECT_EQ(buttons(dialog), (QStringList{"浏览器下载", "稍后再说", "立即更新"}));
    QTest::mouseClick(button(dialog, "浏览器下载"), Qt::LeftButton);
    EXPECT_EQ(fake->opened, std::vector<QString>{"https://update.test/setup.exe"});

    QTest::mouseClick(button(dialog, "立即更新"), Qt::LeftButton); // a retry downloads anew
    ASSERT_EQ(fake->downloads.size(), 2u);
    EXPECT_FALSE(dialog->errorText());
    fake->downloadAnswer.complete(QStringLiteral("/t/x.exe"));
    // A failed start of the installer has its own message, leaves the program running and offers
    // the same three buttons as a failed download.
    fake->installAnswer.complete(std::make_exception_ptr(UpdateError("签名无效")));
    EXPECT_EQ(dialog->errorText(),
              QString("安装程序没能启动。系统弹出授权窗口时请点「是」，或用「浏览器下载」手动安装。"));
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(buttons(dialog), (QStringList{"浏览器下载", "稍后再说", "立即更新"}));
}

TEST_F(UpdateDialogUi, RemovingTheDialogCancelsItsDownloadQuietly)
{
    auto* dialog = open(update(true));
    QTest::mouseClick(button(dialog, "立即更新"), Qt::LeftButton);
    ASSERT_EQ(fake->downloadTokens.size(), 1u);
    delete dialog->parentWidget(); // the window's dialog layer goes away
    EXPECT_TRUE(fake->downloadTokens[0].isCancelled());
    // A late answer arrives after the dialog is gone: it must neither touch the deleted widgets
    // nor leave show() waiting.
    fake->downloadAnswer.complete(std::make_exception_ptr(UpdateError("x")));
    EXPECT_TRUE(shown->done());
    EXPECT_EQ(topDialog(&window), nullptr);
}

TEST_F(UpdateDialogUi, WithoutAnInstallerItOffersTheBrowserDownload)
{
    auto* dialog = open(update(true), false);
    EXPECT_EQ(buttons(dialog), (QStringList{"浏览器下载", "退出程序"}));
    EXPECT_TRUE(shows(dialog, "当前系统不支持在应用内安装，请用「浏览器下载」获取安装包。"));
    // It is then the way to update: the filled primary button, at the right.
    auto* browser = qobject_cast<Button*>(button(dialog, "浏览器下载"));
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->look(), ButtonLook::filled);
    // Both positions are mapped into the dialog, because x() alone is relative to each button's
    // own parent.
    EXPECT_GT(browser->mapTo(dialog, QPoint()).x(), button(dialog, "退出程序")->mapTo(dialog, QPoint()).x());
    QTest::mouseClick(button(dialog, "浏览器下载"), Qt::LeftButton);
    EXPECT_EQ(fake->opened, std::vector<QString>{"https://update.test/setup.exe"});
    EXPECT_TRUE(fake->downloads.empty());
    // The real service says the same on this platform.
#ifndef _WIN32
    EXPECT_FALSE(UpdateService(nullptr, UpdateSettings::fromBuild(QUrl("https://a.test"))).canInstallHere());
#endif
}

} // namespace
