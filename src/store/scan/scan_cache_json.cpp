#include "store/scan/scan_cache_file_internal.h"

#include "util/ascii.h"
#include "util/json_string.h"
#include "util/utf8.h"
#include "util/work_pool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace quoll::scan_cache {

static void append_string(std::string& out, std::string_view raw)
{
    json_string::append_quoted(out, raw);
}

template <class Number>
static void append_number(std::string& out, Number value)
{
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

static void append_entry(std::string& out, const Entry& entry)
{
    out += "{\"path\":";
    append_string(out, entry.path);
    out += ",\"len\":";
    append_number(out, entry.len);
    out += ",\"modified_secs\":";
    append_number(out, entry.modified_secs);
    out += ",\"modified_nanos\":";
    append_number(out, entry.modified_nanos);
    out += ",\"id\":";
    append_string(out, entry.id);
    out += ",\"name\":";
    append_string(out, entry.name);
    out += ",\"protocol\":";
    append_string(out, entry.protocol);
    out += ",\"method\":";
    append_string(out, entry.method);
    out += ",\"refs\":[";
    for (size_t i = 0; i < entry.refs.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '[';
        for (size_t j = 0; j < entry.refs[i].size(); ++j) {
            if (j > 0)
                out += ',';
            append_string(out, entry.refs[i][j]);
        }
        out += ']';
    }
    out += "]}";
}

// Entries rendered per piece on the work pool: a first listing of a large
// workspace writes its cache file last, on its own, while the program waits.
static constexpr size_t RENDER_PIECE_ENTRIES = 1024;
// What an entry of a typical request takes, reserved ahead.
static constexpr size_t TYPICAL_ENTRY_BYTES = 320;

std::string render_cache_file(const CacheFile& file)
{
    const auto& entries = file.entries;
    size_t pieces = (entries.size() + RENDER_PIECE_ENTRIES - 1) / RENDER_PIECE_ENTRIES;
    std::vector<std::string> texts(pieces);
    util::parallel_for(pieces, 1, [&](size_t begin, size_t end) {
        for (size_t piece = begin; piece < end; ++piece) {
            size_t first = piece * RENDER_PIECE_ENTRIES;
            size_t last = std::min(first + RENDER_PIECE_ENTRIES, entries.size());
            std::string& text = texts[piece];
            text.reserve((last - first) * TYPICAL_ENTRY_BYTES);
            for (size_t i = first; i < last; ++i) {
                if (i > 0)
                    text += ',';
                append_entry(text, entries[i]);
            }
        }
    });
    std::string out;
    size_t size = 64 + file.root.size();
    for (const auto& text : texts)
        size += text.size();
    out.reserve(size);
    out += "{\"version\":";
    append_number(out, file.version);
    out += ",\"root\":";
    append_string(out, file.root);
    out += ",\"entries\":[";
    for (const auto& text : texts)
        out += text;
    out += "]}";
    return out;
}

namespace {

// Builds a CacheFile from nlohmann's parse events, refusing what the record
// reader refuses. Where it is in the document is a small state machine; values
// of keys it does not know are skipped whole by counting their nesting.
class CacheFileEvents {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    CacheFile file;

    bool complete() const { return m_state == State::Done; }

    bool null() { return skipped_scalar(); }
    bool boolean(bool) { return skipped_scalar(); }
    bool number_float(number_float_t, const string_t&) { return skipped_scalar(); }
    bool binary(binary_t&) { return false; }

    bool number_integer(number_integer_t value)
    {
        if (m_skip_depth > 0 || m_skip_scalar)
            return skipped_scalar();
        if (m_state == State::EntryValue && m_key == EntryKey::ModifiedSecs) {
            m_entry.modified_secs = value;
            return entry_value_done();
        }
        return false; // every other number of the record is unsigned
    }

    bool number_unsigned(number_unsigned_t value)
    {
        if (m_skip_depth > 0 || m_skip_scalar)
            return skipped_scalar();
        if (m_state == State::FileValue && m_file_key == FileKey::Version) {
            if (value > std::numeric_limits<uint32_t>::max())
                return false;
            file.version = static_cast<uint32_t>(value);
            m_state = State::FileKeys;
            return true;
        }
        if (m_state != State::EntryValue)
            return false;
        switch (m_key) {
        case EntryKey::Len:
            m_entry.len = value;
            return entry_value_done();
        case EntryKey::ModifiedSecs:
            if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return false;
            m_entry.modified_secs = static_cast<int64_t>(value);
            return entry_value_done();
        case EntryKey::ModifiedNanos:
            if (value > std::numeric_limits<uint32_t>::max())
                return false;
            m_entry.modified_nanos = static_cast<uint32_t>(value);
            return entry_value_done();
        default:
            return false;
        }
    }

    bool string(string_t& value)
    {
        if (m_skip_depth > 0 || m_skip_scalar)
            return skipped_scalar();
        if (m_state == State::FileValue && m_file_key == FileKey::Root) {
            file.root = std::move(value);
            m_state = State::FileKeys;
            return true;
        }
        if (m_state == State::RefItems) {
            m_entry.refs.back().push_back(std::move(value));
            return true;
        }
        if (m_state != State::EntryValue)
            return false;
        switch (m_key) {
        case EntryKey::Path: m_entry.path = std::move(value); break;
        case EntryKey::Id: m_entry.id = std::move(value); break;
        case EntryKey::Name: m_entry.name = std::move(value); break;
        case EntryKey::Protocol: m_entry.protocol = std::move(value); break;
        case EntryKey::Method: m_entry.method = std::move(value); break;
        default: return false;
        }
        return entry_value_done();
    }

    bool start_object(size_t)
    {
        if (m_skip_depth > 0 || m_skip_scalar) {
            m_skip_scalar = false;
            ++m_skip_depth;
            return true;
        }
        if (m_state == State::Start) {
            m_state = State::FileKeys;
            return true;
        }
        if (m_state == State::EntryItems) {
            m_entry = Entry {};
            m_entry_seen = 0;
            m_state = State::EntryKeys;
            return true;
        }
        return false;
    }

    bool key(string_t& name)
    {
        if (m_skip_depth > 0)
            return true;
        if (m_state == State::FileKeys)
            return file_key(name);
        if (m_state == State::EntryKeys)
            return entry_key(name);
        return false;
    }

    bool end_object()
    {
        if (m_skip_depth > 0)
            return leave_skipped();
        if (m_state == State::FileKeys) {
            if (m_file_seen != ALL_FILE_KEYS)
                return false;
            m_state = State::Done;
            return true;
        }
        if (m_state == State::EntryKeys) {
            if (m_entry_seen != ALL_ENTRY_KEYS)
                return false;
            file.entries.push_back(std::move(m_entry));
            m_state = State::EntryItems;
            return true;
        }
        return false;
    }

    bool start_array(size_t)
    {
        if (m_skip_depth > 0 || m_skip_scalar) {
            m_skip_scalar = false;
            ++m_skip_depth;
            return true;
        }
        if (m_state == State::FileValue && m_file_key == FileKey::Entries) {
            m_state = State::EntryItems;
            return true;
        }
        if (m_state == State::EntryValue && m_key == EntryKey::Refs) {
            m_state = State::RefLists;
            return true;
        }
        if (m_state == State::RefLists) {
            m_entry.refs.emplace_back();
            m_state = State::RefItems;
            return true;
        }
        return false;
    }

    bool end_array()
    {
        if (m_skip_depth > 0)
            return leave_skipped();
        if (m_state == State::EntryItems) {
            m_state = State::FileKeys;
            return true;
        }
        if (m_state == State::RefItems) {
            m_state = State::RefLists;
            return true;
        }
        if (m_state == State::RefLists) {
            m_state = State::EntryValue;
            return entry_value_done();
        }
        return false;
    }

    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class State { Start, FileKeys, FileValue, EntryItems, EntryKeys, EntryValue, RefLists, RefItems, Done };
    enum class FileKey { Version, Root, Entries };
    enum class EntryKey { Path, Len, ModifiedSecs, ModifiedNanos, Id, Name, Protocol, Method, Refs };

    static constexpr std::array<std::string_view, 3> FILE_KEYS = { "version", "root", "entries" };
    static constexpr std::array<std::string_view, 9> ENTRY_KEYS = {
        "path", "len", "modified_secs", "modified_nanos", "id", "name", "protocol", "method", "refs",
    };
    static constexpr uint32_t ALL_FILE_KEYS = (1u << FILE_KEYS.size()) - 1;
    static constexpr uint32_t ALL_ENTRY_KEYS = (1u << ENTRY_KEYS.size()) - 1;

    bool file_key(const std::string& name)
    {
        for (size_t i = 0; i < FILE_KEYS.size(); ++i) {
            if (name != FILE_KEYS[i])
                continue;
            if (m_file_seen & (1u << i))
                return false; // a key given twice
            m_file_seen |= 1u << i;
            m_file_key = static_cast<FileKey>(i);
            m_state = State::FileValue;
            return true;
        }
        m_skip_scalar = true;
        return true;
    }

    bool entry_key(const std::string& name)
    {
        for (size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
            if (name != ENTRY_KEYS[i])
                continue;
            if (m_entry_seen & (1u << i))
                return false;
            m_entry_seen |= 1u << i;
            m_key = static_cast<EntryKey>(i);
            m_state = State::EntryValue;
            return true;
        }
        m_skip_scalar = true;
        return true;
    }

    bool entry_value_done()
    {
        m_state = State::EntryKeys;
        return true;
    }

    // A scalar is either the whole value of an unknown key, or part of a
    // skipped collection; anything else is the wrong kind of value.
    bool skipped_scalar()
    {
        if (m_skip_depth > 0)
            return true;
        if (m_skip_scalar) {
            m_skip_scalar = false;
            return true;
        }
        return false;
    }

    bool leave_skipped()
    {
        --m_skip_depth;
        return true;
    }

    State m_state = State::Start;
    FileKey m_file_key = FileKey::Version;
    EntryKey m_key = EntryKey::Path;
    uint32_t m_file_seen = 0;
    uint32_t m_entry_seen = 0;
    Entry m_entry;
    bool m_skip_scalar = false; // the next value belongs to an unknown key
    size_t m_skip_depth = 0;    // nesting inside a skipped value
};

}

namespace {

// Reads the one form `render_cache_file` writes — the keys in its order, no
// white space, integers without sign or exponent where it writes none —
// straight into the record, without the general parser's events. It gives up
// (none) on anything else, in-range or not, and the general reader then
// decides: what it accepts is always what the general reader would make of
// the same text.
class CanonicalReader {
public:
    explicit CanonicalReader(std::string_view text)
        : m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    std::optional<CacheFile> read()
    {
        CacheFile file;
        if (!head(file))
            return std::nullopt;
        if (!next_is(']') && !entry_list(file.entries))
            return std::nullopt;
        if (!literal("]}") || m_at != m_end)
            return std::nullopt;
        return file;
    }

    // `version`, `root` and the opening of `entries`; false when the text
    // does not begin that way.
    bool head(CacheFile& file)
    {
        uint64_t version = 0;
        if (!literal("{\"version\":") || !unsigned_number(version) || version > std::numeric_limits<uint32_t>::max())
            return false;
        file.version = static_cast<uint32_t>(version);
        return literal(",\"root\":") && string(file.root) && literal(",\"entries\":[");
    }

    size_t offset(std::string_view text) const { return static_cast<size_t>(m_at - text.data()); }

    // One or more entries separated by commas, and nothing after them.
    bool entries_to_end(std::vector<Entry>& out) { return entry_list(out) && m_at == m_end; }

private:
    // One or more entries separated by commas. Room is made first for as many
    // entries as the rest of the text could hold, so that growing the list
    // never moves the entries read so far; pages never touched cost nothing.
    bool entry_list(std::vector<Entry>& out)
    {
        out.reserve(out.size() + static_cast<size_t>(m_end - m_at) / MIN_ENTRY_BYTES + 1);
        do {
            if (!entry(out.emplace_back()))
                return false;
        } while (skip(','));
        return true;
    }

    // The text of an entry whose texts are all empty and numbers one digit.
    static constexpr size_t MIN_ENTRY_BYTES = std::string_view(
        R"({"path":"","len":0,"modified_secs":0,"modified_nanos":0,"id":"","name":"","protocol":"","method":"","refs":[]},)")
                                                  .size();

    bool entry(Entry& out)
    {
        uint64_t nanos = 0;
        if (!literal("{\"path\":") || !string(out.path) || !literal(",\"len\":") || !unsigned_number(out.len)
            || !literal(",\"modified_secs\":") || !signed_number(out.modified_secs)
            || !literal(",\"modified_nanos\":") || !unsigned_number(nanos) || nanos > std::numeric_limits<uint32_t>::max()
            || !literal(",\"id\":") || !string(out.id) || !literal(",\"name\":") || !string(out.name)
            || !literal(",\"protocol\":") || !string(out.protocol) || !literal(",\"method\":") || !string(out.method)
            || !literal(",\"refs\":["))
            return false;
        out.modified_nanos = static_cast<uint32_t>(nanos);
        if (!next_is(']')) {
            do {
                if (!string_list(out.refs.emplace_back()))
                    return false;
            } while (skip(','));
        }
        return literal("]}");
    }

    bool string_list(std::vector<std::string>& out)
    {
        if (!skip('['))
            return false;
        if (skip(']'))
            return true;
        do {
            if (!string(out.emplace_back()))
                return false;
        } while (skip(','));
        return skip(']');
    }

    bool next_is(char c) const { return m_at != m_end && *m_at == c; }

    bool skip(char c)
    {
        if (!next_is(c))
            return false;
        ++m_at;
        return true;
    }

    bool literal(std::string_view expected)
    {
        if (static_cast<size_t>(m_end - m_at) < expected.size() || std::string_view(m_at, expected.size()) != expected)
            return false;
        m_at += expected.size();
        return true;
    }

    // RFC 8259 §6: no leading zero, and a fraction or exponent makes the number
    // one this reader leaves to the general one.
    bool unsigned_number(uint64_t& out)
    {
        constexpr uint64_t MAX_BEFORE_LAST_DIGIT = std::numeric_limits<uint64_t>::max() / 10;
        constexpr uint64_t MAX_LAST_DIGIT = std::numeric_limits<uint64_t>::max() % 10;
        const char* start = m_at;
        uint64_t value = 0;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9') {
            auto digit = static_cast<uint64_t>(*m_at - '0');
            if (value > MAX_BEFORE_LAST_DIGIT || (value == MAX_BEFORE_LAST_DIGIT && digit > MAX_LAST_DIGIT))
                return false;
            value = value * 10 + digit;
            ++m_at;
        }
        size_t digits = static_cast<size_t>(m_at - start);
        if (digits == 0 || (digits > 1 && *start == '0'))
            return false;
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E'))
            return false;
        out = value;
        return true;
    }

    bool signed_number(int64_t& out)
    {
        bool negative = skip('-');
        uint64_t magnitude = 0;
        if (!unsigned_number(magnitude))
            return false;
        constexpr auto MAX = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (magnitude > MAX + (negative ? 1 : 0))
            return false;
        out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    // True when a byte of the text is below U+0020, eight bytes at a time
    // (the "has a byte less than n" test of the bit-twiddling collections).
    static bool has_control_byte(std::string_view text)
    {
        constexpr uint64_t ONES = 0x0101010101010101;
        constexpr uint64_t HIGHS = 0x8080808080808080;
        size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            uint64_t word = 0;
            std::memcpy(&word, text.data() + at, 8);
            if (((word - ONES * 0x20) & ~word & HIGHS) != 0)
                return true;
        }
        for (; at < text.size(); ++at)
            if (static_cast<unsigned char>(text[at]) < 0x20)
                return true;
        return false;
    }

    // A string of valid UTF-8 whose escapes are the ones the writer uses
    // (\uXXXX only below U+0020); any other escape is left to the general
    // reader. Most strings hold no escape: the first quotation mark closes
    // them.
    bool string(std::string& out)
    {
        if (!skip('"'))
            return false;
        const char* start = m_at;
        // Most strings are plain ASCII up to their closing quotation mark,
        // found in one pass.
        size_t plain = json_string::plain_ascii_prefix(std::string_view(start, static_cast<size_t>(m_end - start)));
        if (start + plain != m_end && start[plain] == '"') {
            out.assign(start, plain);
            m_at = start + plain + 1;
            return true;
        }
        const auto* quote = static_cast<const char*>(std::memchr(start, '"', static_cast<size_t>(m_end - start)));
        if (!quote)
            return false;
        std::string_view raw(start, static_cast<size_t>(quote - start));
        if (raw.find('\\') != std::string_view::npos)
            return escaped_string(out);
        if (has_control_byte(raw) || !utf8::is_valid(raw))
            return false;
        m_at = quote + 1;
        out.assign(raw);
        return true;
    }

    // The string that starts at m_at and holds an escape.
    bool escaped_string(std::string& out)
    {
        const char* start = m_at;
        const char* close = start;
        while (close != m_end && *close != '"') {
            auto byte = static_cast<unsigned char>(*close);
            if (byte < 0x20)
                return false;
            if (byte == '\\' && ++close == m_end)
                return false;
            ++close;
        }
        if (close == m_end)
            return false;
        std::string_view raw(start, static_cast<size_t>(close - start));
        if (!utf8::is_valid(raw))
            return false;
        m_at = close + 1;
        return unescape(raw, out);
    }

    static bool unescape(std::string_view raw, std::string& out)
    {
        out.clear();
        out.reserve(raw.size());
        for (size_t at = 0; at < raw.size(); ++at) {
            if (raw[at] != '\\') {
                out += raw[at];
                continue;
            }
            char kind = raw[++at];
            switch (kind) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (raw.size() - at < 5 || raw[at + 1] != '0' || raw[at + 2] != '0')
                    return false;
                int high = ascii::hex_digit_value(raw[at + 3]);
                int low = ascii::hex_digit_value(raw[at + 4]);
                if (high < 0 || high > 1 || low < 0)
                    return false;
                out += static_cast<char>(high * 16 + low);
                at += 4;
                break;
            }
            default: return false;
            }
        }
        return true;
    }

    const char* m_at;
    const char* m_end;
};

}

std::optional<CacheFile> parse_canonical_cache_file(std::string_view text)
{
    try {
        return CanonicalReader(text).read();
    } catch (const std::exception&) {
        return std::nullopt; // out of memory: the general reader fails the same way
    }
}

// Where one entry ends and the next begins. Inside a string every quotation
// mark is escaped, so this never occurs within one: in text that the quick
// reader accepts it is always an entry boundary, with the first entry's
// closing brace at its start.
static constexpr std::string_view ENTRY_BOUNDARY = R"(},{"path":")";
static constexpr std::string_view ENTRIES_END = "]}";

std::optional<CanonicalPieces> cut_canonical_cache_file(std::string_view text, size_t piece_bytes)
{
    CanonicalPieces out;
    size_t entries_start = 0;
    try {
        CanonicalReader reader(text);
        CacheFile head;
        if (!reader.head(head))
            return std::nullopt;
        out.version = head.version;
        out.root = std::move(head.root);
        entries_start = reader.offset(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (text.size() < entries_start + ENTRIES_END.size() || !text.ends_with(ENTRIES_END))
        return std::nullopt;
    std::string_view entries = text.substr(entries_start, text.size() - entries_start - ENTRIES_END.size());
    piece_bytes = std::max<size_t>(piece_bytes, 1);
    while (!entries.empty()) {
        size_t boundary = entries.size() <= piece_bytes ? std::string_view::npos : entries.find(ENTRY_BOUNDARY, piece_bytes);
        if (boundary == std::string_view::npos) {
            out.pieces.push_back(entries);
            break;
        }
        out.pieces.push_back(entries.substr(0, boundary + 1));
        entries.remove_prefix(boundary + 2);
    }
    return out;
}

std::optional<std::vector<Entry>> parse_canonical_entries(std::string_view piece)
{
    std::vector<Entry> entries;
    try {
        if (!CanonicalReader(piece).entries_to_end(entries))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return entries;
}

std::optional<CacheFile> parse_cache_file(std::string_view text)
{
    if (auto canonical = parse_canonical_cache_file(text))
        return canonical;
    CacheFileEvents events;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &events, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed || !events.complete())
        return std::nullopt;
    return std::move(events.file);
}

}
