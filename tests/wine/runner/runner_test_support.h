#pragma once

// Helpers of the runner's Wine tests: a fresh folder per test, the stand-in's environment,
// processes run to the end of everything they start, and the record and log files read back.

#include <windows.h>

#include <string>
#include <vector>

namespace nalvo::runner::test {

std::wstring binFolder();
std::wstring freshFolder(const wchar_t* name);
std::string readFile(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);
bool fileExists(const std::wstring& path);
std::vector<std::string> linesOf(const std::string& text);
std::string utf8(const std::wstring& text);

void setEnv(const wchar_t* name, const std::wstring& value);
void unsetEnv(const wchar_t* name);
// Clears every NALVO_STUB_* and NALVO_TEST_* variable this suite uses.
void clearStubEnvironment();

// The registry value the runner writes for an executable; empty when there is none.
std::wstring userGpuPreferenceOf(const std::wstring& executable);
void deleteUserGpuPreference(const std::wstring& executable);

struct RunResult {
    bool ended = false; // every process of the run ended within the limit
    DWORD exitCode = 259; // of the first one
};
// Starts `executable` with `arguments` (the command line after the program name) inside a
// job and waits until the job is empty: relaunched copies are waited for as well.
RunResult runToTheEnd(const std::wstring& executable, const std::wstring& arguments, DWORD limitMs = 60000);

// "pid=<pid> t=<tick> <event>" of the stand-in's record file.
struct RecordLine {
    unsigned long pid = 0;
    std::string event;
};
std::vector<RecordLine> readRecord(const std::wstring& path);
std::vector<unsigned long> pidsInOrder(const std::vector<RecordLine>& record);
std::vector<std::string> eventsOf(const std::vector<RecordLine>& record, unsigned long pid);

// "pid=%lu tick=%lu mode=%d <tag>" of gpu_startup.log.
struct LogLine {
    unsigned long pid = 0;
    unsigned long tick = 0;
    int mode = -1;
    std::string tag;
};
std::vector<LogLine> readGpuLog(const std::wstring& path);

} // namespace nalvo::runner::test
