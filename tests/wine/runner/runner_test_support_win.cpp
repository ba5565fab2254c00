/*
 * Runs an executable together with every copy it starts, then turns the text files they leave into
 * records the tests can compare. Tests set environment variables in their own process first;
 * runToTheEnd passes no environment block, so children inherit them. readRecord and readGpuLog
 * both go through readFile and linesOf and skip lines that do not fit their format; pidsInOrder
 * and eventsOf then split a record by process. A file that cannot be opened reads as empty, so it
 * shows up as missing lines.
 */
#include "runner_test_support.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace nalvo::runner::test {

// The result has no trailing backslash; callers add their own.
std::wstring binFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring freshFolder(const wchar_t* name)
{
    // Tells apart folders made within the same clock tick.
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Wine hands out the same process ids run after run: the clock keeps folders apart.
    std::wstring folder = std::wstring(temp) + L"nalvo-runner-" + std::to_wstring(GetTickCount64()) + L"-"
        + std::to_wstring(++counter) + L"-" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::string readFile(const std::wstring& path)
{
    // Sharing for writing lets the file be read while another process still has it open to append.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both conditions are needed to
    // stop.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

void writeFile(const std::wstring& path, const std::string& bytes)
{
    // Replaces existing content. The folder must exist already, since CreateFileW does not create
    // one.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Also true for a folder, which the tests use to check that none was made.
bool fileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::string utf8(const std::wstring& text)
{
    // The length is passed explicitly, so the size counts no terminator; empty text gives 0 and an
    // empty string.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void setEnv(const wchar_t* name, const std::wstring& value)
{
    SetEnvironmentVariableW(name, value.c_str());
}

void unsetEnv(const wchar_t* name)
{
    // A null value removes the variable, which is not the same as setting it to empty text.
    SetEnvironmentVariableW(name, nullptr);
}

void clearStubEnvironment()
{
    // A variable missing from this list would stay set for later tests and for the processes they
    // start.
    for (const wchar_t* name :
         {L"NALVO_STUB_ENGINE", L"NALVO_STUB_FRAME_MS", L"NALVO_STUB_WORKING_GPU", L"NALVO_STUB_SHOW_MS",
          L"NALVO_STUB_CLOSE_AFTER_FRAME_MS", L"NALVO_STUB_CLOSE_MS", L"NALVO_STUB_PROBE_CHANNELS", L"NALVO_STUB_DPI",
          L"NALVO_STUB_SHUTDOWN_MS", L"NALVO_STUB_RECORD", L"NALVO_TEST_TIME_SCALE", L"NALVO_TEST_DEBUGGER"})
        unsetEnv(name);
}

std::wstring userGpuPreferenceOf(const std::wstring& executable)
{
    wchar_t value[256];
    DWORD size = sizeof value;
    // RegGetValueW makes sure the string is terminated. A value of another type or one too long
    // for the buffer also reads as empty.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", executable.c_str(),
                     RRF_RT_REG_SZ, nullptr, value, &size)
        != ERROR_SUCCESS)
        return {};
    return value;
}

void deleteUserGpuPreference(const std::wstring& executable)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", 0, KEY_SET_VALUE, &key)
        == ERROR_SUCCESS) {
        RegDeleteValueW(key, executable.c_str());
        RegCloseKey(key);
    }
}

RunResult runToTheEnd(const std::wstring& executable, const std::wstring& arguments, DWORD limitMs)
{
    RunResult run;
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    // Links the port to the job before a process joins it, so that the message about the last exit
    // cannot be missed.
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
    SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association);

    std::wstring commandLine = L"\"" + executable + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The process starts suspended so that it is in the job before it can run; copies it starts
    // then belong to the job too. CreateProcessW may write to the command line, hence data() on a
    // string of our own.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        CloseHandle(port);
        CloseHandle(job);
        return run;
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);

    // One deadline covers the whole run: each message shortens the next wait instead of starting
    // the limit afresh.
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        DWORD code = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        if (!GetQueuedCompletionStatus(port, &code, &key, &overlapped, static_cast<DWORD>(deadline - now)))
            break;
        // Other messages, such as a process starting or one of several ending, only lead to
        // another wait.
        if (code == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
            run.ended = true;
            break;
        }
    }
    // After a timeout the remaining copies are ended, so a first process that was still running
    // reports 99.
    if (!run.ended)
        TerminateJobObject(job, 99);
    WaitForSingleObject(process.hProcess, 10000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(port);
    CloseHandle(job);
    return run;
}

std::vector<RecordLine> readRecord(const std::wstring& path)
{
    std::vector<RecordLine> record;
    for (const auto& line : linesOf(readFile(path))) {
        RecordLine entry;
        unsigned long tick = 0;
        int consumed = 0;
        // %n is not counted in the result, so 2 means both numbers were read. For "pid=12 t=345
        // frame" consumed is 13, and the rest, "frame", is the event with any inner spaces kept.
        if (std::sscanf(line.c_str(), "pid=%lu t=%lu %n", &entry.pid, &tick, &consumed) >= 2 && consumed > 0) {
            entry.event = line.substr(static_cast<std::size_t>(consumed));
            record.push_back(entry);
        }
    }
    return record;
}

std::vector<unsigned long> pidsInOrder(const std::vector<RecordLine>& record)
{
    std::vector<unsigned long> pids;
    for (const auto& line : record) {
        // Keeps the order of first appearance, which the tests take as the order in which the
        // copies started.
        if (pids.empty() || std::find(pids.begin(), pids.end(), line.pid) == pids.end())
            pids.push_back(line.pid);
    }
    return pids;
}

std::vector<std::string> eventsOf(const std::vector<RecordLine>& record, unsigned long pid)
{
    std::vector<std::string> events;
    for (const auto& line : record) {
        if (line.pid == pid)
            events.push_back(line.event);
    }
    return events;
}

std::vector<LogLine> readGpuLog(const std::wstring& path)
{
    std::vector<LogLine> log;
    for (const auto& line : linesOf(readFile(path))) {
        LogLine entry;
        char tag[64] = {};
        // All four fields are required, so a half-written line is skipped. %63s leaves room for
        // the terminator and stops at white space, so a tag is one word.
        if (std::sscanf(line.c_str(), "pid=%lu tick=%lu mode=%d %63s", &entry.pid, &entry.tick, &entry.mode, tag)
            == 4) {
            entry.tag = tag;
            log.push_back(entry);
        }
    }
    return log;
}

} // namespace nalvo::runner::test
