#pragma once

// A small append-only log of every decision and outcome on the desktop-notification path,
// so that a report of missing notifications can be traced afterwards:
// $LOCALAPPDATA/NalvoChat/notifications.log, one file for every instance of the client.

#include <QString>

namespace nalvo {

class NotificationDiagnostics {
public:
    // Returns at once and never fails. Nothing at all happens when LOCALAPPDATA is unset or
    // empty. Otherwise one ASCII line (local time, " pid=", the process id, a space, the event
    // with every character outside [a-zA-Z0-9_. :=/-] replaced by "_" and cut to 180, a line
    // feed) is appended in the background, behind every earlier record of this process; the
    // file is emptied first when the line would take it past 64 KiB. Several processes append
    // to the same file under a lock, so lines never interleave. A failed write is dropped.
    static void record(const QString& event);

    // Waits until every record made so far is written (or dropped). For shutdown and tests.
    static void waitForPendingWrites();
};

} // namespace nalvo
