#pragma once

namespace nalvo::runner {

// Everything wWinMain does; answers the process's exit code (1 when the window could not
// be created, else 0 after the message loop).
int RunRunner();

} // namespace nalvo::runner
