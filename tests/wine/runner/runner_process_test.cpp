// nalvo_chat.exe (and its seamed twin) started as processes under Wine, with the stand-in
// engine and the stub plug-ins beside them.

#include "runner_test_support.h"

#include "engine/win32/stub_record_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nalvo::runner::test {
namespace {

// The order is part of what is tested. Each name also yields a channel, such as nalvo/toast, and a
// registrar, such as toast_plugin.
const std::vector<std::string> kRoles = {"connectivity", "toast",          "clipboard", "screen_info",
                                         "url_launcher", "window_manager", "taskbar"};

// Each test sets variables in its own process and the runner inherits them. The record, the log
// and the mode file all lie under one fresh folder, so what is read back belongs to this test.
class RunnerProcess : public testing::Test {
protected:
    void SetUp() override
    {
        clearStubEnvironment();
        folder_ = freshFolder(L"process");
        const std::wstring appData = folder_ + L"\\appdata";
        // Only the parent folder is made here; NalvoChat inside it is left to the runner.
        CreateDirectoryW(appData.c_str(), nullptr);
        data_ = appData + L"\\NalvoChat";
        setEnv(L"LOCALAPPDATA", appData);
        setEnv(L"NALVO_STUB_RECORD", folder_ + L"\\record.txt");
        // The registry lies outside the fresh folder, so values of earlier tests have to be
        // removed for both executables.
        deleteUserGpuPreference(runner_);
        deleteUserGpuPreference(seamed_);
    }
    void TearDown() override { clearStubEnvironment(); }

    // Runs the executable to the end of every copy it starts; answers the process ids in the
    // record, in order of their first line (empty after a failure).
    std::vector<unsigned long> runExpecting(const std::wstring& executable, const std::wstring& arguments,
                                            DWORD exitCode, std::size_t processes)
    {
        const RunResult run = runToTheEnd(executable, arguments);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, exitCode);
        // Copies are counted by the record, so one that ended without writing a line is missing
        // from the count.
        const auto pids = pidsInOrder(record());
        EXPECT_EQ(pids.size(), processes);
        // Callers index the list by copy. A wrong count gives an empty list, so their ASSERT on
        // the size stops the test before pids[0] is read.
        return run.ended && pids.size() == processes ? pids : std::vector<unsigned long>{};
    }

    std::vector<RecordLine> record() const { return readRecord(folder_ + L"\\record.txt"); }
    std::vector<LogLine> log() const { return readGpuLog(data_ + L"\\gpu_startup.log"); }
    std::string modeFile() const { return readFile(data_ + L"\\gpu_mode.txt"); }

    // All copies share one log, so lines are picked by process id. Tag and mode are joined, as in
    // "Apply 0", to compare both at once.
    static std::vector<std::string> tagsOf(const std::vector<LogLine>& log, unsigned long pid)
    {
        std::vector<std::string> tags;
        for (const auto& line : log) {
            if (line.pid == pid)
                tags.push_back(line.tag + " " + std::to_string(line.mode));
        }
        return tags;
    }
    // Takes the first match. A missing line is reported as a failure, but the caller goes on with
    // 0, so a time computed from it means nothing.
    static unsigned long tickOf(const std::vector<LogLine>& log, unsigned long pid, const std::string& tag)
    {
        for (const auto& line : log) {
            if (line.pid == pid && line.tag == tag)
                return line.tick;
        }
        ADD_FAILURE() << "no " << tag << " for " << pid;
        return 0;
    }
    // The search from position 4 skips the argument's number: "arg 0 61" has its second space at 5
    // and gives "61". With nothing after that space the result is "", which is how an empty
    // argument shows.
    static std::vector<std::string> argumentsOf(const std::vector<std::string>& events)
    {
        std::vector<std::string> hex;
        for (const auto& e : events) {
            if (e.rfind("arg ", 0) == 0)
                hex.push_back(e.substr(e.find(' ', 4) + 1));
        }
        return hex;
    }
    // Gives the first event with this prefix. The -1 for a missing event is smaller than every
    // real index, so a "comes before" check also needs proof that the earlier event exists.
    static std::ptrdiff_t indexOf(const std::vector<std::string>& events, const std::string& prefix)
    {
        const auto it =
            std::find_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        return it == events.end() ? -1 : it - events.begin();
    }

    std::wstring folder_;
    std::wstring data_;
    const std::wstring runner_ = binFolder() + L"\\nalvo_chat.exe";
    const std::wstring seamed_ = binFolder() + L"\\nalvo_chat_seamed.exe";
};

TEST_F(RunnerProcess, RegistersThePluginsInOrderBeforeTheFirstFrameAndExitsZeroAfterClose)
{
    std::wstring channels;
    // Builds "nalvo/connectivity,nalvo/toast" and so on; the comma is left out while the string is
    // still empty. The names are ASCII, so widening each char is enough.
    for (const auto& role : kRoles)
        channels += (channels.empty() ? L"nalvo/" : L",nalvo/") + std::wstring(role.begin(), role.end());
    setEnv(L"NALVO_STUB_PROBE_CHANNELS", channels);
    setEnv(L"NALVO_STUB_FRAME_MS", L"30");
    setEnv(L"NALVO_STUB_CLOSE_AFTER_FRAME_MS", L"10");

    // An unpaired surrogate becomes an empty argument in its place; the switch is both
    // honoured and handed on.
    const auto pids = runExpecting(runner_, L"\"a b\" x\xD800y \u4e2d\u6587 --gpu-mode=1", 0, 1);
    ASSERT_EQ(pids.size(), 1u);
    const auto lines = record();
    const auto events = eventsOf(lines, pids[0]);
    ASSERT_FALSE(events.empty());
    // argc stays 4 because the malformed argument keeps its place as an empty one. gpu=2 is the
    // engine preference that belongs to mode 1.
    EXPECT_EQ(events.front(),
              "create size=1272x693 gpu=2 reserved=0,0 entry= assets=data\\assets icu=data\\icudtl.dat "
              "app=data\\app.so argc=4")
        << "client area of 1280x720 at 96 DPI under Wine's default frame";
    EXPECT_EQ(argumentsOf(events),
              (std::vector<std::string>{nalvo::stub::hexOf("a b"), "", nalvo::stub::hexOf("\xe4\xb8\xad\xe6\x96\x87"),
                                        nalvo::stub::hexOf("--gpu-mode=1")}));

    std::vector<std::string> registered, replies;
    for (const auto& e : events) {
        if (e.rfind("plugin ", 0) == 0)
            registered.push_back(e);
        if (e.rfind("reply ", 0) == 0)
            replies.push_back(e);
    }
    std::vector<std::string> expectedRegistered, expectedReplies;
    for (const auto& role : kRoles) {
        expectedRegistered.push_back("plugin " + role + " registrar=" + role + "_plugin");
        expectedReplies.push_back("reply channel=nalvo/" + role + " data=" + role);
    }
    EXPECT_EQ(registered, expectedRegistered);
    EXPECT_EQ(replies, expectedReplies) << "every channel answers the application's first call";
    const auto frame = indexOf(events, "frame");
    ASSERT_GE(frame, 0);
    // The taskbar is registered last and indexOf finds the first reply, so this one comparison
    // puts all registrations before all replies.
    EXPECT_LT(indexOf(events, "plugin taskbar"), indexOf(events, "reply "));
    // Likewise the last reply comes before the frame, so every channel has answered by then.
    EXPECT_LT(indexOf(events, "reply channel=nalvo/taskbar"), frame);
    EXPECT_EQ(events.back(), "destroy com=1");

    EXPECT_EQ(tagsOf(log(), pids[0]), (std::vector<std::string>{"Apply 1", "Arm 1", "FirstFrame 1", "Disarm 1"}));
    EXPECT_EQ(modeFile(), "1");
    EXPECT_EQ(userGpuPreferenceOf(runner_), L"GpuPreference=2;");
}

TEST_F(RunnerProcess, ExitsOneWithoutAnEngineOrAView)
{
    for (const wchar_t* mode : {L"missing", L"noview"}) {
        setEnv(L"NALVO_STUB_ENGINE", mode);
        // Both passes use the same folder. Without deleting the record, the second pass would find
        // the first one's process id in it and count two.
        DeleteFileW((folder_ + L"\\record.txt").c_str());
        DeleteFileW((data_ + L"\\gpu_startup.log").c_str());
        const auto pids = runExpecting(runner_, L"", 1, 1);
        ASSERT_EQ(pids.size(), 1u) << utf8(mode);
        const auto lines = record();
        const auto events = eventsOf(lines, pids[0]);
        EXPECT_EQ(indexOf(events, "plugin "), -1) << utf8(mode);
        EXPECT_EQ(indexOf(events, "frame"), -1) << utf8(mode);
        EXPECT_EQ(events.back(), "destroy com=1") << utf8(mode);
        // A mode was applied, but without a view the guard is never armed, so there is nothing to
        // disarm either.
        EXPECT_EQ(tagsOf(log(), pids[0]), (std::vector<std::string>{"Apply 0"})) << utf8(mode);
    }
}

TEST_F(RunnerProcess, HiddenWithoutAFrameRelaunchesWithTheNextModeAfterTheOldCopyEnded)
{
    // The guard's clock runs 25 times as fast: its 20000 ms limit passes in about 800 ms of real
    // time.
    setEnv(L"NALVO_TEST_TIME_SCALE", L"25");
    setEnv(L"NALVO_STUB_WORKING_GPU", L"2"); // the engine draws only with mode 1's adapter
    setEnv(L"NALVO_STUB_CLOSE_AFTER_FRAME_MS", L"10");
    // The old copy is slow to let go: longer than a copy takes to start under Wine.
    setEnv(L"NALVO_STUB_SHUTDOWN_MS", L"1500");
    const auto pids = runExpecting(seamed_, L"", 0, 2);
    ASSERT_EQ(pids.size(), 2u);
    const auto lines = record();
    const auto first = eventsOf(lines, pids[0]);
    const auto second = eventsOf(lines, pids[1]);
    EXPECT_EQ(indexOf(first, "frame"), -1);
    EXPECT_EQ(first.back(), "destroy com=1") << "the engine ends inside the COM apartment";
    EXPECT_EQ(argumentsOf(second), (std::vector<std::string>{nalvo::stub::hexOf("--gpu-mode=1")}));
    EXPECT_NE(indexOf(second, "frame"), -1);

    // The relaunched copy starts its engine only once the old one has ended its own.
    std::ptrdiff_t firstDestroy = -1, secondCreate = -1;
    // Both copies write to the same file, so line numbers order events across processes. The old
    // copy's last destroy is compared with the new copy's first create. The check of first.back()
    // above covers a missing destroy, whose -1 would pass here.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].pid == pids[0] && lines[i].event.rfind("destroy", 0) == 0)
            firstDestroy = static_cast<std::ptrdiff_t>(i);
        if (lines[i].pid == pids[1] && lines[i].event.rfind("create", 0) == 0 && secondCreate < 0)
            secondCreate = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_LT(firstDestroy, secondCreate);

    const auto entries = log();
    EXPECT_EQ(tagsOf(entries, pids[0]), (std::vector<std::string>{"Apply 0", "Arm 0", "Escalate 0"}));
    EXPECT_EQ(tagsOf(entries, pids[1]), (std::vector<std::string>{"Apply 1", "Arm 1", "FirstFrame 1", "Disarm 1"}));
    // The logged ticks come from the sped-up clock, so they are compared with the unscaled limit.
    const unsigned long waited = tickOf(entries, pids[0], "Escalate") - tickOf(entries, pids[0], "Arm");
    EXPECT_GE(waited, 20000u);
    EXPECT_EQ(modeFile(), "1");
    EXPECT_EQ(userGpuPreferenceOf(seamed_), L"GpuPreference=2;");
}

TEST_F(RunnerProcess, VisibleWithoutAFrameEscalatesAfterEightSecondsAndWarnsAfterTheLastMode)
{
    setEnv(L"NALVO_TEST_TIME_SCALE", L"25");
    setEnv(L"NALVO_STUB_FRAME_MS", L"never");
    // The window is shown without a frame having been drawn, so the shorter limit for visible
    // windows applies.
    setEnv(L"NALVO_STUB_SHOW_MS", L"0");
    const auto pids = runExpecting(seamed_, L"", 0, 3);
    ASSERT_EQ(pids.size(), 3u);
    const auto lines = record();
    const auto entries = log();
    // Process ids come in order of their first record line, and each copy starts the next one, so
    // the index is also the mode.
    for (int mode = 0; mode < 3; ++mode) {
        const unsigned long pid = pids[static_cast<std::size_t>(mode)];
        const std::string m = std::to_string(mode);
        EXPECT_EQ(tagsOf(entries, pid), (std::vector<std::string>{"Apply " + m, "Arm " + m, "Escalate " + m}));
        const unsigned long waited = tickOf(entries, pid, "Escalate") - tickOf(entries, pid, "Arm");
        EXPECT_GE(waited, 8000u) << mode;
        // Staying under 20000 shows that the limit for visible windows fired and not the one for
        // hidden windows.
        EXPECT_LT(waited, 20000u) << mode;
        const auto events = eventsOf(lines, pid);
        EXPECT_EQ(indexOf(events, "warning") >= 0, mode == 2) << mode;
        // The first copy is started without arguments; only relaunched copies carry the switch.
        if (mode > 0) {
            EXPECT_EQ(argumentsOf(events), (std::vector<std::string>{nalvo::stub::hexOf("--gpu-mode=" + m)}));
        }
    }
    EXPECT_EQ(modeFile(), "0") << "the next start begins again with mode 0";
    // The two zeros differ: the file names mode 0, whose registry value would be 1, while
    // GpuPreference=0 is what mode 2 wrote.
    EXPECT_EQ(userGpuPreferenceOf(seamed_), L"GpuPreference=0;") << "the registry keeps mode 2's value";
}

TEST_F(RunnerProcess, UnderADebuggerTheGuardIsNeverArmed)
{
    setEnv(L"NALVO_TEST_TIME_SCALE", L"25");
    setEnv(L"NALVO_TEST_DEBUGGER", L"1");
    setEnv(L"NALVO_STUB_FRAME_MS", L"never");
    setEnv(L"NALVO_STUB_CLOSE_MS", L"1000"); // 25 s on the guard's clock
    // 25 s is past both limits, 8 s and 20 s, so an armed guard would have escalated and a second
    // process would appear in the record.
    const auto pids = runExpecting(seamed_, L"", 0, 1);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(tagsOf(log(), pids[0]), (std::vector<std::string>{"Apply 0", "Disarm 0"}));
    EXPECT_EQ(modeFile(), "0");
}

} // namespace
} // namespace nalvo::runner::test
