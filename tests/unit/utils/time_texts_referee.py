#!/usr/bin/python3
"""Independent referee for the relative time texts.

Computes, with datetime and zoneinfo, the expected texts for the zone named by $TZ and prints
them as one JSON list. Each case: now and t in epoch milliseconds, t's local wall time, and
whether that wall time is unique, and the expected message, list and last-active texts.
"""
import json
import os
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

tz = ZoneInfo(os.environ["TZ"])
WEEKDAYS = ["星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"]


def to_ms(dt):
    delta = dt - datetime(1970, 1, 1, tzinfo=timezone.utc)
    return delta.days * 86_400_000 + delta.seconds * 1000 + delta.microseconds // 1000


def local(ms):
    return (datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(milliseconds=ms)).astimezone(tz)


def clock(dt):
    return f"{dt.hour:02d}:{dt.minute:02d}"


def message_time(now_ms, t_ms):
    n, t = local(now_ms), local(t_ms)
    days = (n.date() - t.date()).days
    if days <= 0:
        return clock(t)
    if days == 1:
        return "昨天 " + clock(t)
    if days <= 6:
        return WEEKDAYS[t.weekday()] + " " + clock(t)
    if t.year == n.year:
        return f"{t.month}月{t.day}日 {clock(t)}"
    return f"{t.year}年{t.month}月{t.day}日 {clock(t)}"


def list_time(now_ms, t_ms):
    n, t = local(now_ms), local(t_ms)
    days = (n.date() - t.date()).days
    if days <= 0:
        return clock(t)
    if days == 1:
        return "昨天"
    if days <= 6:
        return WEEKDAYS[t.weekday()]
    if t.year == n.year:
        return f"{t.month}/{t.day}"
    return f"{t.year}/{t.month}/{t.day}"


def last_active(now_ms, t_ms):
    elapsed = now_ms - t_ms
    if elapsed < 60_000:
        return "刚刚"
    if elapsed < 3_600_000:
        return f"{elapsed // 60_000}分钟前"
    if elapsed < 86_400_000:
        return f"{elapsed // 3_600_000}小时前"
    days = elapsed // 86_400_000
    if days == 1:
        return "昨天"
    if days < 30:
        return f"{days}天前"
    n, t = local(now_ms), local(t_ms)
    if t.year == n.year:
        return f"{t.month}月{t.day}日"
    return f"{t.year}年{t.month}月{t.day}日"


# "Now" at awkward local moments: just after midnight, across New Year, on both sides of the
# American daylight-saving changes of 2024 (10 March, 3 November), on a leap day.
NOWS = [
    (2024, 1, 2, 0, 0, 30, 0), (2024, 1, 2, 12, 0, 0, 0), (2024, 3, 11, 0, 30, 0, 0),
    (2024, 3, 10, 12, 0, 0, 0), (2024, 11, 4, 0, 10, 0, 0), (2024, 11, 3, 23, 59, 59, 999),
    (2024, 7, 15, 9, 5, 0, 500), (2024, 3, 1, 0, 0, 0, 0), (2024, 12, 31, 23, 59, 0, 0),
]
OFFSETS_S = [0, 1, 59, 60, 61, 3599, 3600, 5400, 86399, 86400, 129600, 172740, 172800,
             518400, 604800, 691200, 2505600, 2591999, 2592000, 34560000, -1, -3600]

cases = []
for (y, mo, d, h, mi, s, ms) in NOWS:
    now = datetime(y, mo, d, h, mi, s, ms * 1000, tzinfo=tz)
    now_ms = to_ms(now)
    ts = [now_ms - off * 1000 for off in OFFSETS_S]
    # The local day boundaries of the last nine days.
    for k in range(0, 9):
        day = now.date() - timedelta(days=k)
        for (hh, mm) in [(0, 0), (23, 59)]:
            ts.append(to_ms(datetime(day.year, day.month, day.day, hh, mm, tzinfo=tz)))
    for t_ms in ts:
        lt = local(t_ms)
        wall = lt.replace(tzinfo=None)
        # Whether the wall time names one instant only (not in a repeated hour).
        unique = all(to_ms(wall.replace(tzinfo=tz, fold=f)) == t_ms for f in (0, 1))
        cases.append({
            "now": now_ms, "t": t_ms,
            "local": lt.strftime("%Y-%m-%dT%H:%M:%S"), "unique": unique,
            "message": message_time(now_ms, t_ms),
            "list": list_time(now_ms, t_ms),
            "lastActive": last_active(now_ms, t_ms),
        })

json.dump(cases, sys.stdout, ensure_ascii=False)
