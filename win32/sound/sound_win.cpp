#include "win32/sound/chime_wav.h"

#include <windows.h>
#include <mmsystem.h>

namespace nalvo::win32 {

bool playSoundFile(const std::wstring& path)
{
    // SND_ASYNC: the call returns at once and a later chime cuts this one off.
    return PlaySoundW(path.c_str(), nullptr, SND_FILENAME | SND_ASYNC) != FALSE;
}

bool playSystemAsterisk()
{
    return PlaySoundW(L"SystemAsterisk", nullptr, SND_ALIAS | SND_ASYNC) != FALSE;
}

} // namespace nalvo::win32
