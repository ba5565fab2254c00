/*
 * Tests the diagnostic log on real files: one process checks the exact size at which the file is
 * emptied, and eight processes appending at once check that lines stay whole. The eight are this
 * same executable, started with a filter for the worker test and told through an environment
 * variable who they are and where to write. The parent waits for them all before it reads the file
 * and checks every line.
 */
#include "win32/diag/diagnostic_line.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nalvo::win32 {
namespace {

// Gives a path in the temp folder and removes what an earlier run left there, so a test starts
// without the file.
std::wstring tempFile(const wchar_t* name)
{
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    std::wstring path = std::wstring(temp) + name;
    DeleteFileW(path.c_str());
    return path;
}

std::string readAll(const std::wstring& path)
{
    // Binary mode, so that the sizes compared are the bytes on disk.
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lineOfLength(std::size_t n, char fill)
{
    // The newline is counted in n, which must therefore be at least 1.
    return std::string(n - 1, fill) + "\n";
}

TEST(DiagnosticLog, AppendsAndEmptiesOnlyWhenTheLinePassesTheCap)
{
    const auto path = tempFile(L"nalvo_diag_cap.log");
    const std::string big(65500, 'x');
    ASSERT_TRUE(appendDiagnosticLine(path, big));
    // 65,500 + 36 is exactly the cap: kept.
    ASSERT_TRUE(appendDiagnosticLine(path, lineOfLength(36, 'a')));
    EXPECT_EQ(readAll(path).size(), 65536u);
    // One more byte would pass it: the file is emptied first.
    ASSERT_TRUE(appendDiagnosticLine(path, lineOfLength(2, 'b')));
    // 65,536 + 2 passes the cap, so only the new line remains.
    EXPECT_EQ(readAll(path), "b\n");
    DeleteFileW(path.c_str());
}

// Run as a child by the test below (DISABLED_: never on its own).
TEST(DiagnosticLogWorker, DISABLED_Append)
{
    const char* spec = std::getenv("NALVO_DIAG_WORKER");
    ASSERT_NE(spec, nullptr);
    const std::string text(spec);
    // The worker's number stands before the bar and the path after it; a Windows path cannot
    // contain a bar itself.
    const auto bar = text.find('|');
    const std::string tag = text.substr(0, bar);
    const std::string file = text.substr(bar + 1);
    const std::wstring path(file.begin(), file.end());
    for (int i = 0; i < 150; ++i) {
        const std::string event = "worker=" + tag + " seq=" + std::to_string(i) + " " + std::string(40, 'p');
        ASSERT_TRUE(
            appendDiagnosticLine(path, diagnosticLine({2026, 3, 1, 9, 5, 7, 123456}, GetCurrentProcessId(), event)));
    }
}

TEST(DiagnosticLog, EightProcessesAppendingAtOnceTearNoLine)
{
    const auto path = tempFile(L"nalvo_diag_many.log");
    wchar_t self[MAX_PATH]{};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::vector<PROCESS_INFORMATION> children;
    for (int w = 0; w < 8; ++w) {
        const std::wstring spec = std::to_wstring(w) + L"|" + path;
        // A child gets its own copy of the environment when it is created, so the same variable
        // can be set anew for the next one.
        SetEnvironmentVariableW(L"NALVO_DIAG_WORKER", spec.c_str());
        std::wstring command = L"\"" + std::wstring(self)
            + L"\" --gtest_also_run_disabled_tests --gtest_filter=DiagnosticLogWorker.DISABLED_Append";
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        children.push_back(pi);
    }
    SetEnvironmentVariableW(L"NALVO_DIAG_WORKER", nullptr);
    for (auto& pi : children) {
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
        // Starts as a failure, so a query that does not succeed cannot pass for exit code 0.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // 8 × 150 lines of about 95 bytes pass the cap several times over.
    const std::string log = readAll(path);
    // The cap must hold even when several processes reach it together.
    EXPECT_LE(log.size(), kDiagnosticLogCap);
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.back(), '\n');
    // The worker's time is fixed and only pid, worker and seq vary, so a line mixed from two
    // writers or cut short does not match.
    const std::regex shape(R"(2026-03-01T09:05:07\.123456 pid=\d+ worker=(\d) seq=(\d+) p{40})");
    std::map<int, int> last;
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int worker = std::stoi(m[1]);
        const int seq = std::stoi(m[2]);
        // Each worker's lines in its own order, whatever was emptied in between.
        if (last.count(worker)) {
            // Gaps are allowed, since emptying the file drops earlier lines; only going back or
            // repeating is wrong.
            EXPECT_GT(seq, last[worker]);
        }
        last[worker] = seq;
        ++count;
    }
    EXPECT_GT(count, 0);
    DeleteFileW(path.c_str());
}

} // namespace
} // namespace nalvo::win32
