/*
 * Turns URL text into a Url record with a state machine that walks the prepared input byte by
 * byte, and reruns the path states alone to replace the path of an existing record. Both entry
 * points pass the text through prepare_input, give a Parser its start state, call run() and move
 * the record out. run() hands the current byte to the method for m_state, which fills m_url,
 * gathers bytes in m_buffer, chooses the next state and may move m_pointer. Whatever a state
 * leaves in m_buffer is seen by the next one, so states clear it unless they mean to hand it on.
 */
#include "url/url.h"

#include "url/host_internal.h"
#include "url/percent_encoding_internal.h"
#include "url/url_parser_internal.h"
#include "util/utf8.h"
#include "util/ascii.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quoll::url {

// The states of the WHATWG URL Standard's basic URL parser, in its order.
enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Whether the parser runs on a whole input or, for a setter, on one component
// of a URL that already exists (the standard's "state override").
enum class Override {
    // A whole URL: "?" and "#" end the path, "#" ends the query, and outer controls and spaces are
    // trimmed.
    None,
    // A new path for an existing URL: "?" and "#" are ordinary path bytes and come out as "%3F"
    // and "%23".
    Given,
};

// Stands for the standard's EOF code point. The parser walks UTF-8 bytes:
// every decision it makes is on an ASCII code point, and a non-ASCII code
// point is only ever percent-encoded, which is the same byte by byte.
static constexpr int END_OF_INPUT = -1;

// Ports are decimal digits; accumulating stops here, as anything above 65535
// fails anyway, so a port of a thousand digits cannot overflow.
static constexpr std::uint32_t PORT_CEILING = 65536;

static bool is_c0_control_or_space(char c)
{
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, fall
    // below 0x20 and be trimmed as a control.
    return static_cast<unsigned char>(c) <= 0x20;
}

static bool is_tab_or_newline(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

static bool is_ascii_alpha(int c)
{
    // Takes an int so that END_OF_INPUT can be passed directly; -1 lies outside both ranges.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool is_ascii_digit(int c)
{
    return c >= '0' && c <= '9';
}

// URL Standard, "single-dot URL path segment".
static bool is_single_dot_segment(std::string_view segment)
{
    // path_state compares the buffer after encoding it. "%" is not in the Path set, so a "%2e"
    // from the input is still spelled that way here.
    return segment == "." || ascii::equals_ignoring_case(segment, "%2e");
}

// URL Standard, "double-dot URL path segment".
static bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || ascii::equals_ignoring_case(segment, ".%2e") || ascii::equals_ignoring_case(segment, "%2e.")
        || ascii::equals_ignoring_case(segment, "%2e%2e");
}

// URL Standard, "Windows drive letter": "C:" or "C|".
static bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

static bool is_normalized_windows_drive_letter(std::string_view text)
{
    // The size test in is_windows_drive_letter runs first, so text[1] exists when it is read.
    return is_windows_drive_letter(text) && text[1] == ':';
}

// URL Standard, "starts with a Windows drive letter".
static bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    char third = text[2];
    // The letter must fill a whole segment: "C|/x" and "C:?q" count, "C:x" does not.
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The input as the parser reads it: invalid UTF-8 becomes U+FFFD (as a
// JavaScript string would hold it), outer C0 controls and spaces go when a
// whole URL is parsed, and tabs and newlines go everywhere.
static std::string prepare_input(std::string_view raw, Override state_override)
{
    // Validity is settled before tabs and newlines go. In the bytes C3 09 A9, dropping the tab
    // first would join two broken halves into a valid "é".
    std::string valid = utf8::is_valid(raw) ? std::string(raw) : utf8::to_valid(raw);
    std::string_view view = valid;
    // A setter's value keeps its outer spaces, so a pathname of " a " becomes "/%20a%20".
    if (state_override == Override::None) {
        while (!view.empty() && is_c0_control_or_space(view.front()))
            view.remove_prefix(1);
        while (!view.empty() && is_c0_control_or_space(view.back()))
            view.remove_suffix(1);
    }
    std::string out;
    out.reserve(view.size());
    for (char c : view) {
        // Removing these up front means no state has to expect them: "ht", a tab and "tp:" read as
        // "http:", and m_pointer counts in the shortened text.
        if (!is_tab_or_newline(c))
            out += c;
    }
    return out;
}

using Step = std::expected<void, UrlError>;

static std::unexpected<UrlError> fail(UrlError::Code code)
{
    return std::unexpected(UrlError { code });
}

// One run of the basic URL parser. Each state is a method named after it;
// `m_pointer` may step back one place (or to -1) exactly where the standard
// says "decrease pointer by 1".
class Parser {
public:
    // The input and the record are owned by the parser. `base` is only borrowed: it may be null
    // and must outlive run().
    Parser(std::string input, Url url, const Url* base, State state, Override state_override)
        : m_input(std::move(input))
        , m_url(std::move(url))
        , m_base(base)
        , m_state(state)
        , m_override(state_override)
    {
    }

    // Meant to be called once per Parser, since the pointer, buffer and flags are not reset. After
    // an error m_url is only partly filled.
    [[nodiscard]] Step run();
    Url& url() { return m_url; }

    static void replace_path(Url& url, std::string_view input);

private:
    int current() const;
    bool remaining_starts_with(std::string_view prefix) const;
    std::string_view rest_from_pointer() const;
    bool is_special() const { return m_url.is_special(); }
    // The answer depends on m_url.m_scheme, so it means something only once the scheme has been
    // set.
    bool is_path_separator(int c) const { return c == '/' || (is_special() && c == '\\'); }
    // std::get throws on an opaque path. The states that call this are entered with a segment
    // list, because no_scheme_state turns away opaque bases for everything but "#".
    std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(m_url.m_path); }
    void shorten_path();
    void copy_authority_from_base();

    Step dispatch(int c);
    void scheme_start_state(int c);
    void scheme_state(int c);
    Step no_scheme_state(int c);
    void special_relative_or_authority_state(int c);
    void path_or_authority_state(int c);
    void relative_state(int c);
    void relative_slash_state(int c);
    void special_authority_slashes_state(int c);
    void special_authority_ignore_slashes_state(int c);
    Step authority_state(int c);
    Step host_state(int c);
    Step port_state(int c);
    void file_state(int c);
    void file_slash_state(int c);
    Step file_host_state(int c);
    void path_start_state(int c);
    void path_state(int c);
    void opaque_path_state(int c);
    void query_state(int c);
    void fragment_state(int c);

    std::string m_input;
    Url m_url;
    const Url* m_base;
    State m_state;
    Override m_override;
    // Signed, because a state may leave it at -1 for run() to raise to 0.
    std::ptrdiff_t m_pointer = 0;
    // Holds the scheme in lower case, raw userinfo, host, port or query bytes, or a path segment
    // that is already percent-encoded, depending on the state.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    // Keeps the colons in "[::1]:80" from ending the host; only the one after "]" does.
    bool m_inside_brackets = false;
    // Stays set across later "@" signs, so only the first ":" splits username from password and
    // the others are escaped.
    bool m_password_token_seen = false;
};

int Parser::current() const
{
    if (m_pointer < 0 || static_cast<size_t>(m_pointer) >= m_input.size())
        return END_OF_INPUT;
    // The cast keeps bytes above 0x7F positive; as a signed char, 0xFF would equal END_OF_INPUT.
    return static_cast<unsigned char>(m_input[static_cast<size_t>(m_pointer)]);
}

// The standard's "remaining": what follows the current code point.
bool Parser::remaining_starts_with(std::string_view prefix) const
{
    size_t next = static_cast<size_t>(m_pointer + 1);
    // With the pointer at the end, next is size() + 1 and substr would throw. next == size() is
    // allowed and gives an empty remainder.
    return next <= m_input.size() && std::string_view(m_input).substr(next).starts_with(prefix);
}

std::string_view Parser::rest_from_pointer() const
{
    size_t at = static_cast<size_t>(m_pointer);
    return at <= m_input.size() ? std::string_view(m_input).substr(at) : std::string_view();
}

// URL Standard, "shorten a URL's path": a file URL never loses its drive letter.
void Parser::shorten_path()
{
    auto& path = segments();
    if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty())
        path.pop_back();
}

void Parser::copy_authority_from_base()
{
    m_url.m_username = m_base->m_username;
    m_url.m_password = m_base->m_password;
    m_url.m_host = m_base->m_host;
    m_url.m_port = m_base->m_port;
}

Step Parser::run()
{
    while (true) {
        // The end of input is dispatched like a byte, which gives the active state a chance to
        // finish its component. If that state steps back, the next state receives the end as well.
        int c = current();
        auto step = dispatch(c);
        if (!step)
            return step;
        // The comparison has to be signed: at -1, an unsigned one would take the pointer for past
        // the end and stop the run.
        if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
            return {};
        ++m_pointer;
    }
}

// States that cannot reject input return void and are reported as success here; the others pass
// their own Step through.
Step Parser::dispatch(int c)
{
    switch (m_state) {
    case State::SchemeStart:
        scheme_start_state(c);
        return {};
    case State::Scheme:
        scheme_state(c);
        return {};
    case State::NoScheme:
        return no_scheme_state(c);
    case State::SpecialRelativeOrAuthority:
        special_relative_or_authority_state(c);
        return {};
    case State::PathOrAuthority:
        path_or_authority_state(c);
        return {};
    case State::Relative:
        relative_state(c);
        return {};
    case State::RelativeSlash:
        relative_slash_state(c);
        return {};
    case State::SpecialAuthoritySlashes:
        special_authority_slashes_state(c);
        return {};
    case State::SpecialAuthorityIgnoreSlashes:
        special_authority_ignore_slashes_state(c);
        return {};
    case State::Authority:
        return authority_state(c);
    case State::Host:
        return host_state(c);
    case State::Port:
        return port_state(c);
    case State::File:
        file_state(c);
        return {};
    case State::FileSlash:
        file_slash_state(c);
        return {};
    case State::FileHost:
        return file_host_state(c);
    case State::PathStart:
        path_start_state(c);
        return {};
    case State::Path:
        path_state(c);
        return {};
    case State::OpaquePath:
        opaque_path_state(c);
        return {};
    case State::Query:
        query_state(c);
        return {};
    case State::Fragment:
        fragment_state(c);
        return {};
    }
    std::unreachable();
}

void Parser::scheme_start_state(int c)
{
    if (is_ascii_alpha(c)) {
        // Lower-casing here is what lets later code compare the scheme exactly with "file" and
        // with the special scheme table.
        m_buffer += ascii::to_lower(static_cast<char>(c));
        m_state = State::Scheme;
        return;
    }
    assert(m_override == Override::None && "no setter starts in the scheme start state");
    m_state = State::NoScheme;
    // Cancels the increment in run(), so no_scheme_state gets this same byte. Other states hand on
    // an unconsumed byte in the same way.
    --m_pointer;
}

void Parser::scheme_state(int c)
{
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        m_buffer += ascii::to_lower(static_cast<char>(c));
        return;
    }
    if (c != ':') {
        // Not a scheme after all ("a/b", "a b:c"): start over and read the
        // whole input as a relative reference.
        m_buffer.clear();
        m_state = State::NoScheme;
        // run() adds one before the next dispatch, which then reads the first byte.
        m_pointer = -1;
        return;
    }
    m_url.m_scheme = std::move(m_buffer);
    // A moved-from string has an unspecified value, and the following states expect an empty
    // buffer.
    m_buffer.clear();
    if (m_url.m_scheme == "file") {
        m_state = State::File;
        return;
    }
    if (is_special() && m_base != nullptr && m_base->m_scheme == m_url.m_scheme) {
        assert(m_base->is_special() && "a base with a special scheme has a path list");
        m_state = State::SpecialRelativeOrAuthority;
        return;
    }
    if (is_special()) {
        m_state = State::SpecialAuthoritySlashes;
        return;
    }
    if (remaining_starts_with("/")) {
        m_state = State::PathOrAuthority;
        ++m_pointer;
        return;
    }
    // Replaces the default segment list, because opaque_path_state fetches this alternative with
    // std::get.
    m_url.m_path = OpaquePath {};
    m_state = State::OpaquePath;
}

Step Parser::no_scheme_state(int c)
{
    if (m_base == nullptr || (m_base->has_opaque_path() && c != '#'))
        return fail(UrlError::Code::MissingScheme);
    if (m_base->has_opaque_path()) {
        // Only a fragment can be resolved against "mailto:x" or "data:,x".
        m_url.m_scheme = m_base->m_scheme;
        m_url.m_path = m_base->m_path;
        m_url.m_query = m_base->m_query;
        // fragment_state appends through the optional, so it must hold a string first. It also
        // makes a lone "#" an empty fragment instead of an absent one.
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
        return {};
    }
    m_state = m_base->m_scheme == "file" ? State::File : State::Relative;
    --m_pointer;
    return {};
}

void Parser::special_relative_or_authority_state(int c)
{
    if (c == '/' && remaining_starts_with("/")) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        ++m_pointer;
        return;
    }
    m_state = State::Relative;
    --m_pointer;
}

void Parser::path_or_authority_state(int c)
{
    if (c == '/') {
        m_state = State::Authority;
        return;
    }
    m_state = State::Path;
    --m_pointer;
}

void Parser::relative_state(int c)
{
    assert(m_base->m_scheme != "file" && "file bases go through the file state");
    // Must come before the separator test, which asks the scheme whether "\" counts as a slash.
    m_url.m_scheme = m_base->m_scheme;
    if (is_path_separator(c)) {
        m_state = State::RelativeSlash;
        return;
    }
    copy_authority_from_base();
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (c == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
        return;
    }
    if (c == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
        return;
    }
    if (c != END_OF_INPUT) {
        m_url.m_query.reset();
        shorten_path();
        m_state = State::Path;
        --m_pointer;
    }
}

void Parser::relative_slash_state(int c)
{
    if (is_special() && (c == '/' || c == '\\')) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        return;
    }
    if (c == '/') {
        m_state = State::Authority;
        return;
    }
    // One slash keeps the base's authority but not its path; relative_state returned before
    // copying that, so the segment list is still empty.
    copy_authority_from_base();
    m_state = State::Path;
    --m_pointer;
}

void Parser::special_authority_slashes_state(int c)
{
    m_state = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining_starts_with("/")) {
        ++m_pointer;
        return;
    }
    --m_pointer;
}

void Parser::special_authority_ignore_slashes_state(int c)
{
    // Any number of slashes and backslashes may follow "http:".
    if (c == '/' || c == '\\')
        return;
    m_state = State::Authority;
    --m_pointer;
}

// Whether the gathered bytes are userinfo or host is known only when "@" or the end of the
// authority arrives. In the second case they are dropped from the buffer and read again by
// host_state.
Step Parser::authority_state(int c)
{
    if (c == '@') {
        // The last "@" ends the userinfo; earlier ones belong to it.
        if (m_at_sign_seen)
            m_buffer.insert(0, "%40");
        m_at_sign_seen = true;
        // For "a:b@c@h" the first "@" stores username "a" and password "b"; the second finds
        // "%40c" and makes the password "b%40c". "%" is not in the Userinfo set, so the inserted
        // escape is not escaped again.
        for (char byte : m_buffer) {
            if (byte == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            std::string& target = m_password_token_seen ? m_url.m_password : m_url.m_username;
            append_percent_encoded(target, byte, EncodeSet::Userinfo);
        }
        m_buffer.clear();
        return {};
    }
    if (c == END_OF_INPUT || c == '?' || c == '#' || is_path_separator(c)) {
        if (m_at_sign_seen && m_buffer.empty())
            return fail(UrlError::Code::MissingHost);
        m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::Host;
        return {};
    }
    m_buffer += static_cast<char>(c);
    return {};
}

Step Parser::host_state(int c)
{
    HostKind kind = is_special() ? HostKind::Special : HostKind::Opaque;
    if (c == ':' && !m_inside_brackets) {
        if (m_buffer.empty())
            return fail(UrlError::Code::MissingHost);
        auto host = parse_host(m_buffer, kind);
        if (!host)
            return std::unexpected(host.error());
        m_url.m_host = std::move(*host);
        m_buffer.clear();
        m_state = State::Port;
        return {};
    }
    if (c == END_OF_INPUT || c == '?' || c == '#' || is_path_separator(c)) {
        --m_pointer;
        // parse_host requires non-empty text for a special scheme, so this check has to precede
        // the call.
        if (is_special() && m_buffer.empty())
            return fail(UrlError::Code::MissingHost);
        auto host = parse_host(m_buffer, kind);
        if (!host)
            return std::unexpected(host.error());
        m_url.m_host = std::move(*host);
        m_buffer.clear();
        m_state = State::PathStart;
        return {};
    }
    if (c == '[')
        m_inside_brackets = true;
    if (c == ']')
        m_inside_brackets = false;
    m_buffer += static_cast<char>(c);
    return {};
}

Step Parser::port_state(int c)
{
    if (is_ascii_digit(c)) {
        m_buffer += static_cast<char>(c);
        return {};
    }
    if (c != END_OF_INPUT && c != '?' && c != '#' && !is_path_separator(c))
        return fail(UrlError::Code::InvalidPort);
    // "http://host:/" has an empty port, which is no port at all.
    if (!m_buffer.empty()) {
        std::uint32_t port = 0;
        for (char digit : m_buffer)
            port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(digit - '0'), PORT_CEILING);
        if (port > 65535)
            return fail(UrlError::Code::PortOutOfRange);
        auto value = static_cast<std::uint16_t>(port);
        if (default_port(m_url.m_scheme) == value)
            m_url.m_port.reset();
        else
            m_url.m_port = value;
        m_buffer.clear();
    }
    m_state = State::PathStart;
    --m_pointer;
    return {};
}

void Parser::file_state(int c)
{
    // Set here as well because no_scheme_state enters this state before m_url has a scheme.
    m_url.m_scheme = "file";
    m_url.m_host = EmptyHost {};
    if (c == '/' || c == '\\') {
        m_state = State::FileSlash;
        return;
    }
    if (m_base == nullptr || m_base->m_scheme != "file") {
        m_state = State::Path;
        --m_pointer;
        return;
    }
    m_url.m_host = m_base->m_host;
    m_url.m_path = m_base->m_path;
    m_url.m_query = m_base->m_query;
    if (c == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
        return;
    }
    if (c == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
        return;
    }
    if (c == END_OF_INPUT)
        return;
    m_url.m_query.reset();
    if (!starts_with_windows_drive_letter(rest_from_pointer()))
        shorten_path();
    else
        segments().clear();
    m_state = State::Path;
    --m_pointer;
}

void Parser::file_slash_state(int c)
{
    if (c == '/' || c == '\\') {
        m_state = State::FileHost;
        return;
    }
    if (m_base != nullptr && m_base->m_scheme == "file") {
        m_url.m_host = m_base->m_host;
        const auto& base_path = std::get<std::vector<std::string>>(m_base->m_path);
        if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_path.empty()
            && is_normalized_windows_drive_letter(base_path[0]))
            segments().push_back(base_path[0]);
    }
    m_state = State::Path;
    --m_pointer;
}

Step Parser::file_host_state(int c)
{
    if (c != END_OF_INPUT && c != '/' && c != '\\' && c != '?' && c != '#') {
        m_buffer += static_cast<char>(c);
        return {};
    }
    --m_pointer;
    // "file://C:/x" is a drive letter, not a host; the buffer stays and
    // becomes the first path segment.
    if (m_override == Override::None && is_windows_drive_letter(m_buffer)) {
        m_state = State::Path;
        return {};
    }
    if (m_buffer.empty()) {
        m_url.m_host = EmptyHost {};
        m_state = State::PathStart;
        return {};
    }
    auto host = parse_host(m_buffer, HostKind::Special);
    if (!host)
        return std::unexpected(host.error());
    if (*host == Host { Domain { "localhost" } })
        *host = EmptyHost {};
    m_url.m_host = std::move(*host);
    m_buffer.clear();
    m_state = State::PathStart;
    return {};
}

void Parser::path_start_state(int c)
{
    if (is_special()) {
        m_state = State::Path;
        if (c != '/' && c != '\\')
            --m_pointer;
        return;
    }
    if (m_override == Override::None && c == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
        return;
    }
    if (m_override == Override::None && c == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
        return;
    }
    if (c != END_OF_INPUT) {
        m_state = State::Path;
        if (c != '/')
            --m_pointer;
        return;
    }
    // Setting an empty pathname on a URL without a host leaves "foo:/". With no segment at all it
    // would serialize as "foo:", which parses back as an opaque path.
    if (m_override == Override::Given && std::holds_alternative<NoHost>(m_url.m_host))
        segments().emplace_back();
}

void Parser::path_state(int c)
{
    bool ends_segment = c == END_OF_INPUT || is_path_separator(c) || (m_override == Override::None && (c == '?' || c == '#'));
    if (!ends_segment) {
        append_percent_encoded(m_buffer, static_cast<char>(c), EncodeSet::Path);
        return;
    }
    if (is_double_dot_segment(m_buffer)) {
        shorten_path();
        // "/a/.." keeps a trailing empty segment: it serializes as "/", not "".
        if (!is_path_separator(c))
            segments().emplace_back();
    } else if (is_single_dot_segment(m_buffer)) {
        // A "." adds nothing in the middle of a path but keeps the trailing slash at its end:
        // "/a/./b" becomes "/a/b" and "/a/." becomes "/a/".
        if (!is_path_separator(c))
            segments().emplace_back();
    } else {
        // Only the first segment can be a drive letter. Storing "C|" as "C:" is what lets
        // shorten_path recognize and keep it later.
        if (m_url.m_scheme == "file" && segments().empty() && is_windows_drive_letter(m_buffer))
            m_buffer[1] = ':';
        segments().push_back(std::move(m_buffer));
    }
    m_buffer.clear();
    // Under a setter neither byte reaches this point, because it was added to the segment above.
    if (c == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
    } else if (c == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    }
}

void Parser::opaque_path_state(int c)
{
    std::string& path = std::get<OpaquePath>(m_url.m_path).text;
    if (c == '?') {
        m_url.m_query = std::string();
        m_state = State::Query;
        return;
    }
    if (c == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
        return;
    }
    if (c == ' ') {
        // An opaque path may not end in a bare space, or dropping the query
        // or fragment later would leave a URL whose reparse trims it away
        // (whatwg/url#844).
        path += remaining_starts_with("?") || remaining_starts_with("#") ? "%20" : " ";
        return;
    }
    if (c != END_OF_INPUT)
        append_percent_encoded(path, static_cast<char>(c), EncodeSet::C0Control);
}

void Parser::query_state(int c)
{
    if (c != END_OF_INPUT && !(m_override == Override::None && c == '#')) {
        m_buffer += static_cast<char>(c);
        return;
    }
    // The apostrophe is escaped only in special URLs, for compatibility with
    // what browsers have always sent.
    EncodeSet set = is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
    // The states that lead here have already put an empty string in m_query, so the dereference is
    // valid and a bare "?" gives an empty query that href still writes.
    for (char byte : m_buffer)
        append_percent_encoded(*m_url.m_query, byte, set);
    m_buffer.clear();
    if (c == '#') {
        m_url.m_fragment = std::string();
        m_state = State::Fragment;
    }
}

void Parser::fragment_state(int c)
{
    if (c != END_OF_INPUT)
        append_percent_encoded(*m_url.m_fragment, static_cast<char>(c), EncodeSet::Fragment);
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base)
{
    Parser parser(prepare_input(input, Override::None), Url(), base, State::SchemeStart, Override::None);
    auto result = parser.run();
    if (!result)
        return std::unexpected(result.error());
    return std::move(parser.url());
}

void Parser::replace_path(Url& url, std::string_view input)
{
    assert(!url.has_opaque_path() && "the pathname setter leaves opaque paths alone");
    // The copy keeps the scheme, which decides whether "\" separates segments, and the host, which
    // path_start_state checks when the input is empty. `url` itself is untouched until the parse
    // has finished.
    Url cleared = url;
    cleared.m_path = std::vector<std::string>();
    // A null base is enough because the two path states do not read it.
    Parser parser(prepare_input(input, Override::Given), std::move(cleared), nullptr, State::PathStart, Override::Given);
    // Only the path start and path states run, and neither can fail.
    auto result = parser.run();
    assert(result && "path parsing cannot fail");
    (void)result;
    url = std::move(parser.url());
}

// A free function, so callers need no Parser definition; Parser is the friend of Url that may
// write its private path.
void reparse_path(Url& url, std::string_view input)
{
    Parser::replace_path(url, input);
}

}
