#pragma once

// Every relative time text of the user interface. Times are shown in the computer's local
// zone; "now" is a parameter so that callers with a TimeSource (and tests) can fix it.

#include <QDateTime>
#include <QString>

#include <optional>

namespace nalvo {

// The time separators of a chat and the times of the history search: "09:05", "昨天 09:05",
// "星期三 09:05", "3月5日 09:05", "2023年3月5日 09:05".
QString formatMessageTime(const std::optional<QDateTime>& time, const QDateTime& now = QDateTime::currentDateTime());

// The time of a conversation list entry or search hit: "09:05", "昨天", "星期三", "3/5",
// "2023/3/5".
QString formatListTime(const std::optional<QDateTime>& time, const QDateTime& now = QDateTime::currentDateTime());

// How long ago a user was last active, by elapsed time: "刚刚", "5分钟前", "3小时前", "昨天",
// "12天前", "3月5日", "2023年3月5日".
QString formatLastActive(const std::optional<QDateTime>& time, const QDateTime& now = QDateTime::currentDateTime());

// When the day's texts change next: the first instant of tomorrow in local time, in
// milliseconds since the epoch. Where the clocks go forward at midnight, tomorrow has no 00:00
// and begins at 01:00.
qint64 nextLocalMidnightMs(const QDateTime& now);

// "在线" when online, else formatLastActive, or "未知" when that is empty.
QString presenceStatusLabel(const std::optional<QDateTime>& lastActive, bool online,
                            const QDateTime& now = QDateTime::currentDateTime());

// The city trimmed, or "未知".
QString presenceCityLabel(const std::optional<QString>& city);

} // namespace nalvo
