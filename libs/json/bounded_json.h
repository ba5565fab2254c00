#pragma once

// Parsing JSON with a bound on nesting. The parser itself reads nesting iteratively, but
// copying, dumping and comparing a value recurse once per level, so a value nested some
// thousands of levels deep (a few kilobytes of brackets from a peer or the service) overflows
// the stack wherever it is used later. Every place that parses outside text goes through here,
// so that no such value ever exists in the client.

#include <nlohmann/json.hpp>

#include <string_view>

namespace nalvo::json {

// Far above anything the service, a peer or our own files nest (under ten levels), far below
// what recursion over a value can survive on a 1 MiB stack.
inline constexpr int kMaxNesting = 256;

// True when no array or object in text opens more than maxNesting levels deep. Brackets inside
// strings do not count. For any text that parses as JSON this is exactly its nesting depth;
// text that does not parse may be judged either way, since its parse fails anyway.
inline bool nestingWithin(std::string_view text, int maxNesting = kMaxNesting)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxNesting)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// Like Json::parse(text, nullptr, false): a discarded value for text that is no JSON, and also
// for JSON nested deeper than maxNesting.
inline nlohmann::ordered_json parseBounded(std::string_view text, int maxNesting = kMaxNesting)
{
    if (!nestingWithin(text, maxNesting))
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

} // namespace nalvo::json
