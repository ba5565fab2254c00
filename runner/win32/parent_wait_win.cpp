/*
 * Lets a relaunched runner wait for the copy that started it. The parent's id comes from a process
 * snapshot; the process behind that id is then opened and matched by image path and start time
 * before the wait. A failed lookup, open or match ends in false without waiting.
 */
#include "runner/win32/parent_wait_win.h"

#include <tlhelp32.h>

#include <string>

namespace nalvo::runner {

namespace {

DWORD parentProcessId()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

std::wstring imagePath(HANDLE process)
{
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process, 0, path, &size))
        return {};
    return std::wstring(path, size);
}

ULONGLONG creationTime(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    // The two halves form one count of 100 ns steps that compares as a number: high 1 and low 5
    // give 4294967301.
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

bool WaitForParentRunner(DWORD timeoutMs)
{
    const DWORD parentId = parentProcessId();
    if (parentId == 0)
        return false;
    const HANDLE parent = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId);
    if (!parent)
        return false; // already gone
    const HANDLE self = GetCurrentProcess();
    const std::wstring ours = imagePath(self);
    // If both path queries failed, two empty strings would compare equal; the check that ours is
    // not empty rules that out. Letter case is ignored.
    const std::wstring theirs = imagePath(parent);
    // The id may already belong to another process: only an older copy of this very
    // executable is the runner that relaunched us.
    const bool sameRunner = !ours.empty()
        && CompareStringOrdinal(ours.c_str(), static_cast<int>(ours.size()), theirs.c_str(),
                                static_cast<int>(theirs.size()), TRUE)
            == CSTR_EQUAL
        && creationTime(parent) != 0 && creationTime(parent) <= creationTime(self);
    // A timeout also gives false; RunRunner goes on either way.
    const bool ended = sameRunner && WaitForSingleObject(parent, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(parent);
    return ended;
}

} // namespace nalvo::runner
