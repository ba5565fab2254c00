#include "win32/update/installer_launch.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace nalvo::win32 {
namespace {

std::wstring fixture(const char* name)
{
    std::wstring path = L"Z:";
    for (const char* p = NALVO_INSTALLER_FIXTURES; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    path += L'\\';
    for (const char* p = name; *p; ++p)
        path += static_cast<wchar_t>(*p);
    return path;
}

std::wstring tempPath(const wchar_t* name)
{
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

std::string readAll(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Never reaches its deadline unless told to; every wait only yields to the installer.
class TestClock final : public InstallerClock {
public:
    bool advance = false;
    int waits = 0;
    std::chrono::steady_clock::time_point t{};
    std::chrono::steady_clock::time_point now() override { return t; }
    void wait(std::chrono::milliseconds d) override
    {
        ++waits;
        if (advance)
            t += d;
        else
            Sleep(1);
    }
};

// Trusts every file but checks what the launch promises: the handle is ours and the file
// cannot be written, renamed or deleted while it is checked.
void acceptHeldFile(void* handle, const std::wstring& path, const std::vector<PublisherKeyPin>&)
{
    ASSERT_NE(handle, nullptr);
    HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE) << "the checked file could be opened for writing";
    if (w != INVALID_HANDLE_VALUE)
        CloseHandle(w);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << "the checked file could be deleted";
    EXPECT_FALSE(MoveFileW(path.c_str(), (path + L".moved").c_str())) << "the checked file could be renamed";
}

struct Outcome {
    std::optional<std::string> error;
    std::string commandLine;
    bool ran = false;
};

// expectRun: how long to look for the installer's record (it may come after the launch
// returned): a while when it should run, briefly when it must not.
Outcome runInstaller(const std::wstring& exe, const wchar_t* mode, TestClock& clock, bool expectRun = true,
                     InstallerLaunchOptions options = {.verify = acceptHeldFile})
{
    const std::wstring record = tempPath(L"nalvo_fake_installer_record.txt");
    DeleteFileW(record.c_str());
    SetEnvironmentVariableW(L"NALVO_FAKE_INSTALLER_RECORD", record.c_str());
    SetEnvironmentVariableW(L"NALVO_FAKE_INSTALLER_MODE", mode);
    options.clock = &clock;
    Outcome run;
    try {
        startNalvoWindowsInstaller(exe, options);
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    for (int i = 0; i < (expectRun ? 2000 : 300) && GetFileAttributesW(record.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(1);
    run.ran = GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES;
    run.commandLine = readAll(record);
    return run;
}

// No "nalvo-update-" folder is left in the temporary folder.
int leftoverReadyFolders()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(tempPath(L""))))
        if (e.path().filename().string().rfind("nalvo-update-", 0) == 0)
            ++n;
    return n;
}

TEST(InstallerLaunch, PassesTheExactCommandLineAndSucceedsOnTheReadyFile)
{
    TestClock clock;
    const std::wstring exe = fixture("unsigned.exe");
    const Outcome run = runInstaller(exe, L"ready:0", clock);
    ASSERT_FALSE(run.error) << *run.error;
    ASSERT_TRUE(run.ran);

    const std::string folder = utf8Of(installerTargetFolder(currentUserProgramFiles()));
    wchar_t* local = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
    EXPECT_EQ(folder.rfind(utf8Of(local), 0), 0u) << folder;
    CoTaskMemFree(local);
    const std::string temp = utf8Of(tempPath(L""));

    const std::string args = " /CURRENTUSER /DIR=\"" + folder
        + "\" /SP- /SILENT /NOCANCEL /NORESTART /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS "
          "/UPDATE_READY_FILE=\""
        + temp + "nalvo-update-";
    const auto at = run.commandLine.find(args);
    ASSERT_NE(at, std::string::npos) << run.commandLine;
    // The program name comes first, then exactly these switches and the ready file.
    EXPECT_NE(run.commandLine.substr(0, at).find("unsigned.exe"), std::string::npos) << run.commandLine;
    EXPECT_TRUE(std::regex_match(run.commandLine.substr(at + args.size()), std::regex(R"([0-9a-f-]+\\ready")")))
        << run.commandLine;
    EXPECT_EQ(leftoverReadyFolders(), 0);
}

TEST(InstallerLaunch, EndsOnTheInstallersAnswer)
{
    struct Case {
        const wchar_t* mode;
        bool advanceClock;
        std::optional<std::string> error;
    } cases[] = {
        {L"ready:3010", false, std::nullopt},
        {L"exit:1", false, "安装程序已取消或未完成（1），当前应用保持打开"},
        {L"exit:0", false, "安装程序未确认开始，当前应用保持打开，请重试或手动安装"},
        {L"hang", true, "等待安装授权超时，当前应用保持打开，请重试或手动安装"},
    };
    for (const auto& c : cases) {
        TestClock clock;
        clock.advance = c.advanceClock;
        const Outcome run = runInstaller(fixture("unsigned.exe"), c.mode, clock);
        EXPECT_EQ(run.error, c.error) << utf8Of(c.mode);
        EXPECT_TRUE(run.ran) << utf8Of(c.mode);
        if (c.advanceClock) { // 120 s in 200 ms steps
            EXPECT_EQ(clock.waits, 600);
        }
        EXPECT_EQ(leftoverReadyFolders(), 0) << utf8Of(c.mode);
    }
}

TEST(InstallerLaunch, AMissingFileStartsNothing)
{
    TestClock clock;
    const Outcome run = runInstaller(tempPath(L"no-such-installer.exe"), L"ready:0", clock, false);
    EXPECT_EQ(run.error, "找不到已下载的安装包");
    EXPECT_FALSE(run.ran);
}

// The key pinned for signed.exe, as openssl computed it when the fixtures were signed.
PublisherKeyPin signedKey()
{
    std::string hex = readAll(fixture("signed.pin"));
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    const auto pins = parsePublisherKeyPins(hex);
    if (!pins || pins->size() != 1) {
        ADD_FAILURE() << "signed.pin: " << hex;
        return {};
    }
    return pins->front();
}

// The real trust decision: only the pinned key counts. Wine accepts a chain to a root that
// is not installed (so foreignroot.exe passes its trust check), and anyone can call a
// certificate "Nalvo Chat" (samename, selfmade, foreignroot): none of them is started.
TEST(InstallerVerification, StartsOnlyAnIntactFileSignedWithAPinnedKey)
{
    const PublisherKeyPin key = signedKey();
    PublisherKeyPin otherKey = key;
    otherKey[0] ^= 1;
    struct Case {
        const char* file;
        std::vector<PublisherKeyPin> keys;
        bool runs;
    } cases[] = {
        {"signed.exe", {key}, true},       {"signed.exe", {otherKey, key}, true}, // one of several pinned keys
        {"unsigned.exe", {key}, false},    {"other.exe", {key}, false},
        {"tampered.exe", {key}, false},    {"samename.exe", {key}, false},
        {"selfmade.exe", {key}, false},    {"foreignroot.exe", {key}, false},
        {"signed.exe", {otherKey}, false}, {"signed.exe", {}, false}, // nothing pinned: nothing is trusted
    };
    for (const auto& c : cases) {
        TestClock clock;
        const Outcome run = runInstaller(fixture(c.file), L"ready:0", clock, c.runs, {.publisherKeys = c.keys});
        EXPECT_EQ(run.ran, c.runs) << c.file << " with " << c.keys.size() << " keys";
        if (c.runs) {
            EXPECT_FALSE(run.error) << c.file << ": " << *run.error;
        } else {
            ASSERT_TRUE(run.error) << c.file;
            EXPECT_NE(run.error->find("已停止安装"), std::string::npos) << c.file << ": " << *run.error;
        }
    }
}

TEST(InstallerVerification, ReadsTheSignerOfTheEmbeddedSignature)
{
    EXPECT_EQ(installerSignerName(fixture("signed.exe")), L"Nalvo Chat");
    EXPECT_EQ(installerSignerName(fixture("other.exe")), L"Other Publisher");
    EXPECT_EQ(installerSignerName(fixture("selfmade.exe")), L"Nalvo Chat");
    EXPECT_EQ(installerSignerName(fixture("unsigned.exe")), L"");
}

} // namespace
} // namespace nalvo::win32
