/*
 * Turns loosely typed service JSON into definite booleans, whole numbers, texts and times. Lookups
 * answer with pointers or references into the document they were given, and some put a shared
 * empty value in place of what is missing, so calls can be chained without checks. Number readers
 * rest on truncatedNumber and parseInteger, which refuse overflow instead of wrapping; text
 * readers rest on textOf. Times arrive as epoch numbers or ISO text: dateOf makes a local
 * QDateTime of either, firstTimeText a string. A value that does not fit gives a default or
 * nullopt, except in firstTimeText, which throws on a number out of range.
 */
#include "core/utils/json_readers.h"

#include <cstdio>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace nalvo {

namespace {

// One shared object, so a function that returns a reference never refers to a temporary.
const Json& emptyMap()
{
    static const Json empty = Json::object();
    return empty;
}

const Json& emptyList()
{
    static const Json empty = Json::array();
    return empty;
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly n decimal digits at pos, advancing it.
bool readDigits(std::string_view s, std::size_t& pos, int n, int& out)
{
    // pos and out change only on success, so a failed read leaves both as they were.
    if (pos + static_cast<std::size_t>(n) > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[pos + static_cast<std::size_t>(i)];
        if (!isAsciiDigit(c))
            return false;
        v = v * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(n);
    out = v;
    return true;
}

// Days since 1970-01-01 to a proleptic Gregorian date (valid for the whole ±kMaxEpochMs range).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day is the
    // last day of its year and shifts no month.
    z += 719468;
    // 146097 days make 400 years. Division truncates towards zero, so negative days are moved down
    // first: z = -1 gives era -1, not 0, and doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe so that dividing by 365 gives the year within the era, 0 to
    // 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0, every five of them 153 days. Day 0 of the epoch arrives here
    // with doy 306, which gives mp 10, d 1 and m 1: the first of January.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so the calendar year is one more: 1969
    // becomes 1970 for day 0.
    if (m <= 2)
        ++y;
}

} // namespace

bool asBool(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // is_number_integer() holds for unsigned values too, hence the second question.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? value.get<std::uint64_t>() != 0 : value.get<std::int64_t>() != 0;
    if (value.is_number_float())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        // An exact match: "True", "yes" or " 1" count as false.
        return s == "true" || s == "1";
    }
    return false;
}

bool asOnline(const Json& value)
{
    // Case does not matter but blanks do; any other text falls to asBool, so "1" and "true" also
    // mean online.
    if (value.is_string() && QString::fromStdString(value.get<std::string>()).toLower() == QLatin1String("online"))
        return true;
    return asBool(value);
}

// 0 stands both for a real zero and for a value that cannot be read. The number 3.9 gives 3 and
// the text "0x1F" gives 31, but the text "3.9" gives 0.
std::int64_t asInt(const Json& value)
{
    if (value.is_number())
        return truncatedNumber(value).value_or(0);
    if (value.is_string())
        return parseInteger(value.get_ref<const std::string&>(), true).value_or(0);
    return 0;
}

// The reference points into value or to the shared empty map, so it must not outlive value.
const Json& asJsonMap(const Json& value)
{
    return value.is_object() ? value : emptyMap();
}

const Json& asJsonList(const Json& value)
{
    if (value.is_array())
        return value;
    if (value.is_object()) {
        // The order decides when several keys hold lists. A key whose value is no list is passed
        // over, and the search goes one level deep only.
        for (const char* key : {"list", "items", "records", "data", "rows"}) {
            const auto it = value.find(key);
            if (it != value.end() && it->is_array())
                return *it;
        }
    }
    return emptyList();
}

std::string textOf(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    // Null reads as empty text; callers that must tell it from "" check for it beforehand.
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    default:
        // Reals in their shortest exact form; maps and lists as JSON. A text built in code
        // may hold bad UTF-8, which must not make a reader throw.
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

QString qTextOf(const Json& value)
{
    return QString::fromStdString(textOf(value));
}

std::optional<std::int64_t> parseInteger(std::string_view text, bool allowHex)
{
    // Trim with Qt's notion of white space so that wide blanks go too.
    const QByteArray trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toUtf8();
    std::string_view s(trimmed.constData(), static_cast<std::size_t>(trimmed.size()));
    bool negative = false;
    // One sign at most: in "+-5" the second sign is no digit and the text is refused.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // Looked for after the sign, so "-0x10" is -16. Without allowHex the x is no digit and the
    // text is refused.
    if (allowHex && s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Catches blank text, a lone sign and a bare "0x".
    if (s.empty())
        return std::nullopt;
    // Accumulate the magnitude in unsigned 64 bits; the negative side reaches one further.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const char c : s) {
        const int digit = base == 16 ? hexValue(c) : (isAsciiDigit(c) ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        // Asks whether the next step would pass the limit without computing it, as the product
        // itself could overflow. With 922337203685477580 read so far, a positive number may still
        // take the digit 7 but not 8; a negative one may take 8.
        if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / base)
            return std::nullopt;
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    }
    // The magnitude 2^63 has no positive int64 form, so the minimum is returned directly instead
    // of by negation.
    if (negative)
        return magnitude == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> wholeNumber(const Json& value)
{
    // Must come before the signed case, which accepts unsigned values as well and would wrap those
    // above the int64 maximum. A real gives nullopt even when it is 3.0.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> truncatedNumber(const Json& value)
{
    if (value.is_number_integer())
        return wholeNumber(value);
    if (!value.is_number_float())
        return std::nullopt;
    // Cuts towards zero: -3.7 gives -3.
    const double d = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or beyond it (or NaN) does not convert.
    constexpr double two63 = 9223372036854775808.0;
    // Written as a negation because comparisons with NaN are false, so NaN lands in the refusal.
    if (!(d >= -two63 && d < two63))
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

// Unlike asInt it reads no hexadecimal: the text "0x1F" gives 0 here.
std::int64_t decimalIntOf(const Json& value)
{
    if (value.is_number())
        return truncatedNumber(value).value_or(0);
    return parseInteger(textOf(value), false).value_or(0);
}

// Null means no such key or no object at all; a key that holds JSON null still gives a pointer.
// The pointer lasts only until the object changes: an ordered map keeps its members in a vector,
// and adding a key may move them.
const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json* member(Json& object, std::string_view key)
{
    // as_const selects the const overload; without it this function would call itself. Dropping
    // the const again is sound because the caller's object is not const.
    return const_cast<Json*>(member(std::as_const(object), key));
}

bool hasKey(const Json& object, std::string_view key)
{
    return member(object, key) != nullptr;
}

const Json& field(const Json& object, std::string_view key)
{
    static const Json null;
    const Json* v = member(object, key);
    return v ? *v : null;
}

const Json* present(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    return v && !v->is_null() ? v : nullptr;
}

// An empty text counts as present and ends the search; firstNonBlankOf would go on to the next
// key.
const Json* firstPresent(const Json& object, Keys keys)
{
    for (const auto key : keys) {
        if (const Json* v = present(object, key))
            return v;
    }
    return nullptr;
}

std::optional<QString> firstText(const Json& object, Keys keys)
{
    if (const Json* v = firstPresent(object, keys))
        return qTextOf(*v);
    return std::nullopt;
}

QString firstTextOr(const Json& object, Keys keys, const QString& fallback)
{
    return firstText(object, keys).value_or(fallback);
}

std::optional<QString> cleanText(const Json* value)
{
    if (!value || value->is_null() || value->is_object() || value->is_array())
        return std::nullopt;
    QString text = qTextOf(*value).trimmed();
    // The word "null" sent as text counts as missing, in this spelling only. Numbers and booleans
    // do pass, so 0 becomes "0".
    if (text.isEmpty() || text == QLatin1String("null"))
        return std::nullopt;
    return text;
}

QString firstNonBlank(std::initializer_list<const Json*> candidates)
{
    for (const Json* c : candidates) {
        if (auto text = cleanText(c))
            return *text;
    }
    return {};
}

// For {"a": "  ", "b": "x"} and the keys a, b this gives "x", where firstText gives the blanks of
// a.
QString firstNonBlankOf(const Json& object, Keys keys)
{
    for (const auto key : keys) {
        if (auto text = cleanText(member(object, key)))
            return *text;
    }
    return {};
}

std::optional<std::int64_t> epochMsFromNumber(std::int64_t n)
{
    // Numbers from 10^12 up are milliseconds, smaller ones seconds: 1700000000 becomes
    // 1700000000000. A millisecond time before September 2001 is therefore read as seconds.
    constexpr std::int64_t msThreshold = 1'000'000'000'000;
    if (n >= msThreshold)
        return n <= kMaxEpochMs ? std::optional<std::int64_t>(n) : std::nullopt;
    // Seconds: bound before multiplying so that the product cannot overflow.
    if (n < -kMaxEpochMs / 1000)
        return std::nullopt;
    return n * 1000;
}

std::optional<QDateTime> parseIsoDateTime(std::string_view s)
{
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0;
    if (!readDigits(s, pos, 4, year))
        return std::nullopt;
    // The dash after the year settles the form: "2024-01-31" and "20240131" are read, the mixed
    // "2024-0131" is refused.
    const bool dashed = pos < s.size() && s[pos] == '-';
    if (dashed)
        ++pos;
    if (!readDigits(s, pos, 2, month))
        return std::nullopt;
    if (dashed) {
        if (pos >= s.size() || s[pos] != '-')
            return std::nullopt;
        ++pos;
    }
    if (!readDigits(s, pos, 2, day))
        return std::nullopt;
    const QDate date(year, month, day);
    // QDate also refuses days the month does not have, such as 30 February.
    if (!date.isValid() || month < 1 || month > 12)
        return std::nullopt;

    int hour = 0, minute = 0, second = 0, ms = 0;
    // A date alone means midnight in local time.
    if (pos == s.size())
        return QDateTime(date, QTime(0, 0), Qt::LocalTime);
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')
        return std::nullopt;
    ++pos;
    if (!readDigits(s, pos, 2, hour))
        return std::nullopt;
    auto optionalColon = [&] {
        if (pos < s.size() && s[pos] == ':')
            ++pos;
    };
    auto startsDigit = [&](std::size_t at) { return at < s.size() && isAsciiDigit(s[at]); };
    // Minutes and seconds may be left out, so "T14" is 14:00. A colon is taken only with a digit
    // behind it; a dangling one stays unread and fails at the zone step.
    if (startsDigit(pos) || (pos < s.size() && s[pos] == ':' && startsDigit(pos + 1))) {
        optionalColon();
        if (!readDigits(s, pos, 2, minute))
            return std::nullopt;
        if (startsDigit(pos) || (pos < s.size() && s[pos] == ':' && startsDigit(pos + 1))) {
            optionalColon();
            if (!readDigits(s, pos, 2, second))
                return std::nullopt;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                if (!startsDigit(pos))
                    return std::nullopt;
                // Worth of the next digit in milliseconds: ".5" gives 500 and ".1239" gives 100 +
                // 20 + 3. From the fourth digit on the scale is 0.
                int scale = 100;
                while (startsDigit(pos)) {
                    // Millisecond resolution: further digits are read and dropped.
                    ms += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
            }
        }
    }
    // 24:00 and a leap second's 60 are refused, not rolled over.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(hour, minute, second, ms);

    // One blank may stand before the zone, as in "12:00:00 +08:00"; with nothing after it the text
    // is refused below.
    if (pos < s.size() && s[pos] == ' ')
        ++pos;
    if (pos == s.size()) {
        if (s.back() == ' ')
            return std::nullopt;
        // Without a zone the text is local wall-clock time, refused if Qt holds it invalid in the
        // local zone.
        QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        return local;
    }
    if (s[pos] == 'Z' || s[pos] == 'z') {
        if (pos + 1 != s.size())
            return std::nullopt;
        return QDateTime(date, time, Qt::UTC);
    }
    if (s[pos] != '+' && s[pos] != '-')
        return std::nullopt;
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int offH = 0, offM = 0;
    if (!readDigits(s, pos, 2, offH))
        return std::nullopt;
    // The offset's minutes are optional, but whatever follows the hours must be minutes.
    if (pos < s.size()) {
        optionalColon();
        if (!readDigits(s, pos, 2, offM))
            return std::nullopt;
    }
    if (pos != s.size() || offH > 23 || offM > 59)
        return std::nullopt;
    // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds. The result keeps its offset; dateOf is
    // what turns it into local time.
    return QDateTime(date, time, Qt::OffsetFromUTC, sign * (offH * 3600 + offM * 60));
}

std::optional<QDateTime> parseIsoDateTime(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return parseIsoDateTime(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<QDateTime> dateOf(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    // Only JSON whole numbers are epoch times. The text "20240131" is a day in 2024, while the
    // number 20240131 is seconds and falls in 1970.
    if (value->is_number_integer()) {
        const auto n = wholeNumber(*value);
        const auto ms = n ? epochMsFromNumber(*n) : std::nullopt;
        if (!ms)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
    }
    // A text is read where it is stored, not copied first.
    auto parsed = value->is_string() ? parseIsoDateTime(std::string_view(value->get_ref<const std::string&>()))
                                     : parseIsoDateTime(textOf(*value));
    if (!parsed)
        return std::nullopt;
    return parsed->toLocalTime();
}

std::string isoUtcMillis(std::int64_t epochMs)
{
    constexpr std::int64_t msPerDay = 86'400'000;
    std::int64_t days = epochMs / msPerDay;
    std::int64_t rest = epochMs % msPerDay;
    // The remainder of a negative time is negative, so a day is borrowed: -1 becomes day -1 with
    // 86399999 ms, written 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += msPerDay;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    const auto msOfDay = static_cast<int>(rest);
    // Written digit by digit: every received message's time passes through here.
    std::string out;
    out.reserve(32);
    // Fills from the last digit and pads with zeros. The value must not be negative, and digits
    // beyond width are lost, which is why the year's sign and width are settled before the call.
    const auto put = [&out](long long value, int width) {
        char digits[24];
        for (int i = width - 1; i >= 0; --i, value /= 10)
            digits[i] = char('0' + value % 10);
        out.append(digits, std::size_t(width));
    };
    // Years outside 0..9999 take the extended form with a sign and six digits.
    if (y >= 0 && y <= 9999) {
        put(y, 4);
    } else {
        out.push_back(y < 0 ? '-' : '+');
        put(y < 0 ? -y : y, 6);
    }
    out.push_back('-');
    put(m, 2);
    out.push_back('-');
    put(d, 2);
    out.push_back('T');
    // For 45296789 ms of the day the four steps give 12, 34, 56 and 789.
    put(msOfDay / 3'600'000, 2);
    out.push_back(':');
    put(msOfDay / 60'000 % 60, 2);
    out.push_back(':');
    put(msOfDay / 1000 % 60, 2);
    out.push_back('.');
    put(msOfDay % 1000, 3);
    out.push_back('Z');
    return out;
}

std::string firstTimeText(std::initializer_list<const Json*> candidates)
{
    for (const Json* c : candidates) {
        if (!c || c->is_null() || c->is_object() || c->is_array())
            continue;
        // Zero and negative numbers mean "no time" and let the next candidate speak. A number out
        // of range ends the search with an exception, so callers must be ready for one.
        if (c->is_number()) {
            const auto n = truncatedNumber(*c);
            if (!n)
                throw std::range_error("time value out of range");
            if (*n <= 0)
                continue;
            const auto ms = epochMsFromNumber(*n);
            if (!ms)
                throw std::range_error("time value out of range");
            return isoUtcMillis(*ms);
        }
        // Text is trimmed but not parsed: only times that came as numbers are sure to have the
        // isoUtcMillis form.
        if (auto text = cleanText(c))
            return text->toStdString();
    }
    return {};
}

} // namespace nalvo
