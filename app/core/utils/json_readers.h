#pragma once

// The one place that reads loosely typed service JSON. The service sends ids and counts as
// numbers or texts, flags as booleans, numbers or texts, and lists bare or wrapped in a map;
// everything that reads an answer goes through these so that every reader agrees.
//
// All readers are total: none throws, except firstTimeText, whose out-of-range failure is
// part of its contract.

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace nalvo {

using Keys = std::initializer_list<std::string_view>;

// ---- loose scalars -------------------------------------------------------------------------

// true, a number other than 0, or exactly the text "true" or "1" (no trimming, case-sensitive).
bool asBool(const Json& value);

// A presence flag: a text that reads "online" in any case, else asBool.
bool asOnline(const Json& value);

// An integer as it is; another number truncated toward zero; a text holding an integer
// (surrounding white space and a sign allowed, "0x" reads hexadecimal, "010" is ten).
// Everything else, and anything outside the 64-bit range, is 0.
std::int64_t asInt(const Json& value);

// The value when it is a map, else one shared empty map.
const Json& asJsonMap(const Json& value);
// The value when it is a list; for a map, the first of "list", "items", "records", "data",
// "rows" that holds a list (one level only); else one shared empty list.
const Json& asJsonList(const Json& value);
// The returned reference may be the argument itself: never pass a temporary.
const Json& asJsonMap(const Json&& value) = delete;
const Json& asJsonList(const Json&& value) = delete;

// The ordinary text form of a value: a text as it is, an integer in decimal (64-bit exact),
// a real in its shortest exact form, a boolean as "true" or "false", null as "", and a map
// or list as its JSON text.
std::string textOf(const Json& value);
QString qTextOf(const Json& value);

// A text holding an integer: optional surrounding white space, an optional sign, decimal
// digits, or with allowHex a "0x"/"0X" prefix and hexadecimal digits. None when it holds
// anything else or does not fit in 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text, bool allowHex = false);

// A JSON integer (not a real); none for anything else or an unsigned value above 2^63 - 1.
std::optional<std::int64_t> wholeNumber(const Json& value);
// Any JSON number truncated toward zero; none for anything else and for reals outside the
// 64-bit range (or not finite).
std::optional<std::int64_t> truncatedNumber(const Json& value);
// An integer as it is, another number truncated, anything else's text read as a decimal
// integer; 0 when that fails. This is how sequence numbers are read.
std::int64_t decimalIntOf(const Json& value);

// ---- keys ----------------------------------------------------------------------------------

// The value under key, or nullptr when value is not a map or lacks the key. A key holding
// null is returned (use when the presence of a key is what counts).
const Json* member(const Json& object, std::string_view key);
// The same, for a value to be moved out of its map.
Json* member(Json& object, std::string_view key);
bool hasKey(const Json& object, std::string_view key);
// The value under key, or a shared null when value is not a map or lacks the key.
const Json& field(const Json& object, std::string_view key);
// The value under key, or nullptr when missing or null.
const Json* present(const Json& object, std::string_view key);
// The value of the first key whose value is not null, or nullptr.
const Json* firstPresent(const Json& object, Keys keys);

// The text of the first present key; none when every key is missing or null.
std::optional<QString> firstText(const Json& object, Keys keys);
// As firstText, with "" when none is present.
QString firstTextOr(const Json& object, Keys keys, const QString& fallback = QString());

// ---- blank-aware texts ---------------------------------------------------------------------

// None for a missing value, null, a map or a list; otherwise the value's text trimmed of
// white space, none when that is empty or the text "null".
std::optional<QString> cleanText(const Json* value);
inline std::optional<QString> cleanText(const Json& value)
{
    return cleanText(&value);
}

// The first candidate that cleanText accepts, or "". nullptr candidates are skipped, so
// member() and present() results can be passed directly.
QString firstNonBlank(std::initializer_list<const Json*> candidates);
// firstNonBlank over the values of the keys, in order.
QString firstNonBlankOf(const Json& object, Keys keys);

// ---- time ----------------------------------------------------------------------------------

// The widest instant the client's time type holds, in ms on either side of the Unix epoch.
inline constexpr std::int64_t kMaxEpochMs = 8'640'000'000'000'000;

// An epoch number as milliseconds: 1,000,000,000,000 or more is already milliseconds, a
// smaller number is seconds. None when the result lies outside ±kMaxEpochMs.
std::optional<std::int64_t> epochMsFromNumber(std::int64_t n);

// An ISO-8601 date or date-time, read strictly: YYYY-MM-DD or YYYYMMDD, optionally followed
// by "T" (or a blank) and HH[:MM[:SS[.fraction]]] (colons optional), optionally followed by
// "Z" or an offset ±HH[[:]MM]. With a zone the result is that instant (UTC or an offset);
// without, it is local time. None for anything else, out-of-range fields included.
std::optional<QDateTime> parseIsoDateTime(std::string_view text);
std::optional<QDateTime> parseIsoDateTime(const QString& text);

// A point in time from the service: a JSON integer is an epoch number (see
// epochMsFromNumber), anything else's text is read as ISO-8601. The result is in local time;
// none for null, a missing value, an unreadable text or an out-of-range number.
std::optional<QDateTime> dateOf(const Json* value);
inline std::optional<QDateTime> dateOf(const Json& value)
{
    return dateOf(&value);
}

// The instant as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string isoUtcMillis(std::int64_t epochMs);

// The first usable time among the candidates, as text: a number is truncated, skipped when
// 0 or less, read as an epoch number and written as isoUtcMillis; null, a map or a list is
// skipped; anything else is its trimmed text unless that is empty or "null". "" when none
// qualifies. Throws std::range_error for a number outside the representable range.
std::string firstTimeText(std::initializer_list<const Json*> candidates);

} // namespace nalvo
