/*
 * Enters the process and returns the exit code RunRunner answers.
 */
#include "runner/win32/runner_main_win.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return nalvo::runner::RunRunner();
}
