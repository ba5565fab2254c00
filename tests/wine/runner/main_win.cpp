#include <gtest/gtest.h>

#include <windows.h>

int main(int argc, char** argv)
{
    // Xvfb has no window manager: Wine would wait for one on every map and unmap of a
    // managed window. Unmanaged windows take no time, in this process and in the runners it
    // starts. Only the build tree's own Wine prefix is changed.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr)
        == ERROR_SUCCESS) {
        RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
        RegCloseKey(key);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
