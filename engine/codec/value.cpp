/*
 * Reads a value without failing on its type: the readers ask get<T>() for an exact alternative and
 * answer the fallback, or a shared null, when the value holds another one.
 */
#include "engine/codec/value.h"

namespace nalvo::channel {

Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

// A double is not truncated: Value(2.5).toInt(7) gives 7.
std::int64_t Value::toInt(std::int64_t fallback) const
{
    if (auto v = get<std::int32_t>())
        return *v;
    if (auto v = get<std::int64_t>())
        return *v;
    return fallback;
}

double Value::toDouble(double fallback) const
{
    if (auto v = get<double>())
        return *v;
    if (auto v = get<std::int32_t>())
        return *v;
    // Above 2^53 in magnitude the result may be rounded.
    if (auto v = get<std::int64_t>())
        return static_cast<double>(*v);
    return fallback;
}

bool Value::toBool(bool fallback) const
{
    auto v = get<bool>();
    return v ? *v : fallback;
}

std::string Value::toString(const std::string& fallback) const
{
    auto v = get<std::string>();
    return v ? *v : fallback;
}

const Value& Value::operator[](const std::string& key) const
{
    // Static, so the returned reference stays valid and v["a"]["b"] may run through missing keys.
    static const Value none;
    auto map = get<ValueMap>();
    if (!map)
        return none;
    auto it = map->find(key);
    return it == map->end() ? none : it->second;
}

} // namespace nalvo::channel
