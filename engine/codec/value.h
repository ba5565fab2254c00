#pragma once

// The value that crosses a message channel: null, bool, 32- and 64-bit integers, double,
// UTF-8 string, bytes, list, or a map with string keys.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace nalvo::channel {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using Bytes = std::vector<std::uint8_t>;

class Value {
public:
    enum class Type { Null, Bool, Int32, Int64, Double, String, Bytes, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : data_(v) {}
    Value(std::int32_t v) : data_(v) {}
    Value(std::int64_t v) : data_(v) {}
    Value(double v) : data_(v) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(const char* v) : data_(std::string(v ? v : "")) {}
    Value(Bytes v) : data_(std::move(v)) {}
    Value(ValueList v) : data_(std::move(v)) {}
    Value(ValueMap v) : data_(std::move(v)) {}

    // Out of line on purpose: GCC 12 inlines the variant's move into every caller that
    // builds an optional<Value> and then warns that alternatives "may be used uninitialized"
    // (a known false positive). One call per copy or move costs nothing here.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const { return static_cast<Type>(data_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The stored alternative, or null when the value holds another type.
    template <typename T>
    const T* get() const
    {
        return std::get_if<T>(&data_);
    }

    // Lenient readers for the usual argument shapes: an integer of either width, a number
    // of any kind, a string; `fallback` when the value has another type.
    std::int64_t toInt(std::int64_t fallback = 0) const;
    double toDouble(double fallback = 0) const;
    bool toBool(bool fallback = false) const;
    std::string toString(const std::string& fallback = {}) const;

    // The entry of a map under `key`; null for a missing key or a value that is no map.
    const Value& operator[](const std::string& key) const;

    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    using Data =
        std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, ValueList, ValueMap>;
    Data data_;
};

} // namespace nalvo::channel
