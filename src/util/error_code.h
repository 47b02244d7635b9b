#pragma once

// The code of an error as the front end sees it: "<module>.<Name>", the
// module that made the error and the name of its `Code` (for example
// "store.NotWorkspace"), so that the page can branch on what went wrong
// instead of matching the text the user reads.
//
// Made from the error type itself: the module is the namespace the type is
// declared in (under `quoll::`) unless the type names another in `MODULE`,
// and the name is the enumerator's own, read from the compiler's spelling of
// a template argument. Nothing is listed twice, so a new code needs nothing
// more than its enumerator.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quoll::util {

// An error with an enumerated `code` member, as every module's error has.
template <class E>
concept CodedError = requires(const E& error) { requires std::is_enum_v<std::remove_cvref_t<decltype(error.code)>>; };

namespace error_code_detail {

// Codes are small enumerations; one past the largest value read.
inline constexpr size_t MAX_CODES = 64;

template <auto VALUE>
constexpr std::string_view spelled()
{
    return __PRETTY_FUNCTION__;
}

template <class T>
constexpr std::string_view type_spelled()
{
    return __PRETTY_FUNCTION__;
}

// The enumerator's name out of "...[with auto VALUE = a::b::Code::Name; ...]";
// empty for a value that names no enumerator (spelled as a cast).
template <auto VALUE>
constexpr std::string_view enumerator_name()
{
    constexpr std::string_view whole = spelled<VALUE>();
    constexpr std::string_view marker = "VALUE = ";
    constexpr size_t start = whole.find(marker) + marker.size();
    constexpr size_t end = whole.find_first_of(";]", start);
    constexpr std::string_view value = whole.substr(start, end - start);
    if constexpr (value.starts_with("("))
        return {};
    else
        return value.substr(value.rfind("::") + 2);
}

template <class Enum, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> enumerator_names(std::index_sequence<I...>)
{
    return { enumerator_name<static_cast<Enum>(I)>()... };
}

// The first namespace under `quoll::` of "...[with T = quoll::module::Type; ...]".
template <class T>
constexpr std::string_view module_of()
{
    constexpr std::string_view whole = type_spelled<T>();
    constexpr std::string_view marker = "T = quoll::";
    constexpr size_t start = whole.find(marker) + marker.size();
    static_assert(whole.find(marker) != std::string_view::npos, "an error type of this program");
    return whole.substr(start, whole.find("::", start) - start);
}

}

template <CodedError E>
constexpr std::string_view error_module()
{
    if constexpr (requires { E::MODULE; })
        return E::MODULE;
    else
        return error_code_detail::module_of<E>();
}

// "<module>.<Name>" of the error's code; none for a value that names no
// enumerator.
template <CodedError E>
[[nodiscard]] std::optional<std::string> error_code(const E& error)
{
    using Enum = std::remove_cvref_t<decltype(error.code)>;
    static constexpr auto NAMES = error_code_detail::enumerator_names<Enum>(
        std::make_index_sequence<error_code_detail::MAX_CODES> {});
    auto index = static_cast<std::underlying_type_t<Enum>>(error.code);
    if (index < 0 || static_cast<size_t>(index) >= NAMES.size() || NAMES[static_cast<size_t>(index)].empty())
        return std::nullopt;
    return std::string(error_module<E>()) + "." + std::string(NAMES[static_cast<size_t>(index)]);
}

}
