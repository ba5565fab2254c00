#include "win32/sound/chime_wav.h"

#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nalvo::win32 {
namespace {

TEST(ChimeSound, TheWrittenChimeAndTheSystemSoundAreHandedToPlaySound)
{
    wchar_t temp[MAX_PATH]{};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring path = std::wstring(temp) + L"nalvo_chime_v1.wav";
    const auto wav = buildChimeWav();
    {
        std::ofstream out(std::filesystem::path(path), std::ios::binary);
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }
    // Wine accepts any asynchronous request; on Windows these are the two calls the chime
    // makes, with the flags it makes them with.
    EXPECT_TRUE(playSoundFile(path));
    EXPECT_TRUE(playSystemAsterisk());
    PlaySoundW(nullptr, nullptr, 0);
    DeleteFileW(path.c_str());
}

} // namespace
} // namespace nalvo::win32
