/*
 * Checks which addresses isOpenableExternalUrl accepts, and that openExternalUrl reaches the
 * launcher only with accepted ones. The fixture installs a launcher coroutine that records the
 * address and then throws or returns a preset answer, so no browser starts.
 */
#include "core/platform/external_url.h"

#include "support/coro.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace nalvo {
namespace {

TEST(ExternalUrl, OnlyWebAddressesWithAHostAndTheSettingsAddressAreOpened)
{
    // A web address needs a host and must carry no user info, and its scheme may be in capitals.
    // The settings address has to match whole: another page or an added query is refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://dl.example.com/nalvo/setup-1.6.0.exe", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/a?b=c#d", true},
        {"https://user@example.com:8443/x", false},
        {"https://www.bank.example@phish.example/", false}, // reads as the bank, opens phish.example
        {"http://:secret@example.com/", false},
        {"ms-settings:notifications", true},
        {"ms-settings:privacy", false},
        {"ms-settings:notifications?x", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"file://server/share/x.exe", false},
        {"javascript:alert(1)", false},
        {"nalvo-custom://open?x", false},
        {"ftp://example.com/x", false},
        {"https:///no-host", false},
        {"https:no-host", false},
        {"//example.com/relative", false},
        {"/just/a/path", false},
        {"", false},
    };
    for (const auto& [text, allowed] : cases)
        EXPECT_EQ(isOpenableExternalUrl(QUrl(QString::fromLatin1(text))), allowed) << text;
}

struct Launches : ::testing::Test {
    std::vector<QUrl> launched;
    // Read when the launcher runs, so a test can change it between two calls.
    bool answer = true;
    void SetUp() override
    {
        setExternalUrlLauncher([this](QUrl url) -> QCoro::Task<bool> {
            // Recorded before the throw, so a failing launch counts as launched too.
            launched.push_back(url);
            if (url.host() == QLatin1String("throws.example"))
                throw std::runtime_error("launcher failed");
            co_return answer;
        });
    }
    // The launcher captures this, so it has to be removed before the fixture is destroyed.
    void TearDown() override { setExternalUrlLauncher({}); }
};

TEST_F(Launches, RefusedAddressesNeverReachTheLauncher)
{
    EXPECT_FALSE(test::await(openExternalUrl(QUrl(QStringLiteral("file:///etc/passwd")))));
    EXPECT_FALSE(test::await(openExternalUrl(QUrl(QStringLiteral("smb://host/share")))));
    EXPECT_TRUE(launched.empty());
}

TEST_F(Launches, AllowedAddressesGetTheLaunchersAnswerAndItsFailure)
{
    const QUrl page(QStringLiteral("https://example.com/download"));
    EXPECT_TRUE(test::await(openExternalUrl(page)));
    answer = false;
    EXPECT_FALSE(test::await(openExternalUrl(QUrl(QString::fromLatin1(kNotificationSettingsUrl)))));
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0], page);
    // The launcher's exception must reach the awaiting caller and not be turned into false.
    EXPECT_THROW(test::await(openExternalUrl(QUrl(QStringLiteral("https://throws.example/")))), std::runtime_error);
}

} // namespace
} // namespace nalvo
