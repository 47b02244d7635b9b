/*
 * Parses version texts, orders them by precedence and writes them back. parse_version peels the
 * text from the right, first build metadata, then pre-release, and checks the three core numbers
 * last, stopping at the first error. The comparison relies on what the parser enforces, above all
 * that numeric pre-release identifiers have no leading zeroes, so a Version filled in by hand must
 * keep to the same rules.
 */
#include "context/semver.h"

#include <charconv>
#include <tuple>

namespace quoll::context {

static bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

static bool is_identifier(std::string_view text)
{
    return !text.empty()
        && text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-")
        == std::string_view::npos;
}

static std::expected<uint64_t, std::string> parse_number(std::string_view text, std::string_view what)
{
    if (!is_digits(text))
        return std::unexpected("invalid " + std::string(what) + " version number '" + std::string(text) + "'");
    // §2: no leading zeroes.
    if (text.size() > 1 && text.front() == '0')
        return std::unexpected(std::string(what) + " version number has a leading zero");
    uint64_t value = 0;
    // The text holds only digits by now, so what can still fail is the range: 18446744073709551615
    // is the largest value taken.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::unexpected(std::string(what) + " version number is too large");
    return value;
}

static std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        // Empty pieces are kept so that callers can refuse them: "a..b" gives "a", "" and "b", and
        // the empty one is no valid identifier.
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

static ContextError invalid_version(std::string reason)
{
    return { ContextError::Code::InvalidVersion, std::move(reason) };
}

std::expected<Version, ContextError> parse_version(std::string_view text)
{
    Version version;
    // Build metadata must go first because it may itself hold a "-": in "1.0.0+a-b" a search for
    // the dash first would take "b" for a pre-release. For "1.2.3-rc.1+b5" this step stores "b5"
    // and leaves "1.2.3-rc.1".
    size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto identifier : split_dots(text.substr(plus + 1))) {
            // Leading zeroes are allowed here, so "+001" passes while "-001" is refused below.
            if (!is_identifier(identifier))
                return std::unexpected(invalid_version("invalid build metadata '" + std::string(text.substr(plus + 1)) + "'"));
            version.build.emplace_back(identifier);
        }
        text = text.substr(0, plus);
    }
    // Only the first dash separates, so "1.0.0-x-y" has the single identifier "x-y".
    size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto identifier : split_dots(text.substr(dash + 1))) {
            // §9: numeric identifiers have no leading zeroes.
            if (!is_identifier(identifier) || (is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0'))
                return std::unexpected(invalid_version("invalid pre-release '" + std::string(text.substr(dash + 1)) + "'"));
            version.pre_release.emplace_back(identifier);
        }
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    // Too few and too many numbers both end here, as does an empty text, which splits into one
    // empty piece.
    if (core.size() != 3)
        return std::unexpected(invalid_version("'" + std::string(text) + "' is not major.minor.patch"));
    auto major = parse_number(core[0], "major");
    if (!major)
        return std::unexpected(invalid_version(major.error()));
    auto minor = parse_number(core[1], "minor");
    if (!minor)
        return std::unexpected(invalid_version(minor.error()));
    auto patch = parse_number(core[2], "patch");
    if (!patch)
        return std::unexpected(invalid_version(patch.error()));
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

static std::strong_ordering compare_identifiers(std::string_view a, std::string_view b)
{
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeroes the longer number is the larger one: "10" beats "9" by length,
        // and "12" beats "11" by its digits. Comparing as text also avoids overflow, since the
        // parser sets no upper limit on these identifiers.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Plain byte order, so upper-case letters sort before lower-case ones.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b)
{
    // The pre-release matters only when all three numbers are equal.
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    if (a.pre_release.empty() && b.pre_release.empty())
        return std::strong_ordering::equal;
    // The side without a pre-release is the finished release: 1.0.0 is above 1.0.0-rc.
    if (a.pre_release.empty())
        return std::strong_ordering::greater;
    if (b.pre_release.empty())
        return std::strong_ordering::less;
    for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order;
    }
    // When the shared identifiers are equal, the longer list wins: 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

// For a version that came from parse_version this gives back the very text that was parsed.
std::string Version::text() const
{
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre_release.size(); ++i)
        out += (i == 0 ? "-" : ".") + pre_release[i];
    for (size_t i = 0; i < build.size(); ++i)
        out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

}
