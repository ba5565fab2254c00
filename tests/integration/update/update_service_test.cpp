// The update check and the installer download against the fake service.

#include "features/update/update_service.h"

#include "core/platform/external_url.h"
#include "core/platform/path_provider.h"

#include "integration/network/bridge_fake_service.h"

#include "support/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <regex>

using namespace nalvo;

namespace {

using test::s;

// Runs UpdateService against a fake HTTPS service and pins down what the version check returns,
// which requests go out, and when an installer download is kept or refused. A test on this fixture
// scripts answers or sets state on the fake, builds a service with makeService, waits for its
// coroutine, then compares the result with the requests the fake logged and with the file on disk.
// The service under test shares the fixture's token store, so a test can change the token it
// sends. Address ranges, answer parsing, installer names and opening a browser are also checked
// without the fixture.
class UpdateE2E : public test::BridgeService {
protected:
    // Root of the installed path provider. The framework builds a new fixture for each test, so an
    // installer left by one test can't satisfy a check in the next.
    QTemporaryDir slot;

    void SetUp() override
    {
        BridgeService::SetUp();
        installPathProvider(std::make_shared<NalvoWindowsPathProvider>(slot.path()));
    }
    // The provider points into slot, which is deleted with the fixture after this call, so it is
    // uninstalled while the directory still exists.
    void TearDown() override { installPathProvider(nullptr); }

    // The fake service listens on loopback: these services may download from there.
    UpdateService makeService(UpdateSettings settings = {}, bool fromLoopback = true)
    {
        // An empty origin means the fake's main address, so most callers only fill in the settings
        // they care about.
        if (settings.origin.isEmpty())
            settings.origin = origin();
        // Overwrites whatever the caller put in the settings: the second argument alone decides
        // whether loopback is allowed.
        settings.allowLocalHosts = fromLoopback;
        // The empty deleter lets the service hold a shared pointer to the fixture's own store
        // without owning it. The service must therefore not outlive the fixture.
        return UpdateService(std::shared_ptr<TokenStore>(&store, [](TokenStore*) {}), settings);
    }
    static QString altOrigin() { return QStringLiteral("https://localhost:%1").arg(service_port("alt_https_port")); }
    static int service_port(const char* name) { return BridgeService::service->port(QString::fromLatin1(name)); }
    QString downloadUrl(const char* name = "setup.exe") const
    {
        return origin().toString() + QStringLiteral("/_downloads/") + QString::fromLatin1(name);
    }
    // The version in the name has to match the latestVersion set by infoFor; change them together,
    // or the checks for a missing file pass without looking at the right path.
    QString installerFile() const { return slot.path() + QStringLiteral("/temp/NalvoChat-Setup-1.6.0.exe"); }

    // Rethrows to reach the message. The pointer must not be null, and an exception not derived
    // from std::exception passes through to the caller.
    static std::string failureText(std::exception_ptr e)
    {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return x.what();
        }
    }
    // Folds success and failure into one string, so a test can compare text directly; the task's
    // value is dropped.
    template <typename T>
    static std::string failureOf(QCoro::Task<T>&& task)
    {
        try {
            test::await(std::move(task), std::chrono::seconds(30));
        } catch (...) {
            return failureText(std::current_exception());
        }
        return "no failure";
    }
};

// Builds the answer by hand so that download tests depend on the address alone and need no version
// check first.
UpdateInfo infoFor(const QString& url)
{
    UpdateInfo info;
    info.hasUpdate = true;
    info.latestVersion = QStringLiteral("1.6.0");
    info.downloadUrl = url;
    return info;
}

TEST_F(UpdateE2E, TriesTheNextAddressOnlyAfterA404AndSendsItsOwnHeaders)
{
    // Only the first address is scripted. The second gets the fake's usual answer, which is where
    // 1.6.0 and the download address below come from.
    script(Json::array({{{"path", "/v1/app/version"}, {"status", 404}, {"json", {{"message", "no"}}}}}));
    auto svc = makeService();
    const UpdateInfo info = test::await(svc.fetch());
    EXPECT_TRUE(info.hasUpdate);
    EXPECT_FALSE(info.force);
    EXPECT_EQ(s(info.latestVersion), "1.6.0");
    EXPECT_EQ(s(info.downloadUrl), s(downloadUrl()));
    EXPECT_EQ(info.noteLines(), QStringList{QStringLiteral("修复若干问题")});

    const auto calls = logged();
    // Stops the test here on a wrong count, because the entries are indexed below.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["path"], "/v1/app/version");
    EXPECT_EQ(calls[1]["path"], "/v1/desktop/version");
    // One time stamp for the whole check, after the platform and the version.
    EXPECT_EQ(calls[0]["query"], calls[1]["query"]);
    // The match covers the whole query, so an extra or reordered parameter fails. The stamp is
    // thirteen digits, milliseconds such as 1765000000000; a stamp in seconds has ten and would
    // not match.
    EXPECT_TRUE(std::regex_match(calls[0]["query"].get<std::string>(),
                                 std::regex(R"(platform=windows&version=1\.5\.1&_t=1[0-9]{12})")));
    const Json& h = calls[1]["headers"];
    EXPECT_EQ(h["user-agent"], "NalvoApp/1.5.1 (windows; qt)");
    EXPECT_EQ(h["x-platform"], "windows");
    EXPECT_EQ(h["x-device-id"], s(store.device));
    EXPECT_EQ(h["x-app-version"], "1.5.1");
    EXPECT_EQ(h["cache-control"], "no-cache");
    EXPECT_EQ(h["pragma"], "no-cache");
    EXPECT_EQ(h["authorization"], "Bearer at-valid");
}

TEST_F(UpdateE2E, ThreeMissingAddressesMeanNoUpdateAndNoTokenMeansNoAuthorization)
{
    // One rule answers all three addresses, once each, so the check runs out of places to ask.
    script(Json::array({{{"path_regex", "/v1/(app|desktop|client)/version"}, {"status", 404}, {"times", 3}}}));
    // A null token must leave the header out altogether, not send an empty bearer.
    store.access = QString();
    auto svc = makeService();
    const UpdateInfo info = test::await(svc.fetch());
    // Running out of addresses is an ordinary result, not an exception, and the title still has
    // its default text.
    EXPECT_FALSE(info.hasUpdate);
    EXPECT_EQ(s(info.title), "发现新版本");
    const auto calls = logged();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2]["path"], "/v1/client/version");
    for (const auto& c : calls)
        EXPECT_FALSE(c["headers"].contains("authorization"));
}

TEST_F(UpdateE2E, FailuresOfTheCheck)
{
    // Each row is one answer to the first address. The request count is 1 in every row because
    // none of these answers may move the check on to the next address, as a 404 does. A message
    // from the service wins over the general text, as the two rows with success false show.
    struct Case {
        Json rule;
        std::string text;
        size_t requests;
    } cases[] = {
        {{{"status", 401}, {"json", {{"message", "x"}}}}, "版本检查失败（401）", 1},
        {{{"status", 200}, {"json", {{"success", false}}}}, "版本检查失败", 1},
        {{{"status", 200}, {"json", {{"success", false}, {"message", "维护中"}}}}, "维护中", 1},
        {{{"status", 200}, {"json", Json::array({1})}}, "版本接口返回异常", 1},
        {{{"status", 200}, {"text", "<html>"}, {"content_type", "text/html"}}, "版本接口返回异常", 1},
        // Mislabelled JSON is parsed with the same nesting bound as any answer.
        {{{"status", 200},
          {"text",
           "{\"version\":\"9.0.0\",\"url\":\"https://127.0.0.1/x.exe\",\"deep\":" + std::string(300, '[')
               + std::string(300, ']') + "}"},
          {"content_type", "text/plain"}},
         "版本接口返回异常",
         1},
        // Another origin: not followed (the bearer would go with it); the answer is the redirect.
        {{{"redirect", "REDIRECT"}}, "版本检查失败（302）", 1},
    };
    for (auto& c : cases) {
        // Clears the log and rules of the previous row; the request count below is per row.
        control("POST", "/_control/reset");
        c.rule["path"] = "/v1/app/version";
        // The port is known only from the running service, so the real target is filled in here.
        if (c.rule.contains("redirect"))
            c.rule["redirect"] = s(altOrigin()) + "/v1/app/version?platform=windows";
        script(Json::array({c.rule}));
        auto svc = makeService();
        EXPECT_EQ(failureOf(svc.fetch()), c.text) << c.rule.dump();
        const auto calls = logged();
        EXPECT_EQ(calls.size(), c.requests) << c.rule.dump();
        // The alternative port would show up here if the redirect had been followed with the
        // bearer attached.
        for (const auto& call : calls)
            EXPECT_EQ(call["port"], "main") << c.rule.dump();
    }
    // 500 and above are the client's own failure.
    control("POST", "/_control/reset");
    script(Json::array({{{"path", "/v1/app/version"}, {"status", 503}}}));
    auto svc = makeService();
    // Caught by type instead of through failureOf, because the kind is what matters here and
    // failureOf keeps only the text.
    try {
        test::await(svc.fetch());
        ADD_FAILURE() << "no failure";
    } catch (const http::Error& e) {
        EXPECT_EQ(e.kind(), http::ErrorKind::badResponse);
    }
}

TEST_F(UpdateE2E, DownloadsToTheFixedPathWithProgress)
{
    auto svc = makeService();
    std::vector<double> progress;
    const QString path =
        test::await(svc.download(infoFor(downloadUrl()), {}, [&](double f) { progress.push_back(f); }));
    EXPECT_EQ(s(path), s(installerFile()));
    // 2 MiB is 2097152 bytes, the size the fake serves unless a test sets another.
    EXPECT_EQ(QFileInfo(path).size(), 2 * 1024 * 1024);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // Equal neighbours pass; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const auto calls = logged("/_downloads/setup.exe");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["headers"]["user-agent"], "NalvoApp/1.5.1 (windows; qt)");
    // Unlike the version check, the download must not carry the bearer, since the address may
    // belong to another host.
    EXPECT_FALSE(calls[0]["headers"].contains("authorization"));

    // Another https host: the installer is trusted by its signature, not by where it lies.
    const QString elsewhere = altOrigin() + QStringLiteral("/_downloads/setup.exe");
    // Writes to the same path again, so the earlier installer is replaced. An empty progress
    // callback is accepted.
    EXPECT_EQ(s(test::await(svc.download(infoFor(elsewhere), {}, {}))), s(installerFile()));
    // The log still holds the first download, so only its last entry belongs to this one.
    EXPECT_EQ(logged("/_downloads/setup.exe").back()["port"], "alt");

    // Chunked, without a total: no progress, and a redirect to another https host is followed.
    setState({{"download_chunked", true}});
    script(Json::array({{{"path", "/_downloads/moved.exe"}, {"redirect", s(elsewhere)}}}));
    // Drops the values of the first download, or the check for no progress would see them.
    progress.clear();
    EXPECT_EQ(
        s(test::await(svc.download(infoFor(downloadUrl("moved.exe")), {}, [&](double f) { progress.push_back(f); }))),
        s(installerFile()));
    EXPECT_TRUE(progress.empty());
}

TEST_F(UpdateE2E, RefusesUntrustedOversizedAndIncompleteDownloads)
{
    // One row per reason to fail; an empty text accepts whatever failure comes. A cap of 0 is not
    // a limit of zero bytes, as the small file is reported incomplete, not too large. The other
    // cap, 1572864 bytes, lies below the 2097152 served: with an announced length that can be seen
    // at once, while a chunked answer has to be counted as it arrives. The small file, at 1048575
    // bytes, is one short of 1 MiB.
    struct Case {
        const char* what;
        Json state;
        QString url;
        qint64 cap;
        std::string text;
    } cases[] = {
        {"plain http", Json::object(), QStringLiteral("http://127.0.0.1:1/_downloads/setup.exe"), 0, "下载地址不可信"},
        {"user info", Json::object(), downloadUrl().replace("https://", "https://u:p@"), 0, "下载地址不可信"},
        {"redirect to plain http", Json::object(), downloadUrl("away.exe"), 0, "下载地址被重定向到不可信的位置"},
        {"redirect with user info", Json::object(), downloadUrl("userinfo.exe"), 0, "下载地址被重定向到不可信的位置"},
        {"redirect loop", Json::object(), downloadUrl("loop.exe"), 0, "下载地址重定向次数过多"},
        {"announced over the cap", Json::object(), downloadUrl(), 1536 * 1024, "安装包过大"},
        {"chunked over the cap", {{"download_chunked", true}}, downloadUrl(), 1536 * 1024, "安装包过大"},
        {"shorter than announced", {{"download_announce", 2 * 1024 * 1024 + 100}}, downloadUrl(), 0, ""},
        {"an error page", Json::object(), downloadUrl("missing.exe"), 0, "下载失败（404）"},
        {"a small file", {{"download_size", 1048575}}, downloadUrl(), 0, "安装包下载不完整"},
    };
    for (const auto& c : cases) {
        control("POST", "/_control/reset");
        setState(c.state);
        // Same machine as the fake, but plain http, so the refusal has to come from the scheme and
        // not from the host.
        const std::string plain =
            "http://127.0.0.1:" + std::to_string(service_port("https_port")) + "/_downloads/setup.exe";
        // All rules are set for every row, and a row meets only the one for its own path. The loop
        // rule redirects to itself and must keep answering until the limit on redirects ends it.
        script(Json::array(
            {{{"path", "/_downloads/away.exe"}, {"redirect", plain}},
             {{"path", "/_downloads/userinfo.exe"}, {"redirect", s(downloadUrl().replace("https://", "https://u:p@"))}},
             {{"path", "/_downloads/loop.exe"}, {"redirect", s(downloadUrl("loop.exe"))}, {"times", 0}},
             {{"path", "/_downloads/missing.exe"}, {"status", 404}, {"text", "not here"}}}));
        // A partial file of an earlier try is never left behind either.
        QDir().mkpath(slot.path() + "/temp");
        // Placed at the exact target path, so rows refused before any request must remove it as
        // well, not just those that fail halfway.
        QFile old(installerFile());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        // Closed before the download starts, since Windows does not normally delete a file that is
        // still open.
        old.close();
        UpdateSettings settings;
        settings.maxInstallerBytes = c.cap;
        // A download that hangs must end by its own stall limit, well within the test's wait:
        // a wait that gave up would leave the download running past the test.
        settings.downloadStall = std::chrono::seconds(5);
        auto svc = makeService(settings);
        const std::string text = failureOf(svc.download(infoFor(c.url), {}, {}));
        // A row without a text still has to fail; only its wording is left open.
        if (c.text.empty())
            EXPECT_NE(text, "no failure") << c.what;
        else
            EXPECT_EQ(text, c.text) << c.what;
        EXPECT_FALSE(QFile::exists(installerFile())) << c.what;
        for (const auto& call : logged())
            EXPECT_EQ(call["port"], "main") << c.what;
    }
}

TEST_F(UpdateE2E, RefusesDownloadsFromThisMachineAndTheNetworksAroundIt)
{
    // The build's settings: an address the service names never reaches loopback, link-local or
    // private hosts (a cloud's metadata service, a router's page), whatever the port.
    const QString port = QString::number(service_port("https_port"));
    const QStringList refused{
        downloadUrl(), // the fake service itself, on 127.0.0.1
        QStringLiteral("https://localhost:%1/_downloads/setup.exe").arg(port),
        QStringLiteral("https://LOCALHOST./x.exe"),
        QStringLiteral("https://a.localhost/x.exe"),
        QStringLiteral("https://[::1]:%1/_downloads/setup.exe").arg(port),
        QStringLiteral("https://[::ffff:127.0.0.1]:%1/_downloads/setup.exe").arg(port),
        QStringLiteral("https://169.254.169.254/latest/meta-data/x.exe"),
        QStringLiteral("https://10.1.2.3/x.exe"),
        QStringLiteral("https://172.20.0.1/x.exe"),
        QStringLiteral("https://192.168.1.1/x.exe"),
        QStringLiteral("https://100.64.0.1/x.exe"),
        QStringLiteral("https://0.0.0.0/x.exe"),
        QStringLiteral("https://[fd00::1]/x.exe"),
        QStringLiteral("https://[fe80::1]/x.exe"),
        QStringLiteral("https://[::]/x.exe"),
    };
    auto svc = makeService({}, false);
    for (const QString& url : refused) {
        // Both the predicate and the download are asked, because the download has to apply the
        // rule itself and not rely on its caller.
        EXPECT_FALSE(svc.isAllowedDownloadUrl(QUrl(url))) << url.toStdString();
        EXPECT_EQ(failureOf(svc.download(infoFor(url), {}, {})), "下载地址不可信") << url.toStdString();
    }
    EXPECT_TRUE(logged("/_downloads/setup.exe").empty()) << "nothing was asked for";
    for (const char* url : {"https://dl.example.com/nalvo/setup.exe", "https://8.8.8.8/x.exe",
                            "https://[2001:4860:4860::8888]/x.exe", "https://172.32.0.1/x.exe"})
        EXPECT_TRUE(svc.isAllowedDownloadUrl(QUrl(QString::fromLatin1(url)))) << url;
    // A name is looked up first: this machine's own name stands for a loopback address here.
    const QString own = QHostInfo::localHostName();
    const QHostInfo ownInfo = QHostInfo::fromName(own);
    // What the machine's name resolves to depends on its set-up, so the check is skipped when
    // there is no address or the first one is public.
    if (!ownInfo.addresses().isEmpty() && !UpdateService::isPublicAddress(ownInfo.addresses().front())) {
        EXPECT_EQ(failureOf(svc.download(infoFor(QStringLiteral("https://%1:%2/x.exe").arg(own, port)), {}, {})),
                  "下载地址不可信");
    }
}

TEST(UpdateHosts, AnIPv4AddressCarriedInIPv6IsJudgedAsThatAddressAndReservedRangesAreNotPublic)
{
    const struct {
        const char* address;
        bool isPublic;
    } cases[] = {
        // NAT64 (64:ff9b::/96) reaches the IPv4 address in its last 32 bits.
        {"64:ff9b::10.0.0.1", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::169.254.169.254", false},
        {"64:ff9b::192.168.0.1", false},
        {"64:ff9b::8.8.8.8", true},
        {"64:ff9b:1::8.8.8.8", false}, // the local-use prefix
        // 6to4 (2002::/16) tunnels to the IPv4 address after the prefix.
        {"2002:7f00:1::", false},
        {"2002:a00:1::1", false},
        {"2002:a9fe:a9fe::", false},
        {"2002:c0a8:101::1", false},
        {"2002:808:808::1", true},
        // IPv4-compatible (::/96), deprecated and never routed.
        {"::127.0.0.1", false},
        {"::10.0.0.1", false},
        {"::169.254.169.254", false},
        {"::8.8.8.8", false},
        // IPv4 documentation and benchmarking, also when mapped.
        {"192.0.2.1", false},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"198.18.0.1", false},
        {"198.19.255.254", false},
        {"::ffff:203.0.113.9", false},
        {"198.20.0.1", true},
        {"203.0.114.1", true},
        // IPv6 outside global unicast, documentation, Teredo and the other protocol assignments.
        {"2001:db8::1", false},
        {"3fff::1", false},
        {"2001::1", false},
        {"2001:2::1", false},
        {"100::1", false},
        {"4000::1", false},
        {"2001:4860:4860::8888", true},
        {"2606:4700::1111", true},
    };
    for (const auto& c : cases) {
        const QHostAddress a(QString::fromLatin1(c.address));
        // A mistyped literal would parse to a null address and could then pass as not public, so
        // it stops the test first.
        ASSERT_FALSE(a.isNull()) << c.address;
        EXPECT_EQ(UpdateService::isPublicAddress(a), c.isPublic) << c.address;
    }
}

TEST_F(UpdateE2E, ACancelledDownloadLeavesNoFile)
{
    auto svc = makeService();
    http::CancelToken token;
    // Cancels from inside the progress callback, so the transfer is already under way and a
    // partial file may exist.
    const std::string text = failureOf(svc.download(infoFor(downloadUrl()), token, [&](double) { token.cancel(); }));
    EXPECT_NE(text, "no failure");
    EXPECT_FALSE(QFile::exists(installerFile()));
}

TEST_F(UpdateE2E, AServerThatStopsSendingEndsTheDownload)
{
    // Declared before the service because the settings hold only a plain pointer to it; it has to
    // live longer than the download.
    FakeTimeSource time;
    UpdateSettings settings;
    settings.time = &time;
    settings.downloadStall = std::chrono::seconds(60);
    auto svc = makeService(settings);
    // A download before it leaves its connection open, so the silent one may go out on it
    // without a new handshake: the stall is still watched.
    test::await(svc.download(infoFor(downloadUrl()), {}, {}));
    // Scripted only after the first download, which has to complete normally.
    script(Json::array({{{"path", "/_downloads/setup.exe"}, {"silent", true}}}));
    // Starts the download without waiting for it, so the test can move the clock while it hangs.
    test::Running<QString> run(svc.download(infoFor(downloadUrl()), {}, {}));
    // The log counts both downloads. A size of 2 means the silent request has arrived, and only
    // then is the clock moved.
    ASSERT_TRUE(test::spinUntil([] { return logged("/_downloads/setup.exe").size() == 2; }));
    // 59 of the 60 seconds: the short real wait gives a timer that fires too early the chance to
    // show itself. One more second reaches the limit exactly.
    time.advance(std::chrono::seconds(59));
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(run.done());
    time.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return run.done(); }));
    EXPECT_EQ(failureText(run.error()), "下载已停滞");
    EXPECT_FALSE(QFile::exists(installerFile()));
}

TEST(UpdateInfoTest, ReadsTheNormalisedAnswer)
{
    // Wrong types fall back instead of throwing: the string "true" and the number 1 count as
    // false, a null version becomes empty and an empty title gets the default. Notes are split at
    // either kind of line end, trimmed, and blank lines are dropped.
    const UpdateInfo info = UpdateInfo::fromJson(Json{{"hasUpdate", "true"},
                                                      {"force", 1},
                                                      {"latestVersion", nullptr},
                                                      {"releaseNotes", "a\r\n\r\n  b  \n\nc\n"},
                                                      {"title", ""}});
    EXPECT_FALSE(info.hasUpdate); // only the boolean true counts
    EXPECT_FALSE(info.force);
    EXPECT_EQ(s(info.latestVersion), "");
    EXPECT_EQ(s(info.title), "发现新版本");
    EXPECT_EQ(info.noteLines(), (QStringList{"a", "b", "c"}));
    // The raw answer has no flags; they follow from the versions. This build is 1.5.1, so 1.6.0 is
    // an update, and a minimum of 1.5.2 makes it forced.
    const UpdateInfo forced =
        UpdateInfo::parse(Json{{"version", "1.6.0"}, {"min_version", "1.5.2"}, {"title", "大更新"}});
    EXPECT_TRUE(forced.hasUpdate);
    EXPECT_TRUE(forced.force);
    EXPECT_EQ(s(forced.title), "大更新");
}

TEST(UpdateInstallerPath, KeepsOnlySafeCharactersOfTheVersion)
{
    EXPECT_EQ(s(UpdateService::installerPath("/t", "1.6.0")), "/t/NalvoChat-Setup-1.6.0.exe");
    // The space, slashes, backslash and colon each become an underscore. The dots stay, but
    // without a separator they can't lead out of the directory.
    EXPECT_EQ(s(UpdateService::installerPath("/t", "1.6 beta/../x\\y:z")), "/t/NalvoChat-Setup-1.6_beta_.._x_y_z.exe");
    // Each character outside the allowed set gives one underscore, not one per encoded byte.
    EXPECT_EQ(s(UpdateService::installerPath("/t", "版本2")), "/t/NalvoChat-Setup-__2.exe");
}

TEST(UpdateBrowser, OpensOnlyWebAddressesAndNeverFails)
{
    std::vector<QUrl> opened;
    setExternalUrlLauncher([&](QUrl url) -> QCoro::Task<bool> {
        // Recorded before the throw, so the failing address still counts as opened.
        opened.push_back(url);
        if (url.host() == QLatin1String("fail.test"))
            throw std::runtime_error("launcher broke");
        co_return true;
    });
    // No token store is passed; opening a page must work without one.
    UpdateService svc(nullptr, UpdateSettings::fromBuild(QUrl("https://api.test")));
    for (const char* url : {"https://dl.test/a.exe", "file:///etc/passwd", "not a url", "https://fail.test/x"})
        test::await(svc.openInBrowser(QString::fromLatin1(url)));
    // The launcher is global and refers to the local vector, so it is removed before that vector
    // goes away.
    setExternalUrlLauncher({});
    // Only the two https addresses reach the launcher. Getting this far also shows that its
    // exception did not escape openInBrowser.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl("https://dl.test/a.exe"));
}

} // namespace
