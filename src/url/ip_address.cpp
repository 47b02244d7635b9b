#include "url/host_internal.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quoll::url {

// A dotted IPv4 host has at most four parts; more is never an address.
static constexpr size_t MAX_IPV4_PARTS = 4;

// Parts are added up as unbounded integers by the standard, but any value
// above 2^32 fails, so accumulation can stop growing once it passes that.
static constexpr std::uint64_t IPV4_NUMBER_CEILING = std::uint64_t { 1 } << 33;

static std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

static int digit_value(char c, int radix)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < radix ? value : -1;
}

// URL Standard, "IPv4 number parser": decimal, "0x" hexadecimal, or octal with
// a leading zero. "0x" alone is zero. Values are capped at IPV4_NUMBER_CEILING.
static std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = digit_value(c, radix);
        if (digit < 0)
            return std::nullopt;
        value = std::min(value * radix + digit, IPV4_NUMBER_CEILING);
    }
    return value;
}

static bool is_all_ascii_digits(std::string_view text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// URL Standard, "ends in a number checker". A single trailing dot is allowed
// ("127.0.0.1." is an address) but "a.1.." is not.
bool ends_in_a_number(std::string_view domain)
{
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && is_all_ascii_digits(last))
        return true;
    return parse_ipv4_number(last).has_value();
}

// URL Standard, "IPv4 parser".
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input)
{
    auto failure = std::unexpected(UrlError { UrlError::Code::InvalidIpv4 });
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > MAX_IPV4_PARTS)
        return failure;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return failure;
        numbers.push_back(*number);
    }
    // Every part but the last is one byte; the last fills the remaining bytes,
    // so "127.1" is 127.0.0.1 and "1.65536" is too large.
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return failure;
    }
    size_t remaining_bytes = MAX_IPV4_PARTS + 1 - numbers.size();
    if (numbers.back() >= (std::uint64_t { 1 } << (8 * remaining_bytes)))
        return failure;
    std::uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            out += '.';
    }
    return out;
}

namespace {

// A cursor over the IPv6 text; reading past the end yields '\0', standing in
// for the standard's EOF code point (a real NUL fails as an invalid code point).
class Ipv6Reader {
public:
    explicit Ipv6Reader(std::string_view input)
        : m_input(input)
    {
    }

    char current() const { return m_pointer < m_input.size() ? m_input[m_pointer] : '\0'; }
    char next() const { return m_pointer + 1 < m_input.size() ? m_input[m_pointer + 1] : '\0'; }
    bool at_end() const { return m_pointer >= m_input.size(); }
    void advance(size_t count = 1) { m_pointer += count; }
    void retreat(size_t count) { m_pointer -= count; }

private:
    std::string_view m_input;
    size_t m_pointer = 0;
};

}

static bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The dotted IPv4 tail of an IPv6 address ("::ffff:1.2.3.4"), filling two
// pieces starting at `piece_index`. Leading zeros are refused here, unlike in
// a plain IPv4 host.
static bool read_ipv4_in_ipv6(Ipv6Reader& reader, Ipv6Address& address, size_t& piece_index)
{
    int numbers_seen = 0;
    while (!reader.at_end()) {
        if (numbers_seen > 0) {
            if (reader.current() != '.' || numbers_seen >= 4)
                return false;
            reader.advance();
        }
        if (!is_ascii_digit(reader.current()) || reader.at_end())
            return false;
        std::optional<int> ipv4_piece;
        while (!reader.at_end() && is_ascii_digit(reader.current())) {
            int number = reader.current() - '0';
            if (!ipv4_piece)
                ipv4_piece = number;
            else if (*ipv4_piece == 0)
                return false;
            else
                ipv4_piece = *ipv4_piece * 10 + number;
            if (*ipv4_piece > 255)
                return false;
            reader.advance();
        }
        address.pieces[piece_index] = static_cast<std::uint16_t>(address.pieces[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
            ++piece_index;
    }
    return numbers_seen == 4;
}

// URL Standard, "IPv6 parser".
std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input)
{
    auto failure = std::unexpected(UrlError { UrlError::Code::InvalidIpv6 });
    Ipv6Address address;
    size_t piece_index = 0;
    std::optional<size_t> compress;
    Ipv6Reader reader(input);

    if (reader.current() == ':' && !reader.at_end()) {
        if (reader.next() != ':')
            return failure;
        reader.advance(2);
        ++piece_index;
        compress = piece_index;
    }
    while (!reader.at_end()) {
        if (piece_index == 8)
            return failure;
        if (reader.current() == ':') {
            if (compress)
                return failure;
            reader.advance();
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && !reader.at_end() && digit_value(reader.current(), 16) >= 0) {
            value = value * 0x10 + digit_value(reader.current(), 16);
            reader.advance();
            ++length;
        }
        if (!reader.at_end() && reader.current() == '.') {
            if (length == 0)
                return failure;
            reader.retreat(length);
            if (piece_index > 6)
                return failure;
            if (!read_ipv4_in_ipv6(reader, address, piece_index))
                return failure;
            break;
        }
        if (!reader.at_end() && reader.current() == ':') {
            reader.advance();
            if (reader.at_end())
                return failure;
        } else if (!reader.at_end()) {
            return failure;
        }
        address.pieces[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address.pieces[piece_index], address.pieces[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
        return address;
    }
    if (piece_index != 8)
        return failure;
    return address;
}

// The first longest run of two or more zero pieces, which "::" replaces.
static std::optional<size_t> find_compressed_run(const Ipv6Address& address)
{
    std::optional<size_t> best_start;
    size_t best_length = 1;
    for (size_t i = 0; i < 8;) {
        if (address.pieces[i] != 0) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < 8 && address.pieces[i] == 0)
            ++i;
        if (i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    return best_start;
}

// URL Standard, "IPv6 serializer" (the RFC 5952 form: lower-case hexadecimal,
// no leading zeros, the first longest zero run compressed). No brackets.
std::string serialize_ipv6(const Ipv6Address& address)
{
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string out;
    auto compress = find_compressed_run(address);
    bool ignore_zeros = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore_zeros && address.pieces[i] == 0)
            continue;
        ignore_zeros = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zeros = true;
            continue;
        }
        std::uint16_t piece = address.pieces[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (piece >> shift) & 0xF;
            if (nibble == 0 && !started && shift > 0)
                continue;
            started = true;
            out += HEX_DIGITS[nibble];
        }
        if (i != 7)
            out += ':';
    }
    return out;
}

}
