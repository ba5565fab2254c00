/*
 * Checks a downloaded installer, starts it and waits until it confirms through a file.
 * startNalvoWindowsInstaller drives the sequence: resolve the path, open the file with writers and
 * deleters locked out, verify signature and signer key on that handle, create a folder for the
 * ready file, launch, drop the lock, poll. The one handle ties the checked bytes to the started
 * ones, so it must stay open from before the check until launchInstaller returns. Failures travel
 * as exceptions, and from the launch on a shared clean-up step runs before they leave.
 */
#include "win32/update/installer_launch.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <optional>
#include <thread>

namespace nalvo::win32 {
namespace {

std::string hex(DWORD value)
{
    char buf[16];
    wsprintfA(buf, "0x%08lX", static_cast<unsigned long>(value));
    return buf;
}

// Owns one Windows handle. Null and INVALID_HANDLE_VALUE both count as nothing to close, since
// CreateFileW reports failure with the latter. Do not copy it: each copy would close the same
// handle.
struct Handle {
    HANDLE h = nullptr;
    ~Handle()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    void close()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // Cleared so that a second close() or the destructor does nothing; the launch below closes
        // its file early and again in the clean-up.
        h = nullptr;
    }
};

std::wstring signerNameOf(PCCERT_CONTEXT cert)
{
    // The length includes the terminator, so 1 means an empty name. The final resize drops that
    // terminator again.
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (n <= 1)
        return {};
    std::wstring name(n, L'\0');
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
    name.resize(n - 1);
    return name;
}

std::wstring knownFolder(const GUID& id, HRESULT& hr)
{
    PWSTR path = nullptr;
    hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::wstring out = SUCCEEDED(hr) && path ? std::wstring(path) : std::wstring();
    // The buffer has to be freed whether or not the call succeeded; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return out;
}

// A new folder of our own in the system's temporary folder; CreateDirectory fails on a name
// that exists, so a folder planted beforehand is never taken.
std::wstring makeReadyFolder()
{
    wchar_t temp[MAX_PATH + 1]{};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // On success n leaves out the terminator. A value above MAX_PATH is the size that would have
    // been needed, with no usable path in temp.
    if (n == 0 || n > MAX_PATH)
        throw InstallerError("无法创建安装确认目录（" + std::to_string(GetLastError()) + "）");
    std::wstring base(temp, n);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    static LONG counter = 0;
    // Only a name collision is worth another try; a different error ends the loop at once. The
    // interlocked counter keeps names apart when two threads of this process get here within the
    // same tick.
    for (int attempt = 0; attempt < 32; ++attempt) {
        wchar_t name[64];
        const unsigned long long tick = GetTickCount64();
        wsprintfW(name, L"nalvo-update-%lx-%lx-%lx", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(tick & 0xFFFFFFFF),
                  static_cast<unsigned long>(InterlockedIncrement(&counter)));
        const std::wstring folder = base + name;
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw InstallerError("无法创建安装确认目录（" + std::to_string(GetLastError()) + "）");
}

bool fileExists(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    // A directory of that name does not count, nor does a path whose attributes cannot be read.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// ShellExecuteExW on a worker of its own (its own COM apartment), so a consent prompt never
// blocks the caller's thread state. Returns the process handle or throws.
HANDLE launchInstaller(const std::wstring& installerPath, const std::wstring& readyFile)
{
    HANDLE process = nullptr;
    std::exception_ptr failure;
    // An exception leaving a thread function would end the program, so it is carried out in
    // failure and rethrown on the caller's thread. Capturing locals by reference works because
    // join() comes before they are read.
    std::thread worker([&] {
        const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        try {
            const std::wstring parameters = currentUserWindowsInstallerArguments(readyFile, currentUserProgramFiles());
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof(info);
            // NOCLOSEPROCESS asks for the process handle, which the caller must then close.
            // NOASYNC makes the call finish its work before returning, which is needed because
            // this thread ends right after it and runs no message loop.
            info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
            info.lpVerb = L"open";
            info.lpFile = installerPath.c_str();
            info.lpParameters = parameters.c_str();
            info.nShow = SW_SHOWNORMAL;
            if (!ShellExecuteExW(&info)) {
                const DWORD error = GetLastError();
                if (error == ERROR_CANCELLED)
                    throw InstallerError("已取消管理员授权，当前应用保持打开");
                throw InstallerError("无法启动安装程序（" + std::to_string(error) + "）");
            }
            // The shell can succeed without giving a process handle, and then there would be
            // nothing to poll for an exit code.
            if (!info.hProcess)
                throw InstallerError("无法确认安装程序已启动，请手动完成安装");
            process = info.hProcess;
        } catch (...) {
            failure = std::current_exception();
        }
        // CoUninitialize must balance only a CoInitializeEx that succeeded.
        if (SUCCEEDED(co))
            CoUninitialize();
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return process;
}

} // namespace

std::wstring currentUserProgramFiles()
{
    static const GUID userProgramFiles = {0x5cd7aee2, 0x2219, 0x4a67, {0xb8, 0x5d, 0x6c, 0x9c, 0xe1, 0x56, 0x60, 0xcb}};
    HRESULT hr = S_OK;
    std::wstring out = knownFolder(userProgramFiles, hr);
    // Systems that do not register the folder get its documented default location.
    if (out.empty()) {
        // A separate result, so that the error below still reports why the first look-up failed.
        HRESULT local = S_OK;
        const std::wstring appData = knownFolder(FOLDERID_LocalAppData, local);
        if (!appData.empty())
            out = appData + L"\\Programs";
    }
    if (out.empty())
        throw InstallerError("无法确定安装位置（" + hex(static_cast<DWORD>(hr)) + "）");
    return out;
}

void verifyInstallerSignature(void* fileHandle, const std::wstring& path,
                              const std::vector<PublisherKeyPin>& publisherKeys)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    // With hFile set, the trust provider reads the file through the caller's open handle. The
    // handle stays the caller's and is not closed here.
    file.hFile = static_cast<HANDLE>(fileHandle);

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // VERIFY keeps the provider's state alive in data so the signer can be read from it; the
    // matching CLOSE call below must get the same data.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells the provider that no interactive user is present.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The signing certificate of this very verification (of the open handle), not one read
    // from the path again.
    std::optional<PublisherKeyPin> signerKey;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        // Signer 0 is the first signer itself, not a counter-signer, and certificate 0 of its
        // chain is the signing certificate rather than an issuer.
        CRYPT_PROVIDER_SGNR* sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = sgnr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
        if (cert && cert->pCert && cert->pCert->pbCertEncoded)
            signerKey = publisherKeyPinOf({cert->pCert->pbCertEncoded, cert->pCert->cbCertEncoded});
    }
    // The certificate belongs to the state released here, so the key is computed before this call.
    // The throws come after it, so a rejected file releases the state too.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status != ERROR_SUCCESS)
        throw InstallerVerificationError("安装包签名无效，已停止安装（" + hex(static_cast<DWORD>(status)) + "）");
    // Starts from refusal: an empty pin list, or a signer whose key could not be read, leaves this
    // false even when the signature itself is valid.
    bool pinned = false;
    for (const PublisherKeyPin& pin : publisherKeys)
        pinned = pinned || (signerKey && *signerKey == pin);
    if (!pinned)
        throw InstallerVerificationError("安装包的发布者不是澜珀，已停止安装");
}

std::wstring installerSignerName(const std::wstring& path)
{
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr))
        return {};
    std::wstring name;
    DWORD size = 0;
    // The first call only asks for the size, the second fills the buffer.
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::string buffer(size, '\0');
        auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, info, &size)) {
            CERT_INFO id{};
            // Issuer and SerialNumber point into buffer, which must therefore outlive the search.
            // CERT_FIND_SUBJECT_CERT matches on these two fields alone, so the rest of id can stay
            // zero.
            id.Issuer = info->Issuer;
            id.SerialNumber = info->SerialNumber;
            PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                             CERT_FIND_SUBJECT_CERT, &id, nullptr);
            if (cert) {
                name = signerNameOf(cert);
                CertFreeCertificateContext(cert);
            }
        }
    }
    CryptMsgClose(message);
    CertCloseStore(store, 0);
    return name;
}

void startNalvoWindowsInstaller(const std::wstring& installerPath, const InstallerLaunchOptions& options)
{
    InstallerClock& clock = options.clock ? *options.clock : InstallerClock::system();

    // The absolute path, opened for reading only and shared for reading only: from here until
    // the launch returned nobody can write, rename or delete the file we checked.
    const DWORD full = GetFullPathNameW(installerPath.c_str(), 0, nullptr, nullptr);
    // The first call counts the terminator and the second does not: C:\a.exe gives 9, then 8. A
    // second result of 9 or more means the path grew in between and did not fit.
    std::wstring absolute(full, L'\0');
    if (full == 0 || GetFullPathNameW(installerPath.c_str(), full, absolute.data(), nullptr) >= full)
        throw InstallerFileMissing();
    absolute.resize(full - 1);
    Handle file;
    file.h = CreateFileW(absolute.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw InstallerFileMissing();
        throw InstallerError("无法打开已下载的安装包（" + std::to_string(error) + "）");
    }
    // Runs before the ready folder exists, so a refusal leaves only the file handle to release,
    // which its destructor does.
    if (options.verify)
        options.verify(file.h, absolute, options.publisherKeys);
    else
        verifyInstallerSignature(file.h, absolute, options.publisherKeys);

    const std::wstring folder = makeReadyFolder();
    const std::wstring readyFile = folder + L"\\ready";
    Handle process;
    // Shared by the success and failure paths. Closing the process handle does not stop the
    // installer. RemoveDirectoryW takes only an empty folder, so the ready file has to go first;
    // 40 tries at 25 ms bound that wait to about a second.
    auto cleanUp = [&] {
        process.close();
        file.close();
        // The installer may still hold the file it has just created: give it a moment.
        for (int attempt = 0; attempt < 40 && fileExists(readyFile) && !DeleteFileW(readyFile.c_str()); ++attempt)
            Sleep(25);
        RemoveDirectoryW(folder.c_str());
    };
    try {
        process.h = launchInstaller(absolute, readyFile);
        // The lock has done its work once the launch returned; the wait that follows can last two
        // minutes.
        file.close();
        const auto probe = [&]() -> std::optional<std::uint32_t> {
            // A zero timeout makes this a poll. The exit code is read only after the handle is
            // signalled, because GetExitCodeProcess also succeeds for a running process and gives
            // STILL_ACTIVE.
            const DWORD wait = WaitForSingleObject(process.h, 0);
            if (wait == WAIT_TIMEOUT)
                return std::nullopt;
            if (wait == WAIT_OBJECT_0) {
                DWORD code = 0;
                if (!GetExitCodeProcess(process.h, &code))
                    throw InstallerError("无法读取安装状态（" + std::to_string(GetLastError()) + "）");
                return static_cast<std::uint32_t>(code);
            }
            throw InstallerError("无法确认安装程序状态（" + std::to_string(GetLastError()) + "）");
        };
        waitForWindowsInstallerReady(
            probe, [&] { return fileExists(readyFile); }, clock);
    } catch (...) {
        // If the launch itself threw, process.h is still null and closing it does nothing.
        cleanUp();
        throw;
    }
    cleanUp();
}

} // namespace nalvo::win32
