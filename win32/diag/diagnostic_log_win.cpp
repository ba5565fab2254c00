#include "win32/diag/diagnostic_line.h"

#include <windows.h>

namespace nalvo::win32 {

namespace {

// Every process of the application locks this one byte range, far past any real end of the
// file, so the lock orders the size check, the emptying and the append without ever blocking
// a reader of the log's contents.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

bool appendDiagnosticLine(const std::wstring& path, std::string_view line)
{
    if (line.size() > 0xffff)
        return false;
    Handle file;
    file.h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.h == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED region{};
    region.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file.h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region))
        return false;
    bool ok = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.h, &size)) {
        LARGE_INTEGER end{};
        bool ready = true;
        if (emptiesBeforeAppend(static_cast<std::uint64_t>(size.QuadPart), line.size())) {
            LARGE_INTEGER zero{};
            ready = SetFilePointerEx(file.h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file.h);
        } else {
            ready = SetFilePointerEx(file.h, LARGE_INTEGER{}, &end, FILE_END) != FALSE;
        }
        DWORD written = 0;
        // One write per line: a reader never sees half of it.
        ok = ready && WriteFile(file.h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
            && written == line.size() && FlushFileBuffers(file.h);
    }
    UnlockFileEx(file.h, 0, 1, 0, &region);
    return ok;
}

} // namespace nalvo::win32
