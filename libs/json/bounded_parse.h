#pragma once

// Parsing outside JSON within bounds on what the value may hold once built: its depth, its
// count of values and the entries of its top lists, counted as the value is built, so that
// nothing past a bound ever exists.

#include "libs/json/bounded_json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nalvo::json {

// What a parsed value may hold. Its bytes alone do not bound it: parsed, "[{},{},...]" takes
// some twenty times its text (every value is a node of its own, every object an allocation).
struct Bounds {
    int depth = kMaxNesting;
    // Values of any kind (objects, arrays, scalars; a key is not one); negative: no bound.
    std::int64_t elements = -1;
    // Entries of a list at the top or directly below it (a page's items); negative: no bound.
    std::int64_t items = -1;
};

// Why a parse stopped short of a value.
enum class Overrun { none, syntax, depth, elements, items };

struct BoundedParse {
    nlohmann::ordered_json value; // discarded unless overrun is none
    Overrun overrun = Overrun::none;
};

namespace detail {

// Builds the value as the library's own parser does, counting as it goes, and stops at the
// first value past a bound: nothing beyond the bounds is ever built.
class BoundedSax {
public:
    using Json = nlohmann::ordered_json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    BoundedSax(Json& root, const Bounds& bounds) : dom_(root, /*allow_exceptions=*/false), bounds_(bounds) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return value() && dom_.number_float(v, s); }
    bool string(string_t& v) { return value() && dom_.string(v); }
    bool binary(binary_t& v) { return value() && dom_.binary(v); }
    bool key(string_t& k) { return dom_.key(k); }
    bool start_object(std::size_t n) { return open(false) && dom_.start_object(n); }
    bool end_object()
    {
        open_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return open(true) && dom_.start_array(n); }
    bool end_array()
    {
        open_.pop_back();
        return dom_.end_array();
    }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& ex)
    {
        overrun = Overrun::syntax;
        return dom_.parse_error(position, token, ex);
    }

    Overrun overrun = Overrun::none;

private:
    struct Open {
        bool list;
        std::int64_t entries;
    };

    bool stop(Overrun why)
    {
        overrun = why;
        return false;
    }
    bool value()
    {
        if (bounds_.elements >= 0 && ++elements_ > bounds_.elements)
            return stop(Overrun::elements);
        if (bounds_.items >= 0 && !open_.empty() && open_.size() <= 2 && open_.back().list
            && ++open_.back().entries > bounds_.items)
            return stop(Overrun::items);
        return true;
    }
    bool open(bool list)
    {
        if (!value())
            return false;
        if (int(open_.size()) >= bounds_.depth)
            return stop(Overrun::depth);
        open_.push_back(Open{list, 0});
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    Bounds bounds_;
    std::int64_t elements_ = 0;
    std::vector<Open> open_;
};

} // namespace detail

// Parses text within the bounds in one pass. A discarded value and the reason for text that is
// no JSON or holds more than the bounds allow.
inline BoundedParse parseWithin(std::string_view text, const Bounds& bounds)
{
    BoundedParse out;
    detail::BoundedSax sax(out.value, bounds);
    const bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &sax);
    if (!ok || sax.overrun != Overrun::none) {
        out.overrun = sax.overrun == Overrun::none ? Overrun::syntax : sax.overrun;
        out.value = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    }
    return out;
}

} // namespace nalvo::json
