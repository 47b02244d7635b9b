/*
 * Writes protobuf messages, whose types are known only through their descriptors, as indented
 * JSON. message_to_json starts a Writer at the top message; Writer::message sends well-known types
 * to well_known and others to fields, and nested values come back through value, so nesting is
 * plain recursion with `depth` as the indentation level. The text grows in one string, `out`. A
 * method that returns false has left the reason in `error`, and its callers return at once with
 * `out` half written, so message_to_json then hands back only the error. request_template runs the
 * same path over a type's default instance.
 */
#include "live/grpc/message_json.h"

#include "live/grpc/well_known_internal.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

// The mapping's special names for non-finite numbers.
static std::string non_finite(double value)
{
    // NaN is tested first, since it compares false with everything and would otherwise come out as
    // "Infinity".
    if (std::isnan(value))
        return "\"NaN\"";
    return value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
}

// The shortest text that reads back as the same value, laid out the way a
// JSON writer using Ryu does: plain decimals for moderate exponents (always
// with a fraction, so 0 is "0.0"), scientific form beyond `max_digits`.
static std::string layout_number(std::string_view scientific, int max_digits)
{
    bool negative = !scientific.empty() && scientific.front() == '-';
    if (negative)
        scientific.remove_prefix(1);
    auto e = scientific.find('e');
    std::string mantissa(scientific.substr(0, e));
    int exponent = 0;
    // std::from_chars accepts a minus sign but no plus, so the "+" of "1.5e+03" has to be stepped
    // over.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(),
        exponent);
    // With the point removed, 1.234e+01 leaves the digits "1234" and a `point` of 2: two digits
    // stand before the decimal point.
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    int length = static_cast<int>(digits.size());
    int point = exponent + 1; // digits before the decimal point
    std::string out = negative ? "-" : "";
    // A whole number: 1.5e+03 has digits "15" and point 4, so two zeros and ".0" are added, giving
    // "1500.0".
    if (point >= length && point <= max_digits) {
        out += digits + std::string(static_cast<size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= max_digits) {
        // The point falls inside the digits: "1234" with point 2 gives "12.34".
        out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Small fractions keep up to four zeros after the point: 1.2e-04 has point -3 and gives
        // "0.00012", while 1e-06 has point -5 and takes the next branch.
        out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else {
        // One digit goes before the point, so the written exponent is point - 1, the one read at
        // the start: for a double, 1e+16 has point 17 and comes out as "1e16".
        out += digits.substr(0, 1);
        if (length > 1)
            out += "." + digits.substr(1);
        out += "e" + std::to_string(point - 1);
    }
    return out;
}

// Without a precision, to_chars gives the shortest digits that read back as the same double. The
// limit of 16 lets 1e15 be written out as "1000000000000000.0", while 1e16 turns scientific.
static std::string format_double(double value)
{
    if (!std::isfinite(value))
        return non_finite(value);
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    return layout_number(std::string_view(buffer, static_cast<size_t>(end - buffer)), 16);
}

// Works on the float itself: widened to double first, 0.1f would print as 0.10000000149011612.
// With 13 as the limit, 1e12 stays plain and 1e13 turns scientific.
static std::string format_float(float value)
{
    if (!std::isfinite(value))
        return non_finite(value);
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    return layout_number(std::string_view(buffer, static_cast<size_t>(end - buffer)), 13);
}

// Escapes quotes, backslashes and control characters below 0x20 and copies every other byte as it
// is, so multi-byte UTF-8 stays unescaped. It does not check the encoding; Writer::string does
// that before calling.
static void append_quoted(std::string& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Plain char may be signed; bytes of 0x80 and up would then compare below 0x20 and be
        // escaped.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (byte < 0x20) {
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
            continue;
        }
        out += c;
    }
    out += '"';
}

namespace {

// Holds the output and error of one conversion. Use a new Writer for each message tree, since
// neither string is cleared between calls.
class Writer {
public:
    std::string out;
    std::string error;

    // Nested messages pass through here again, so a Timestamp inside an ordinary message gets its
    // special form too. `depth` is the level of the line the value starts on.
    bool message(const pb::Message& message, int depth)
    {
        if (auto special = well_known_kind(*message.GetDescriptor()); special != WellKnown::None)
            return well_known(message, special, depth);
        return fields(message, depth, nullptr);
    }

private:
    enum class WellKnown { None, Timestamp, Duration, FieldMask, Struct, Value, ListValue, Wrapper, Any };

    static WellKnown well_known_kind(const pb::Descriptor& type)
    {
        // The defining file is tested before the name: a type declared outside google/protobuf/ is
        // written field by field, whatever it is called. rfind with position 0 is a prefix test.
        if (type.file()->name().rfind("google/protobuf/", 0) != 0)
            return WellKnown::None;
        const std::string& name = type.full_name();
        if (name == "google.protobuf.Timestamp")
            return WellKnown::Timestamp;
        if (name == "google.protobuf.Duration")
            return WellKnown::Duration;
        if (name == "google.protobuf.FieldMask")
            return WellKnown::FieldMask;
        if (name == "google.protobuf.Struct")
            return WellKnown::Struct;
        if (name == "google.protobuf.Value")
            return WellKnown::Value;
        if (name == "google.protobuf.ListValue")
            return WellKnown::ListValue;
        if (name == "google.protobuf.Any")
            return WellKnown::Any;
        // The nine wrappers share one kind because each is written as its bare `value` field.
        static constexpr std::string_view WRAPPERS[] = { "DoubleValue", "FloatValue", "Int64Value", "UInt64Value",
            "Int32Value", "UInt32Value", "BoolValue", "StringValue", "BytesValue" };
        for (auto wrapper : WRAPPERS)
            if (name == "google.protobuf." + std::string(wrapper))
                return WellKnown::Wrapper;
        return WellKnown::None;
    }

    bool fail(std::string text)
    {
        error = std::move(text);
        return false;
    }

    void newline(int depth)
    {
        out += '\n';
        out.append(static_cast<size_t>(depth) * 2, ' ');
    }

    // The fields of `message` that the mapping writes, by ascending number.
    static std::vector<const pb::FieldDescriptor*> written_fields(const pb::Message& message)
    {
        const auto* type = message.GetDescriptor();
        const auto* reflection = message.GetReflection();
        std::vector<const pb::FieldDescriptor*> fields;
        for (int i = 0; i < type->field_count(); ++i) {
            const auto* field = type->field(i);
            // Unset fields that track presence, such as submessages and oneof members, are left
            // out. Fields without presence are written even at their default, and repeated fields
            // and maps even when empty, as "[]" or "{}".
            if (!field->is_repeated() && field->has_presence() && !reflection->HasField(message, field))
                continue;
            fields.push_back(field);
        }
        std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
        return fields;
    }

    // An object of the message's fields; `type_url` adds Any's "@type" first.
    bool fields(const pb::Message& message, int depth, const std::string* type_url)
    {
        auto fields = written_fields(message);
        // An Any still needs its "@type" line, so only a message written without one collapses to
        // "{}".
        if (fields.empty() && !type_url) {
            out += "{}";
            return true;
        }
        out += '{';
        bool first = true;
        if (type_url) {
            newline(depth + 1);
            out += "\"@type\": ";
            append_quoted(out, *type_url);
            first = false;
        }
        for (const auto* field : fields) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            append_quoted(out, field->json_name());
            out += ": ";
            if (!field_value(message, *field, depth + 1))
                return false;
        }
        newline(depth);
        out += '}';
        return true;
    }

    bool field_value(const pb::Message& message, const pb::FieldDescriptor& field, int depth)
    {
        // Maps are tested first because a map field is also a repeated field of entry messages and
        // would otherwise come out as a list.
        if (field.is_map())
            return map(message, field, depth);
        if (field.is_repeated())
            return list(message, field, depth);
        return value(message, field, -1, depth);
    }

    bool list(const pb::Message& message, const pb::FieldDescriptor& field, int depth)
    {
        int count = message.GetReflection()->FieldSize(message, &field);
        if (count == 0) {
            out += "[]";
            return true;
        }
        out += '[';
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            newline(depth + 1);
            if (!value(message, field, i, depth + 1))
                return false;
        }
        newline(depth);
        out += ']';
        return true;
    }

    // A map key as the JSON object key the mapping makes of it.
    static std::string map_key(const pb::Message& entry, const pb::FieldDescriptor& key)
    {
        const auto* reflection = entry.GetReflection();
        switch (key.cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            return std::to_string(reflection->GetInt32(entry, &key));
        case pb::FieldDescriptor::CPPTYPE_INT64:
            return std::to_string(reflection->GetInt64(entry, &key));
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            return std::to_string(reflection->GetUInt32(entry, &key));
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            return std::to_string(reflection->GetUInt64(entry, &key));
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            return reflection->GetBool(entry, &key) ? "true" : "false";
        case pb::FieldDescriptor::CPPTYPE_STRING:
            return reflection->GetString(entry, &key);
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
        case pb::FieldDescriptor::CPPTYPE_ENUM:
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            break; // not allowed as map keys by the language
        }
        return "";
    }

    // Map entries come out of the library in no fixed order; sorting them by
    // key makes the same message always give the same text.
    bool map(const pb::Message& message, const pb::FieldDescriptor& field, int depth)
    {
        const auto* reflection = message.GetReflection();
        int count = reflection->FieldSize(message, &field);
        if (count == 0) {
            out += "{}";
            return true;
        }
        std::vector<std::pair<std::string, const pb::Message*>> entries;
        for (int i = 0; i < count; ++i) {
            const auto& entry = reflection->GetRepeatedMessage(message, &field, i);
            entries.emplace_back(map_key(entry, *field.message_type()->map_key()), &entry);
        }
        // Keys are compared as text, so the integer keys 2 and 10 come out as "10", then "2".
        std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
        out += '{';
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(depth + 1);
            // Goes through `string` so that a key gets the same UTF-8 check and escaping as a
            // string value.
            if (!string(entries[i].first))
                return false;
            out += ": ";
            if (!value(*entries[i].second, *field.message_type()->map_value(), -1, depth + 1))
                return false;
        }
        newline(depth);
        out += '}';
        return true;
    }

    bool string(std::string_view text)
    {
        if (!utf8::is_valid(text))
            return fail("a string is not valid UTF-8");
        append_quoted(out, text);
        return true;
    }

    // One value of `field`: the singular value when `index` is -1, else the
    // element at `index`.
    bool value(const pb::Message& message, const pb::FieldDescriptor& field, int index, int depth)
    {
        const auto* reflection = message.GetReflection();
        bool one = index < 0;
        switch (field.cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            out += std::to_string(one ? reflection->GetInt32(message, &field)
                                      : reflection->GetRepeatedInt32(message, &field, index));
            return true;
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            out += std::to_string(one ? reflection->GetUInt32(message, &field)
                                      : reflection->GetRepeatedUInt32(message, &field, index));
            return true;
        case pb::FieldDescriptor::CPPTYPE_INT64:
            // 64-bit integers are quoted: a JSON reader that keeps numbers as doubles would lose
            // digits above 2^53.
            out += '"'
                + std::to_string(one ? reflection->GetInt64(message, &field)
                                     : reflection->GetRepeatedInt64(message, &field, index))
                + '"';
            return true;
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            out += '"'
                + std::to_string(one ? reflection->GetUInt64(message, &field)
                                     : reflection->GetRepeatedUInt64(message, &field, index))
                + '"';
            return true;
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            out += format_double(one ? reflection->GetDouble(message, &field)
                                     : reflection->GetRepeatedDouble(message, &field, index));
            return true;
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            out += format_float(one ? reflection->GetFloat(message, &field)
                                    : reflection->GetRepeatedFloat(message, &field, index));
            return true;
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            out += (one ? reflection->GetBool(message, &field) : reflection->GetRepeatedBool(message, &field, index))
                ? "true"
                : "false";
            return true;
        case pb::FieldDescriptor::CPPTYPE_ENUM:
            enumeration(*field.enum_type(),
                one ? reflection->GetEnumValue(message, &field)
                    : reflection->GetRepeatedEnumValue(message, &field, index));
            return true;
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            // The library may build the string in `scratch` and return a reference to it, so
            // `scratch` must live as long as `text`.
            std::string scratch;
            const std::string& text = one ? reflection->GetStringReference(message, &field, &scratch)
                                          : reflection->GetRepeatedStringReference(message, &field, index, &scratch);
            // Strings and bytes share one C++ type; only the declared type tells them apart. Bytes
            // may hold anything, so they are encoded as base64 rather than checked as UTF-8.
            if (field.type() == pb::FieldDescriptor::TYPE_BYTES) {
                append_quoted(out, base64::encode(text));
                return true;
            }
            return string(text);
        }
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            return this->message(
                one ? reflection->GetMessage(message, &field) : reflection->GetRepeatedMessage(message, &field, index),
                depth);
        }
        std::unreachable();
    }

    void enumeration(const pb::EnumDescriptor& type, int number)
    {
        // NullValue is JSON's null; by the general rule below it would come out as its quoted
        // name.
        if (type.full_name() == "google.protobuf.NullValue") {
            out += "null";
            return;
        }
        // An open enumeration may carry a number that has no name.
        if (const auto* value = type.FindValueByNumber(number)) {
            append_quoted(out, value->name());
            return;
        }
        out += std::to_string(number);
    }

    // The fields are looked up by name and used unchecked, so `kind` must be what well_known_kind
    // gave for this message's type.
    bool well_known(const pb::Message& message, WellKnown kind, int depth)
    {
        const auto* type = message.GetDescriptor();
        const auto* reflection = message.GetReflection();
        switch (kind) {
        case WellKnown::None:
            break;
        case WellKnown::Timestamp:
        case WellKnown::Duration: {
            int64_t seconds = reflection->GetInt64(message, type->FindFieldByName("seconds"));
            int32_t nanos = reflection->GetInt32(message, type->FindFieldByName("nanos"));
            auto text = kind == WellKnown::Timestamp ? well_known::format_timestamp(seconds, nanos)
                                                     : well_known::format_duration(seconds, nanos);
            if (!text)
                return fail(type->full_name() + " out of range: " + std::to_string(seconds) + "s "
                    + std::to_string(nanos) + "ns");
            append_quoted(out, *text);
            return true;
        }
        case WellKnown::FieldMask: {
            const auto* paths = type->FindFieldByName("paths");
            std::string joined;
            for (int i = 0; i < reflection->FieldSize(message, paths); ++i) {
                if (i > 0)
                    joined += ',';
                joined += well_known::snake_to_camel(reflection->GetRepeatedString(message, paths, i));
            }
            return string(joined);
        }
        case WellKnown::Struct:
            // A Struct's only content is its map, so it is written as that map without a "fields"
            // level.
            return map(message, *type->FindFieldByName("fields"), depth);
        case WellKnown::ListValue:
            return list(message, *type->FindFieldByName("values"), depth);
        case WellKnown::Value: {
            // An unset oneof has no active field and is written as null, just like an explicit
            // null_value.
            const auto* kind_field = reflection->GetOneofFieldDescriptor(message, type->oneof_decl(0));
            if (!kind_field || kind_field->name() == "null_value") {
                out += "null";
                return true;
            }
            if (kind_field->name() == "number_value") {
                // format_double would write NaN or infinity as a quoted string, which would read
                // back as a string Value, not a number.
                double number = reflection->GetDouble(message, kind_field);
                if (!std::isfinite(number))
                    return fail("google.protobuf.Value cannot hold a non-finite number");
            }
            // The active member decides the form: struct_value and list_value are messages and
            // return through `message` to their own case here.
            return value(message, *kind_field, -1, depth);
        }
        case WellKnown::Wrapper:
            return value(message, *type->FindFieldByName("value"), -1, depth);
        case WellKnown::Any:
            return any(message, depth);
        }
        std::unreachable();
    }

    bool any(const pb::Message& message, int depth)
    {
        const auto* type = message.GetDescriptor();
        const auto* reflection = message.GetReflection();
        std::string url = reflection->GetString(message, type->FindFieldByName("type_url"));
        std::string bytes = reflection->GetString(message, type->FindFieldByName("value"));
        // An Any with nothing set names no type to look up, so it is written as an empty object.
        if (url.empty() && bytes.empty()) {
            out += "{}";
            return true;
        }
        // The type name follows the last slash: "host/pkg.Item" gives "pkg.Item". Without a slash
        // the whole URL is the name.
        std::string name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
        // The search covers the pool that holds the Any's own descriptor, so the packed type must
        // be part of the same schema.
        const auto* packed_type = type->file()->pool()->FindMessageTypeByName(name);
        if (!packed_type)
            return fail("the schema has no type for the Any type URL " + url);
        // The factory owns the prototype behind `packed` and must outlive it; declared first, it
        // is destroyed last.
        pb::DynamicMessageFactory factory(type->file()->pool());
        std::unique_ptr<pb::Message> packed(factory.GetPrototype(packed_type)->New());
        if (!packed->ParseFromString(bytes))
            return fail("the value of an Any is not a valid " + name);
        // An ordinary message puts its fields beside "@type". A well-known one may be a string or
        // a number rather than an object, so it goes under a "value" key instead.
        if (well_known_kind(*packed_type) == WellKnown::None)
            return fields(*packed, depth, &url);
        out += '{';
        newline(depth + 1);
        out += "\"@type\": ";
        append_quoted(out, url);
        out += ',';
        newline(depth + 1);
        out += "\"value\": ";
        if (!this->message(*packed, depth + 1))
            return false;
        newline(depth);
        out += '}';
        return true;
    }
};

}

std::expected<std::string, std::string> message_to_json(const pb::Message& message)
{
    Writer writer;
    if (!writer.message(message, 0))
        return std::unexpected(std::move(writer.error));
    return std::move(writer.out);
}

// The default instance shows fields without presence at their defaults. Submessages are unset in
// it and stay out, so a type that contains itself does not recurse.
std::string request_template(const pb::Descriptor& type, pb::DynamicMessageFactory& factory)
{
    const auto* prototype = factory.GetPrototype(&type);
    if (!prototype)
        return "{}";
    auto text = message_to_json(*prototype);
    // A template is only a starting text, so a failed conversion yields an empty object instead of
    // an error.
    if (!text)
        return "{}";
    return std::move(*text);
}

}
