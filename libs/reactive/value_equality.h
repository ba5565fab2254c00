#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <ranges>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace nalvo {

// Whether two values of T can be told equal by value. A container or wrapper counts only when
// its elements do: the standard containers declare operator== whatever their elements are, so
// a list of models without operator== would otherwise look comparable and then fail to
// compile. Specialise it for a type whose equality this cannot see.
template <typename T>
struct HasValueEquality : std::bool_constant<std::equality_comparable<T>> {
};

namespace detail {
template <typename T>
constexpr bool elementsHaveValueEquality()
{
    using E = std::remove_cv_t<typename T::value_type>;
    if constexpr (std::same_as<E, T>)
        return true; // a self-nesting type (a JSON value): its own operator== decides
    else
        return HasValueEquality<E>::value;
}
} // namespace detail

template <typename T>
requires std::ranges::range<T> && requires
{
    typename T::value_type;
}
struct HasValueEquality<T> : std::bool_constant<std::equality_comparable<T> && detail::elementsHaveValueEquality<T>()> {
};

template <typename T>
struct HasValueEquality<std::optional<T>> : HasValueEquality<T> {
};

template <typename A, typename B>
struct HasValueEquality<std::pair<A, B>>
    : std::bool_constant<HasValueEquality<std::remove_cv_t<A>>::value && HasValueEquality<B>::value> {
};

template <typename... T>
struct HasValueEquality<std::tuple<T...>> : std::conjunction<HasValueEquality<T>...> {
};

template <typename... T>
struct HasValueEquality<std::variant<T...>> : std::conjunction<HasValueEquality<T>...> {
};

template <typename T>
inline constexpr bool hasValueEquality = HasValueEquality<T>::value;

namespace detail {
template <typename T>
struct IsOptional : std::false_type {
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
};
} // namespace detail

// Equal by value where the type allows it, otherwise only the very same object; two empty
// optionals are the same whatever they would hold.
template <typename T>
bool sameValue(const T& a, const T& b)
{
    if constexpr (hasValueEquality<T>)
        return static_cast<bool>(a == b);
    else if constexpr (detail::IsOptional<T>::value)
        return std::addressof(a) == std::addressof(b) || (!a && !b);
    else
        return std::addressof(a) == std::addressof(b);
}

} // namespace nalvo
