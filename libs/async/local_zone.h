#pragma once

// The local time zone, read once per process.
//
// With TZ unset, the C library looks at /etc/localtime again (a stat system call) before
// every local-time conversion: each QDateTime in local time, each mktime and localtime. A
// history page converts every message's time, and the lists convert theirs on every paint.
// Naming the same file in TZ gives the same zone and the same results, read once: the C
// library then sees an unchanged TZ and keeps the zone it has. Qt reads ":/etc/localtime" as
// "the system's zone" too. A zone the user chose (TZ set, even empty) is left alone. The price:
// a change of the system's zone while the client runs shows at its next start.
//
// Call it first thing in main, before any thread starts: the environment is not thread-safe.

#include <cstdlib>
#include <ctime>

namespace nalvo {

inline constexpr const char* kSystemZoneTz = ":/etc/localtime";

inline void readLocalZoneOnce()
{
    if (std::getenv("TZ"))
        return;
    ::setenv("TZ", kSystemZoneTz, 1);
    ::tzset();
}

} // namespace nalvo
