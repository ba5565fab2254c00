/*
 * Turns times into the short Chinese texts of the interface. Message and list times go by calendar
 * days in the local zone, which dayView works out for both; the last-active text goes by elapsed
 * milliseconds and turns to a date only from 30 days on. The presence labels build on these and
 * put a fixed word where nothing is known. A missing or invalid time gives an empty text, and
 * "now" always comes from the caller.
 */
#include "core/utils/time_format.h"

namespace nalvo {

namespace {

QString pad(int n)
{
    return n > 9 ? QString::number(n) : QStringLiteral("0") + QString::number(n);
}

QString clockText(const QDateTime& local)
{
    return pad(local.time().hour()) + QLatin1Char(':') + pad(local.time().minute());
}

QString weekdayName(const QDate& date)
{
    static const char* const names[] = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
    // dayOfWeek runs from 1 (Monday) to 7 but is 0 for an invalid date, so callers must check with
    // usable first.
    return QString::fromUtf8(names[date.dayOfWeek() - 1]);
}

bool usable(const std::optional<QDateTime>& t)
{
    return t && t->isValid();
}

// Both in local time, and the number of calendar days from the time's date to today's. Local
// dates, not elapsed hours: across a daylight-saving change a day is 23 or 25 hours long.
struct DayView {
    QDateTime local;
    QDate today;
    // 1 for yesterday 23:59 seen at 00:01, although two minutes passed; negative for a future
    // date.
    qint64 distance;
};

DayView dayView(const QDateTime& time, const QDateTime& now)
{
    const QDateTime local = time.toLocalTime();
    const QDate today = now.toLocalTime().date();
    return {local, today, local.date().daysTo(today)};
}

} // namespace

qint64 nextLocalMidnightMs(const QDateTime& now)
{
    const QDate tomorrow = now.toLocalTime().date().addDays(1);
    // startOfDay finds the first moment that exists on that date, where a fixed 00:00 might not.
    const QDateTime midnight = tomorrow.startOfDay();
    // Without a valid start of day the answer is one hour from now, so a caller still gets a time
    // ahead of it.
    return midnight.isValid() ? midnight.toMSecsSinceEpoch() : now.toMSecsSinceEpoch() + 3'600'000;
}

QString formatMessageTime(const std::optional<QDateTime>& time, const QDateTime& now)
{
    if (!usable(time))
        return {};
    const auto [local, today, distance] = dayView(*time, now);
    const QDate d = local.date();
    // Future dates, as from a clock that runs behind the sender's, also show just the time.
    if (distance <= 0)
        return clockText(local);
    if (distance == 1)
        return QStringLiteral("昨天 ") + clockText(local);
    // Stops at 6 because a weekday name 7 days back would be the same as today's.
    if (distance <= 6)
        return weekdayName(d) + QLatin1Char(' ') + clockText(local);
    const QString monthDay = QString::number(d.month()) + QStringLiteral("月") + QString::number(d.day())
        + QStringLiteral("日 ") + clockText(local);
    // Compares calendar years, not distance: on 2 January 2024, 20 December is 13 days back and
    // still gets its year.
    if (d.year() == today.year())
        return monthDay;
    return QString::number(d.year()) + QStringLiteral("年") + monthDay;
}

QString formatListTime(const std::optional<QDateTime>& time, const QDateTime& now)
{
    if (!usable(time))
        return {};
    const auto [local, today, distance] = dayView(*time, now);
    const QDate d = local.date();
    if (distance <= 0)
        return clockText(local);
    if (distance == 1)
        return QStringLiteral("昨天");
    if (distance <= 6)
        return weekdayName(d);
    // Month and day are not padded here, unlike the clock: 5 March is "3/5".
    const QString monthDay = QString::number(d.month()) + QLatin1Char('/') + QString::number(d.day());
    if (d.year() == today.year())
        return monthDay;
    return QString::number(d.year()) + QLatin1Char('/') + monthDay;
}

QString formatLastActive(const std::optional<QDateTime>& time, const QDateTime& now)
{
    if (!usable(time))
        return {};
    // Taken between two instants, so the zones of the two values do not matter.
    const qint64 elapsedMs = now.toMSecsSinceEpoch() - time->toMSecsSinceEpoch();
    // Whole units, truncated toward zero; a future time reads as just now.
    if (elapsedMs < 60'000)
        return QStringLiteral("刚刚");
    if (elapsedMs < 3'600'000)
        return QString::number(elapsedMs / 60'000) + QStringLiteral("分钟前");
    if (elapsedMs < 86'400'000)
        return QString::number(elapsedMs / 3'600'000) + QStringLiteral("小时前");
    // Counts full 24-hour spans: 47 hours give 1 and read as yesterday, 48 give 2, whatever the
    // calendar says.
    const qint64 days = elapsedMs / 86'400'000;
    if (days == 1)
        return QStringLiteral("昨天");
    if (days < 30)
        return QString::number(days) + QStringLiteral("天前");
    const QDate d = time->toLocalTime().date();
    const QString monthDay =
        QString::number(d.month()) + QStringLiteral("月") + QString::number(d.day()) + QStringLiteral("日");
    if (d.year() == now.toLocalTime().date().year())
        return monthDay;
    return QString::number(d.year()) + QStringLiteral("年") + monthDay;
}

QString presenceStatusLabel(const std::optional<QDateTime>& lastActive, bool online, const QDateTime& now)
{
    // The flag wins over any last-active time, even a missing or old one.
    if (online)
        return QStringLiteral("在线");
    const QString text = formatLastActive(lastActive, now);
    return text.isEmpty() ? QStringLiteral("未知") : text;
}

QString presenceCityLabel(const std::optional<QString>& city)
{
    const QString trimmed = city ? city->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("未知") : trimmed;
}

} // namespace nalvo
