#pragma once

// Our tagged binary form of a channel value and the two envelopes built on it: the method
// call (method name and arguments) and its response (success with a value, error with code,
// message and details, or not implemented, which is the empty response).
//
// Layout: one tag byte, then the payload. Integers and doubles are little-endian and fixed
// width; a string, bytes, list or map starts with its length (bytes, or entries) as an
// unsigned LEB128 number of at most 5 bytes that must fit in 32 bits. Map keys are strings,
// unique and in ascending order (the encoder writes them so; the decoder refuses anything
// else, so one value has one encoding).
//
// The decoder takes outside bytes: every length is checked against what is left of the input
// before anything is allocated, nesting deeper than kMaxDepth is refused, and bytes left
// over after the value are an error.

#include "engine/codec/value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nalvo::channel {

inline constexpr int kMaxDepth = 64;

enum Tag : std::uint8_t {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagDouble = 5,
    TagString = 6,
    TagBytes = 7,
    TagList = 8,
    TagMap = 9,
};

Bytes encode(const Value& value);
// The value, or none with a short reason in *error.
std::optional<Value> decode(std::span<const std::uint8_t> data, std::string* error = nullptr);

struct MethodCall {
    std::string method;
    Value arguments;
};

Bytes encodeMethodCall(const MethodCall& call);
// None when the bytes are no call: not two values, or a method name that is no string or is
// empty.
std::optional<MethodCall> decodeMethodCall(std::span<const std::uint8_t> data, std::string* error = nullptr);

struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    Value value; // success
    std::string code; // error
    std::string message; // error; may be empty
    Value details; // error

    static MethodResponse success(Value v = {}) { return {Kind::Success, std::move(v), {}, {}, {}}; }
    static MethodResponse failure(std::string code, std::string message = {}, Value details = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResponse notImplemented() { return {}; }
};

// Not implemented encodes as no bytes at all.
Bytes encodeResponse(const MethodResponse& response);
std::optional<MethodResponse> decodeResponse(std::span<const std::uint8_t> data, std::string* error = nullptr);

} // namespace nalvo::channel
