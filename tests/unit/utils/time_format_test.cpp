/*
 * Compares the app's time texts and local-time conversions with answers from Python, which brings
 * its own calendar and zone rules. A child process gets the zone through its environment, while
 * the test switches its own process to the same zone, so both sides mean the same local day. That
 * zone is process-wide state: guard objects restore it at the end of their scope, and code that
 * changes TZ has to call tzset before converting times. The tests need /usr/bin/python3 with its
 * zoneinfo module.
 */
#include "core/utils/json_readers.h"
#include "support/source_paths.h"
#include "core/utils/time_format.h"
#include "libs/async/local_zone.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace nalvo;

namespace {

// Switches the process's local zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    // Both members are filled before the body overwrites TZ. Whether it was set is kept
    // separately, because an unset TZ and an empty one mean different zones but both read as empty
    // bytes.
    explicit ScopedTimeZone(const char* zone) : hadOld_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library take up the new value; otherwise conversions could go on using the
        // zone it read before.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadOld_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool hadOld_;
    QByteArray old_;
};

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Runs the script with TZ set for the child alone, leaving this process as it is. A failure is
// recorded and gives an empty list, on which the caller's assertion then stops.
Json refereeCases(const char* zone)
{
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {nalvo::test::sourcePath(QStringLiteral("tests/unit/utils/time_texts_referee.py"))});
    if (!python.waitForFinished(30'000) || python.exitCode() != 0) {
        ADD_FAILURE() << "referee failed: " << python.readAllStandardError().toStdString();
        return Json::array();
    }
    return Json::parse(python.readAllStandardOutput().toStdString());
}

// The process's TZ as it was, put back at the end of a test.
class KeptTz {
public:
    // Remembers without changing anything, unlike ScopedTimeZone, for a test that sets and clears
    // TZ several times itself.
    KeptTz() : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {}
    ~KeptTz()
    {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray old_;
};

class TimeTextsAgainstReferee : public ::testing::TestWithParam<const char*> {};

} // namespace

// The zone database, the calendar and the texts are computed independently by Python; the
// cases sit on day boundaries, New Year and both daylight-saving changes.
TEST_P(TimeTextsAgainstReferee, EveryTextAndLocalTimeAgrees)
{
    const Json cases = refereeCases(GetParam());
    ASSERT_FALSE(cases.empty());
    const ScopedTimeZone zone(GetParam());
    for (const Json& c : cases) {
        const qint64 nowMs = c["now"].get<qint64>();
        const qint64 tMs = c["t"].get<qint64>();
        const QDateTime now = at(nowMs);
        const QDateTime t = at(tMs);
        // Carries the complete case into the failure messages, since the loop variable alone would
        // not tell which one failed.
        const std::string where = c.dump();
        EXPECT_EQ(formatMessageTime(t, now).toStdString(), c["message"].get<std::string>()) << where;
        EXPECT_EQ(formatListTime(t, now).toStdString(), c["list"].get<std::string>()) << where;
        EXPECT_EQ(formatLastActive(t, now).toStdString(), c["lastActive"].get<std::string>()) << where;
        // The caller's zone of "now" and of the time must not matter.
        EXPECT_EQ(formatMessageTime(t.toOffsetFromUtc(-11 * 3600), now.toOffsetFromUtc(13 * 3600)).toStdString(),
                  c["message"].get<std::string>())
            << where;

        // Epoch numbers in seconds and milliseconds land on the same local wall time.
        const QString wall = QString::fromStdString(c["local"].get<std::string>());
        // A number counts as milliseconds from 10^12 upward, so this holds for times after early
        // September 2001.
        const auto fromMs = dateOf(Json(tMs));
        ASSERT_TRUE(fromMs) << where;
        EXPECT_EQ(fromMs->toString(Qt::ISODate), wall) << where;
        // Other times would lose their fraction when divided down to seconds.
        if (tMs % 1000 == 0) {
            const auto fromS = dateOf(Json(tMs / 1000));
            ASSERT_TRUE(fromS) << where;
            EXPECT_EQ(fromS->toMSecsSinceEpoch(), tMs) << where;
        }
        // A text without zone is local time; with "Z" it is the instant.
        if (c["unique"].get<bool>()) {
            // When the clocks go back an hour runs twice, and a wall time in it names two
            // instants, so the cases not flagged unique are left out. The local text carries whole
            // seconds, hence the milliseconds are taken off the expected value.
            const auto parsed = dateOf(Json(c["local"]));
            ASSERT_TRUE(parsed) << where;
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), tMs - tMs % 1000) << where;
        }
        const auto utc = dateOf(Json(at(tMs).toString(Qt::ISODateWithMs).toStdString()));
        ASSERT_TRUE(utc) << where;
        EXPECT_EQ(utc->toMSecsSinceEpoch(), tMs) << where;
        EXPECT_EQ(utc->toString(Qt::ISODate), wall) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, TimeTextsAgainstReferee, ::testing::Values("Asia/Shanghai", "UTC", "America/New_York"),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so
                             // America/New_York becomes America_New_York.
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '/')
                                     ch = '_';
                             return name;
                         });

TEST(TimeTexts, NoTimeGivesNoTextAndPresenceFallsBackToUnknown)
{
    const QDateTime now = at(1'700'000'000'000);
    EXPECT_EQ(formatMessageTime(std::nullopt, now), QString());
    // An invalid QDateTime is treated like a missing one.
    EXPECT_EQ(formatListTime(QDateTime(), now), QString());
    EXPECT_EQ(formatLastActive(std::nullopt, now), QString());
    EXPECT_EQ(presenceStatusLabel(std::nullopt, false, now), QStringLiteral("未知"));
    EXPECT_EQ(presenceStatusLabel(std::nullopt, true, now), QStringLiteral("在线"));
    // The online flag wins over the last time seen. In the next line the same 90 minutes count for
    // a user who is offline and are cut to one whole hour.
    EXPECT_EQ(presenceStatusLabel(at(1'700'000'000'000 - 90 * 60'000), true, now), QStringLiteral("在线"));
    EXPECT_EQ(presenceStatusLabel(at(1'700'000'000'000 - 90 * 60'000), false, now), QStringLiteral("1小时前"));
    EXPECT_EQ(presenceCityLabel(std::nullopt), QStringLiteral("未知"));
    EXPECT_EQ(presenceCityLabel(QStringLiteral(" 　")), QStringLiteral("未知"));
    EXPECT_EQ(presenceCityLabel(QStringLiteral(" 杭州 ")), QStringLiteral("杭州"));
}

// Reading the zone once must not change a single conversion: the wall times of instants
// around the year (both daylight-saving halves, a leap day, far past and future) and the
// zone Qt reports are the same before and after; a zone the user chose stays.
TEST(LocalZone, ReadOnceGivesTheSameLocalTimesAndKeepsAChosenZone)
{
    // Comes first so that its destructor restores TZ however the test ends.
    const KeptTz kept;
    qunsetenv("TZ");
    tzset();
    const qint64 instants[] = {0,
                               951'782'400'000,
                               1'700'000'000'000,
                               1'719'000'000'000,
                               1'710'054'000'000,
                               1'730'613'600'000,
                               4'102'444'800'000};
    // Takes three readings of each instant: Qt's own conversion, dateOf, and the way back from
    // local noon to an instant. dateOf reads 951'782'400'000 as seconds, being below 10^12, which
    // does no harm because the lists are compared with each other and not with fixed texts.
    auto walls = [&] {
        QStringList out;
        for (qint64 ms : instants) {
            out << QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(Qt::ISODateWithMs);
            out << dateOf(Json(ms))->toString(Qt::ISODate);
            out << QString::number(
                QDateTime(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date(), QTime(12, 0), Qt::LocalTime)
                    .toMSecsSinceEpoch());
        }
        return out;
    };
    const QStringList before = walls();
    const QByteArray zoneBefore = QTimeZone::systemTimeZoneId();
    readLocalZoneOnce();
    // With TZ unset the call fills it in, so the two checks below show that this value means the
    // same zone as before.
    EXPECT_EQ(qgetenv("TZ"), QByteArray(kSystemZoneTz));
    EXPECT_EQ(walls(), before);
    EXPECT_EQ(QTimeZone::systemTimeZoneId(), zoneBefore);

    // An empty TZ counts as chosen too and must survive the call.
    for (const char* chosen : {"America/New_York", ""}) {
        qputenv("TZ", chosen);
        tzset();
        readLocalZoneOnce();
        EXPECT_EQ(qgetenv("TZ"), QByteArray(chosen));
    }
}

// Where the clocks go forward at midnight, the next day has no 00:00: the day's texts change at
// its first instant, found here by Python's reading of the zone database.
TEST(TimeTexts, TheNextDayBeginsAtItsFirstInstantWhereMidnightIsSkipped)
{
    // Walks through 2026 day by day: steps of 15 minutes find the change of the local date, and
    // halving that interval narrows it to a millisecond. Days that do not begin in hour 0, and the
    // 15th of each month, give two cases, one 2 hours 52 minutes before the change and one a
    // single millisecond before it.
    static const char* const referee = R"(
import json, os
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
tz = ZoneInfo(os.environ["TZ"])
epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)
ms = lambda dt: (dt - epoch) // timedelta(milliseconds=1)
out = []
t = datetime(2026, 1, 1, tzinfo=timezone.utc)
while t.year < 2027:
    day = t.astimezone(tz).date()
    nxt = t
    while nxt.astimezone(tz).date() == day:
        nxt += timedelta(minutes=15)
    lo = nxt - timedelta(minutes=15)
    while (nxt - lo) > timedelta(milliseconds=1):
        mid = lo + (nxt - lo) / 2
        if mid.astimezone(tz).date() == day:
            lo = mid
        else:
            nxt = mid
    first = nxt.replace(microsecond=(nxt.microsecond // 1000) * 1000)
    if first.astimezone(tz).date() == day:
        first += timedelta(milliseconds=1)
    skipped = first.astimezone(tz).hour != 0
    if skipped or day.day == 15:
        for before in (timedelta(hours=2, minutes=52), timedelta(milliseconds=1)):
            out.append({"now": ms(first - before), "next": ms(first), "skipped": skipped})
    t = first + timedelta(hours=1)
print(json.dumps(out))
)";
    for (const char* zone : {"America/Santiago", "America/Havana", "Asia/Beirut", "Asia/Shanghai"}) {
        QProcess python;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
        python.setProcessEnvironment(env);
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(referee)});
        ASSERT_TRUE(python.waitForFinished(60'000) && python.exitCode() == 0)
            << python.readAllStandardError().toStdString();
        const Json cases = Json::parse(python.readAllStandardOutput().toStdString());
        // Set after the child has answered and restored at the end of each pass, so one zone does
        // not leak into the next.
        const ScopedTimeZone scoped(zone);
        int skipped = 0;
        for (const Json& c : cases) {
            skipped += c["skipped"].get<bool>() ? 1 : 0;
            EXPECT_EQ(nextLocalMidnightMs(at(c["now"].get<qint64>())), c["next"].get<qint64>()) << zone << c.dump();
        }
        // Guards the test itself: the first three zones must really contain a skipped midnight, or
        // the special case would go unchecked, while Shanghai serves as the zone without one.
        EXPECT_EQ(skipped > 0, std::string(zone) != "Asia/Shanghai") << zone;
        // Twelve days numbered 15, with two cases each, make 24 even where no midnight is skipped.
        EXPECT_GE(cases.size(), 24u) << zone;
    }
}
