/*
 * Writes values, method calls and responses as bytes and reads them back. Each value is a tag byte
 * followed by its content, with lists and maps holding further values recursively. The reader is
 * strict: it accepts one spelling of a length, map keys in ascending order and nothing after the
 * last value. Calls and responses are plain sequences of such values, a response having a leading
 * byte for its kind. Decoding returns none on bad input and, when asked, the first reason for it.
 */
#include "engine/codec/codec.h"

#include <bit>
#include <cstring>
#include <utility>

namespace nalvo::channel {

namespace {

// The first byte of a response that is not empty. "Not implemented" has no tag, as it is sent as
// no bytes at all.
enum ResponseTag : std::uint8_t { ResponseSuccess = 0, ResponseError = 1 };

// Seven bits a byte, lowest first, with the high bit set while more follow. 300 becomes AC 02: its
// low seven bits are 2C, marked with 80, and the rest is 2. The loop tests at its end so that 0
// still writes one byte.
void putLength(Bytes& out, std::uint32_t n)
{
    do {
        std::uint8_t b = n & 0x7F;
        n >>= 7;
        if (n)
            b |= 0x80;
        out.push_back(b);
    } while (n);
}

// Writes a number at its full width, so the int32 value 1 is 01 00 00 00. Copying through raw
// bytes avoids depending on the alignment of the output.
template <typename T>
void putFixed(Bytes& out, T v)
{
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    // Little-endian on the wire whatever the host is.
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    out.insert(out.end(), raw, raw + sizeof(T));
}

void putString(Bytes& out, const std::string& s)
{
    // The length counts bytes, not characters.
    putLength(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Appends one value, calling itself for the entries of lists and maps. The order of tag, count and
// content must match Reader::value case by case.
void put(Bytes& out, const Value& v)
{
    switch (v.type()) {
    case Value::Type::Null:
        out.push_back(TagNull);
        break;
    case Value::Type::Bool:
        // A bool is its tag alone, with no content after it.
        out.push_back(*v.get<bool>() ? TagTrue : TagFalse);
        break;
    case Value::Type::Int32:
        out.push_back(TagInt32);
        putFixed(out, *v.get<std::int32_t>());
        break;
    case Value::Type::Int64:
        out.push_back(TagInt64);
        putFixed(out, *v.get<std::int64_t>());
        break;
    case Value::Type::Double:
        out.push_back(TagDouble);
        putFixed(out, *v.get<double>());
        break;
    case Value::Type::String:
        out.push_back(TagString);
        putString(out, *v.get<std::string>());
        break;
    case Value::Type::Bytes: {
        const Bytes& b = *v.get<Bytes>();
        out.push_back(TagBytes);
        putLength(out, static_cast<std::uint32_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
        break;
    }
    case Value::Type::List: {
        const ValueList& list = *v.get<ValueList>();
        out.push_back(TagList);
        putLength(out, static_cast<std::uint32_t>(list.size()));
        for (const Value& item : list)
            put(out, item);
        break;
    }
    case Value::Type::Map: {
        const ValueMap& map = *v.get<ValueMap>();
        out.push_back(TagMap);
        putLength(out, static_cast<std::uint32_t>(map.size()));
        // Entries go out in the map's own order, and the reader refuses keys that are not
        // ascending, so the map type has to iterate in that order.
        for (const auto& [key, item] : map) {
            putString(out, key);
            put(out, item);
        }
        break;
    }
    }
}

// A cursor over bytes it does not own, which must outlive it. After a failed read the position may
// be in the middle of a value, so callers stop there and report error().
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t left() const { return data_.size() - pos_; }
    const std::string& error() const { return error_; }

    // Keeps the first reason, the one closest to the cause, and returns false so that a reader can
    // fail in a single return statement.
    bool fail(const char* why)
    {
        if (error_.empty())
            error_ = why;
        return false;
    }

    bool byte(std::uint8_t& b)
    {
        if (left() < 1)
            return fail("truncated");
        b = data_[pos_++];
        return true;
    }

    // Undoes putLength: AC 02 gives 2C + (2 << 7) = 44 + 256 = 300. Five bytes carry 35 bits, so
    // the sum is built in 64 bits and then checked. A fifth byte that still announces more is
    // refused.
    bool length(std::uint32_t& n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 5; ++i) {
            std::uint8_t b;
            if (!byte(b))
                return false;
            v |= std::uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                // FF FF FF FF 0F is the largest length accepted; with 1F as the last byte the
                // value no longer fits in 32 bits.
                if (v > 0xFFFFFFFFu)
                    return fail("length too large");
                // The shortest form only: a trailing zero group is a second spelling.
                if (i > 0 && b == 0)
                    return fail("length not minimal");
                n = static_cast<std::uint32_t>(v);
                return true;
            }
        }
        return fail("length too long");
    }

    template <typename T>
    bool fixed(T& v)
    {
        if (left() < sizeof(T))
            return fail("truncated");
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, data_.data() + pos_, sizeof(T));
        if constexpr (std::endian::native == std::endian::big)
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        std::memcpy(&v, raw, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

    bool string(std::string& s)
    {
        std::uint32_t n;
        if (!length(n))
            return false;
        // Compared with the bytes left, before copying, so a false length cannot lead to a read
        // past the end.
        if (n > left())
            return fail("length past the end");
        s.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return true;
    }

    // Reads one value and, for lists and maps, calls itself with depth + 1. The output is assigned
    // once the value is complete, so a failure leaves it unchanged.
    bool value(Value& out, int depth)
    {
        // The outermost value is depth 1. The limit bounds the recursion, so deeply nested input
        // ends in an error and does not exhaust the stack.
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        std::uint8_t tag;
        if (!byte(tag))
            return false;
        switch (tag) {
        case TagNull:
            out = Value();
            return true;
        case TagTrue:
            out = Value(true);
            return true;
        case TagFalse:
            out = Value(false);
            return true;
        case TagInt32: {
            std::int32_t v;
            if (!fixed(v))
                return false;
            out = Value(v);
            return true;
        }
        case TagInt64: {
            std::int64_t v;
            if (!fixed(v))
                return false;
            out = Value(v);
            return true;
        }
        case TagDouble: {
            double v;
            if (!fixed(v))
                return false;
            out = Value(v);
            return true;
        }
        case TagString: {
            std::string s;
            if (!string(s))
                return false;
            out = Value(std::move(s));
            return true;
        }
        case TagBytes: {
            std::uint32_t n;
            if (!length(n))
                return false;
            if (n > left())
                return fail("length past the end");
            Bytes b(data_.begin() + pos_, data_.begin() + pos_ + n);
            pos_ += n;
            out = Value(std::move(b));
            return true;
        }
        case TagList: {
            std::uint32_t n;
            if (!length(n))
                return false;
            // Every entry takes at least one byte: a count beyond that is a lie.
            if (n > left())
                return fail("count past the end");
            ValueList list;
            // Comes after the count check, so the room reserved is at most one entry for each byte
            // left.
            list.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                Value item;
                if (!value(item, depth + 1))
                    return false;
                list.push_back(std::move(item));
            }
            out = Value(std::move(list));
            return true;
        }
        case TagMap: {
            std::uint32_t n;
            if (!length(n))
                return false;
            // A key's length and a value's tag: at least two bytes an entry.
            if (n > left() / 2)
                return fail("count past the end");
            ValueMap map;
            for (std::uint32_t i = 0; i < n; ++i) {
                std::string key;
                if (!string(key))
                    return false;
                // Strictly ascending: "a", "a" fails as a duplicate and "b", "a" for its order.
                // Each map therefore has a single encoding, and no entry silently replaces
                // another.
                if (!map.empty() && !(map.rbegin()->first < key))
                    return fail("map keys not unique and ascending");
                Value item;
                if (!value(item, depth + 1))
                    return false;
                // The key was just shown to be the largest, so the end is the exact place and no
                // search is needed.
                map.emplace_hint(map.end(), std::move(key), std::move(item));
            }
            out = Value(std::move(map));
            return true;
        }
        default:
            return fail("unknown tag");
        }
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Accepts a decoded result only when the input is used up, so a valid value followed by one stray
// byte is refused.
template <typename T>
std::optional<T> finish(Reader& r, T value, std::string* error)
{
    if (r.left() != 0) {
        r.fail("bytes after the value");
        if (error)
            *error = r.error();
        return std::nullopt;
    }
    return value;
}

// Returns nullopt itself, which converts to whichever optional type the calling decoder returns.
std::nullopt_t failed(const Reader& r, std::string* error)
{
    if (error)
        *error = r.error();
    return std::nullopt;
}

} // namespace

Bytes encode(const Value& value)
{
    Bytes out;
    put(out, value);
    return out;
}

std::optional<Value> decode(std::span<const std::uint8_t> data, std::string* error)
{
    Reader r(data);
    Value v;
    if (!r.value(v, 1))
        return failed(r, error);
    return finish(r, std::move(v), error);
}

// Two values one after the other, the name and the arguments, without a count. A call with null
// arguments still carries their tag, so the decoder can expect both.
Bytes encodeMethodCall(const MethodCall& call)
{
    Bytes out;
    put(out, Value(call.method));
    put(out, call.arguments);
    return out;
}

std::optional<MethodCall> decodeMethodCall(std::span<const std::uint8_t> data, std::string* error)
{
    Reader r(data);
    Value method;
    Value arguments;
    if (!r.value(method, 1) || !r.value(arguments, 1))
        return failed(r, error);
    // An empty name is refused along with a name that is not a string.
    if (!method.get<std::string>() || method.get<std::string>()->empty()) {
        r.fail("method name is no string");
        return failed(r, error);
    }
    return finish(r, MethodCall{*method.get<std::string>(), std::move(arguments)}, error);
}

// Must stay in step with decodeResponse: success is a kind byte and one value, an error is a kind
// byte followed by code, message and details in that order.
Bytes encodeResponse(const MethodResponse& response)
{
    Bytes out;
    switch (response.kind) {
    case MethodResponse::Kind::NotImplemented:
        break;
    case MethodResponse::Kind::Success:
        out.push_back(ResponseSuccess);
        put(out, response.value);
        break;
    case MethodResponse::Kind::Error:
        out.push_back(ResponseError);
        put(out, Value(response.code));
        put(out, Value(response.message));
        put(out, response.details);
        break;
    }
    return out;
}

std::optional<MethodResponse> decodeResponse(std::span<const std::uint8_t> data, std::string* error)
{
    // No bytes means nobody handled the call; this has to be settled before a kind byte is read.
    if (data.empty())
        return MethodResponse::notImplemented();
    Reader r(data);
    std::uint8_t kind;
    // Cannot fail, since the input was just found not to be empty.
    r.byte(kind);
    if (kind == ResponseSuccess) {
        Value v;
        if (!r.value(v, 1))
            return failed(r, error);
        return finish(r, MethodResponse::success(std::move(v)), error);
    }
    if (kind != ResponseError) {
        r.fail("unknown response kind");
        return failed(r, error);
    }
    Value code;
    Value message;
    Value details;
    if (!r.value(code, 1) || !r.value(message, 1) || !r.value(details, 1))
        return failed(r, error);
    // The code must be a string, while the message may also be null. The details are passed on
    // whatever their type.
    if (!code.get<std::string>() || !(message.get<std::string>() || message.isNull())) {
        r.fail("error code or message is no string");
        return failed(r, error);
    }
    return finish(r, MethodResponse::failure(*code.get<std::string>(), message.toString(), std::move(details)), error);
}

} // namespace nalvo::channel
