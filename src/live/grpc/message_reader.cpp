/*
 * Turns the user's JSON text into a protobuf message whose type is known only at run time.
 * parse_message trims and parses the text into a tree of codec::Node, then hands the root to
 * Reader, which walks tree and descriptors together and stores values through reflection.
 * Reader::message picks the JSON form for the type, and set() calls it again for nested messages,
 * so the two recurse into each other until the tree is used up. The first error stops the walk and
 * comes back with its place in the text, which shift_past moves to match the untrimmed input.
 */
#include "live/grpc/message_reader.h"

#include "codec/json_reader.h"
#include "codec/read_error.h"
#include "live/grpc/well_known_internal.h"
#include "util/base64.h"
#include "util/white_space.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace quoll::live_grpc {

namespace pb = google::protobuf;
using codec::Node;
using codec::ReadError;

namespace {

using Result = std::optional<ReadError>; // nothing on success

// Keeps no state between calls beyond the factory, so the recursion passes everything else as
// arguments. Methods return at the first error and leave the target partly filled; the caller has
// to discard it then, as parse_message does.
class Reader {
public:
    explicit Reader(pb::DynamicMessageFactory& factory)
        : m_factory(factory)
    {
    }

    // Entry point for the root and for each nested message. The special forms need not be objects:
    // a Timestamp is read from a string, a ListValue from an array and a wrapper from a bare
    // value, so the type has to be checked before object() insists on a mapping.
    Result message(const Node& node, pb::Message& message)
    {
        const auto& name = message.GetDescriptor()->full_name();
        // Both the defining file and the full name must match, so a type declared in some other
        // file is read as a plain object whatever it is called.
        if (message.GetDescriptor()->file()->name().rfind("google/protobuf/", 0) == 0) {
            if (name == "google.protobuf.Timestamp" || name == "google.protobuf.Duration")
                return time(node, message, name == "google.protobuf.Timestamp");
            if (name == "google.protobuf.FieldMask")
                return field_mask(node, message);
            if (name == "google.protobuf.Struct")
                return map(node, message, *message.GetDescriptor()->FindFieldByName("fields"));
            if (name == "google.protobuf.ListValue")
                return list(node, message, *message.GetDescriptor()->FindFieldByName("values"));
            if (name == "google.protobuf.Value")
                return value_message(node, message);
            if (name == "google.protobuf.Any")
                return any(node, message);
            // A wrapper is written as its bare value: for Int32Value the JSON 5 goes straight into
            // the field `value`, with the same range checks as an ordinary int32 field.
            if (is_wrapper(name))
                return singular(node, message, *message.GetDescriptor()->FindFieldByName("value"));
        }
        // Types from google/protobuf/ without a form of their own, such as Empty, end up here too.
        return object(node, message, nullptr);
    }

private:
    // Borrowed, so it must outlive the Reader. It is passed to reflection whenever a child message
    // is created and also builds the payload of an Any, which keeps all parts of the tree on one
    // factory.
    pb::DynamicMessageFactory& m_factory;

    static bool is_wrapper(const std::string& name)
    {
        static constexpr std::string_view WRAPPERS[] = { "DoubleValue", "FloatValue", "Int64Value", "UInt64Value",
            "Int32Value", "UInt32Value", "BoolValue", "StringValue", "BytesValue" };
        for (auto wrapper : WRAPPERS)
            if (name == "google.protobuf." + std::string(wrapper))
                return true;
        return false;
    }

    // Accepts the JSON name and the name from the schema, so `userId` and `user_id` can both lead
    // to the same descriptor. Returns null when neither matches.
    static const pb::FieldDescriptor* find_field(const pb::Descriptor& type, const std::string& key)
    {
        for (int i = 0; i < type.field_count(); ++i)
            if (type.field(i)->json_name() == key || type.field(i)->name() == key)
                return type.field(i);
        return nullptr;
    }

    static ReadError unknown_field(const pb::Descriptor& type, const Node& key)
    {
        std::vector<std::string_view> names;
        for (int i = 0; i < type.field_count(); ++i)
            names.push_back(type.field(i)->json_name());
        return codec::rejected_text("unknown field `" + key.text + "`, expected "
                + codec::list_expected_names(names.data(), names.size()),
            key);
    }

    // An object of the message's fields; `skip` is a key handled by the caller (Any's "@type").
    Result object(const Node& node, pb::Message& message, const char* skip)
    {
        if (node.kind != Node::Kind::Mapping)
            return codec::invalid_type(node, "struct " + message.GetDescriptor()->name());
        const auto& type = *message.GetDescriptor();
        std::set<const pb::FieldDescriptor*> seen;
        std::set<const pb::OneofDescriptor*> oneofs;
        for (const auto& entry : node.entries) {
            if (skip && entry.key.text == skip)
                continue;
            const auto* field = find_field(type, entry.key.text);
            if (!field)
                return unknown_field(type, entry.key);
            // Duplicates are tracked by descriptor and not by key text, so `userId` followed by
            // `user_id` is caught as well. The check comes before the null test, which means a
            // field given first as null and then with a value is still a duplicate.
            if (!seen.insert(field).second)
                return codec::duplicate_field(field->json_name(), entry.key);
            // null stands for the default, except where it is a value of its own.
            if (entry.value.kind == Node::Kind::Null && !holds_null(*field))
                continue;
            // Reached only by members that set something, so {"a": null, "b": 1} is accepted when
            // a and b share a oneof. The real oneof is asked for because a proto3 `optional` field
            // sits in a synthetic one that has no meaning for the user.
            if (const auto* oneof = field->real_containing_oneof(); oneof && !oneofs.insert(oneof).second)
                return codec::rejected_text("more than one field of oneof `" + oneof->name() + "` is set", entry.key);
            if (auto error = field_value(entry.value, message, *field))
                return error;
        }
        return std::nullopt;
    }

    // Tells object() whether null must be stored instead of skipped. That holds for a single
    // Value, where it becomes null_value, and for the NullValue enumeration. A repeated or map
    // field answers false, so null there leaves the field empty.
    static bool holds_null(const pb::FieldDescriptor& field)
    {
        if (field.is_repeated())
            return false;
        if (field.cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE)
            return field.message_type()->full_name() == "google.protobuf.Value";
        if (field.cpp_type() == pb::FieldDescriptor::CPPTYPE_ENUM)
            return field.enum_type()->full_name() == "google.protobuf.NullValue";
        return false;
    }

    // The map test has to come first: protobuf represents a map as a repeated field of entry
    // messages, so is_repeated() is true for it as well and list() would demand an array.
    Result field_value(const Node& node, pb::Message& message, const pb::FieldDescriptor& field)
    {
        if (field.is_map())
            return map(node, message, field);
        if (field.is_repeated())
            return list(node, message, field);
        return singular(node, message, field);
    }

    // Appends to the field and does not clear it first. Serves ordinary repeated fields and the
    // `values` field of ListValue alike.
    Result list(const Node& node, pb::Message& message, const pb::FieldDescriptor& field)
    {
        if (node.kind != Node::Kind::Sequence)
            return codec::invalid_type(node, "a sequence");
        for (const auto& item : node.items) {
            // An element has no default to fall back on, so null is an error here, unlike for a
            // whole field. holds_null() says false for a repeated field, and it is
            // is_value_message() that lets [1, null] through for a list of Value.
            if (item.kind == Node::Kind::Null && !holds_null(field) && !is_value_message(field))
                return codec::invalid_type(item, expected_of(field));
            if (auto error = element(item, message, field))
                return error;
        }
        return std::nullopt;
    }

    static bool is_value_message(const pb::FieldDescriptor& field)
    {
        return field.cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE
            && field.message_type()->full_name() == "google.protobuf.Value";
    }

    // Serves real map fields and the `fields` map of Struct. Each JSON member becomes one entry
    // message, whose key and value are then filled like ordinary fields.
    Result map(const Node& node, pb::Message& message, const pb::FieldDescriptor& field)
    {
        if (node.kind != Node::Kind::Mapping)
            return codec::invalid_type(node, "a map");
        const auto* key_field = field.message_type()->map_key();
        const auto* value_field = field.message_type()->map_value();
        std::set<std::string> seen;
        for (const auto& entry : node.entries) {
            if (!seen.insert(entry.key.text).second)
                return codec::duplicate_field(entry.key.text, entry.key);
            auto* pair = message.GetReflection()->AddMessage(&message, &field, &m_factory);
            if (auto error = map_key(entry.key, *pair, *key_field))
                return error;
            // With map<string, int32>, {"a": null} fails with "i32" as the expected form. In a
            // Struct the value type is Value, so the same text stores a null.
            if (entry.value.kind == Node::Kind::Null && !holds_null(*value_field) && !is_value_message(*value_field))
                return codec::invalid_type(entry.value, expected_of(*value_field));
            if (auto error = singular(entry.value, *pair, *value_field))
                return error;
        }
        return std::nullopt;
    }

    // Map keys are JSON strings whatever their type.
    Result map_key(const Node& key, pb::Message& pair, const pb::FieldDescriptor& field)
    {
        // Handled apart from singular() because set() reads the node's kind, while a key is taken
        // by its text alone.
        if (field.cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) {
            pair.GetReflection()->SetString(&pair, &field, key.text);
            return std::nullopt;
        }
        // set() accepts only a Bool node, so the two allowed spellings are compared as text here.
        if (field.cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL) {
            if (key.text != "true" && key.text != "false")
                return codec::invalid_value("string " + quote(key.text), "a boolean", key);
            pair.GetReflection()->SetBool(&pair, &field, key.text == "true");
            return std::nullopt;
        }
        // The remaining key types are integers. A key that is not a number stays a string node,
        // and integer() then reports it with the expected type, so no separate check is needed.
        return singular(integer_from_text(key), pair, field);
    }

    static std::string quote(const std::string& text) { return "\"" + text + "\""; }

    // The integer node a quoted number stands for; a string node when it is none.
    static Node integer_from_text(const Node& text)
    {
        Node number = text;
        std::string_view digits = text.text;
        bool negative = !digits.empty() && digits.front() == '-';
        // from_chars does not take a sign for an unsigned type, so the minus is cut off first. A
        // second one, as in "--5", makes the conversion fail and the text stays a string.
        if (negative)
            digits.remove_prefix(1);
        uint64_t magnitude = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // The whole text has to be consumed: "12" becomes an integer, while "12a", an empty
        // string, a lone "-" and a number above the 64-bit unsigned range come back unchanged as
        // strings.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return text;
        number.kind = Node::Kind::Integer;
        // "-0" becomes plain zero, so it is also accepted for unsigned fields, which refuse a node
        // marked negative.
        number.negative = negative && magnitude != 0;
        number.magnitude = magnitude;
        return number;
    }

    // Used only for error texts; it plays no part in choosing a conversion. Bytes and string
    // fields share one C++ type, hence the extra look at the declared type.
    static std::string expected_of(const pb::FieldDescriptor& field)
    {
        switch (field.cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32:
            return "i32";
        case pb::FieldDescriptor::CPPTYPE_INT64:
            return "i64";
        case pb::FieldDescriptor::CPPTYPE_UINT32:
            return "u32";
        case pb::FieldDescriptor::CPPTYPE_UINT64:
            return "u64";
        case pb::FieldDescriptor::CPPTYPE_DOUBLE:
            return "f64";
        case pb::FieldDescriptor::CPPTYPE_FLOAT:
            return "f32";
        case pb::FieldDescriptor::CPPTYPE_BOOL:
            return "a boolean";
        case pb::FieldDescriptor::CPPTYPE_ENUM:
            return "enum " + field.enum_type()->name();
        case pb::FieldDescriptor::CPPTYPE_STRING:
            return field.type() == pb::FieldDescriptor::TYPE_BYTES ? "a base64 string" : "a string";
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
            return "struct " + field.message_type()->name();
        }
        std::unreachable();
    }

    // The integer a node holds, within [min, max]: a JSON integer, a float
    // without a fraction, or either written as a string.
    static Result integer(const Node& given, const pb::FieldDescriptor& field, int64_t min, uint64_t max,
        bool& negative, uint64_t& magnitude)
    {
        Node node = given.kind == Node::Kind::String ? integer_from_text(given) : given;
        // 2.0 passes as 2, while 2.5, NaN and the infinities keep their kind and fail below. The
        // limit is 2 to the power 64 and is exclusive, because converting that value or a larger
        // one to uint64_t is undefined.
        if (node.kind == Node::Kind::Float && std::isfinite(node.number) && std::trunc(node.number) == node.number
            && std::fabs(node.number) < 18446744073709551616.0) {
            node.kind = Node::Kind::Integer;
            node.negative = node.number < 0;
            node.magnitude = static_cast<uint64_t>(std::fabs(node.number));
        }
        if (node.kind != Node::Kind::Integer)
            return codec::invalid_type(given, expected_of(field));
        negative = node.negative;
        magnitude = node.magnitude;
        // Finds the size of min without negating it, which would overflow for the smallest int64.
        // For int32, min + 1 is -2147483647, negated 2147483647, plus one 2147483648, so
        // -2147483648 fits and -2147483649 does not. For unsigned types min is 0 and the sum wraps
        // round to 0, which turns away every negative number other than zero.
        bool fits = negative ? magnitude <= static_cast<uint64_t>(-(min + 1)) + 1 : magnitude <= max;
        if (!fits)
            return codec::invalid_value(codec::describe_unexpected(node), expected_of(field), given);
        return std::nullopt;
    }

    // Accepts integers, floats and strings. An integer above 2 to the power 53 is rounded to the
    // nearest double without an error.
    static Result floating(const Node& node, const pb::FieldDescriptor& field, double& out)
    {
        if (node.kind == Node::Kind::Integer) {
            out = node.negative ? -static_cast<double>(node.magnitude) : static_cast<double>(node.magnitude);
            return std::nullopt;
        }
        if (node.kind == Node::Kind::Float) {
            out = node.number;
            return std::nullopt;
        }
        if (node.kind == Node::Kind::String) {
            // JSON has no literals for these three values, so the mapping writes them as strings.
            if (node.text == "NaN")
                out = std::numeric_limits<double>::quiet_NaN();
            else if (node.text == "Infinity")
                out = std::numeric_limits<double>::infinity();
            else if (node.text == "-Infinity")
                out = -std::numeric_limits<double>::infinity();
            else {
                // As with integers, the text must be a number from start to end: "1.5" is read,
                // "1.5x" is refused, and so is "1e400", which is out of range for a double.
                auto [end, error] = std::from_chars(node.text.data(), node.text.data() + node.text.size(), out);
                if (node.text.empty() || error != std::errc() || end != node.text.data() + node.text.size())
                    return codec::invalid_value("string " + quote(node.text), expected_of(field), node);
            }
            return std::nullopt;
        }
        return codec::invalid_type(node, expected_of(field));
    }

    // Sets one value: the singular field, or a new element of a repeated one.
    Result element(const Node& node, pb::Message& message, const pb::FieldDescriptor& field)
    {
        return set(node, message, field, true);
    }

    Result singular(const Node& node, pb::Message& message, const pb::FieldDescriptor& field)
    {
        return set(node, message, field, false);
    }

    // Where all value types meet: it checks and converts the node, then stores the result. `add`
    // decides only between appending to a repeated field and setting a single one, and must agree
    // with the field, since reflection treats the wrong kind of call as a fatal usage error.
    Result set(const Node& node, pb::Message& message, const pb::FieldDescriptor& field, bool add)
    {
        const auto* reflection = message.GetReflection();
        bool negative = false;
        uint64_t magnitude = 0;
        switch (field.cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32: {
            if (auto error = integer(node, field, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max(), negative, magnitude))
                return error;
            // The magnitude is at most 2147483648 here, so negating it as a 64-bit number cannot
            // overflow.
            auto value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
            add ? reflection->AddInt32(&message, &field, value) : reflection->SetInt32(&message, &field, value);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_INT64: {
            if (auto error = integer(node, field, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max(), negative, magnitude))
                return error;
            // Subtracts while still unsigned, because the magnitude of the smallest int64, 2 to
            // the power 63, does not fit in a signed one. 0 - 2^63 wraps to the same bits, which
            // convert to that smallest value.
            auto value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
            add ? reflection->AddInt64(&message, &field, value) : reflection->SetInt64(&message, &field, value);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_UINT32: {
            if (auto error = integer(node, field, 0, std::numeric_limits<uint32_t>::max(), negative, magnitude))
                return error;
            if (negative)
                return codec::invalid_value(codec::describe_unexpected(node), expected_of(field), node);
            auto value = static_cast<uint32_t>(magnitude);
            add ? reflection->AddUInt32(&message, &field, value) : reflection->SetUInt32(&message, &field, value);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_UINT64: {
            if (auto error = integer(node, field, 0, std::numeric_limits<uint64_t>::max(), negative, magnitude))
                return error;
            if (negative)
                return codec::invalid_value(codec::describe_unexpected(node), expected_of(field), node);
            add ? reflection->AddUInt64(&message, &field, magnitude)
                : reflection->SetUInt64(&message, &field, magnitude);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_DOUBLE: {
            double value = 0;
            if (auto error = floating(node, field, value))
                return error;
            add ? reflection->AddDouble(&message, &field, value) : reflection->SetDouble(&message, &field, value);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_FLOAT: {
            double value = 0;
            if (auto error = floating(node, field, value))
                return error;
            // Refuses a number that only becomes infinite by narrowing, such as 1e39, as the
            // largest float is about 3.4e38. Infinity and NaN given by the user are not finite to
            // begin with and pass.
            if (std::isfinite(value) && !std::isfinite(static_cast<float>(value)))
                return codec::invalid_value(codec::describe_unexpected(node), expected_of(field), node);
            auto narrow = static_cast<float>(value);
            add ? reflection->AddFloat(&message, &field, narrow) : reflection->SetFloat(&message, &field, narrow);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_BOOL: {
            if (node.kind != Node::Kind::Bool)
                return codec::invalid_type(node, expected_of(field));
            add ? reflection->AddBool(&message, &field, node.boolean)
                : reflection->SetBool(&message, &field, node.boolean);
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_ENUM:
            return enumeration(node, message, field, add);
        case pb::FieldDescriptor::CPPTYPE_STRING: {
            if (node.kind != Node::Kind::String)
                return codec::invalid_type(node, expected_of(field));
            std::string value = node.text;
            if (field.type() == pb::FieldDescriptor::TYPE_BYTES) {
                auto decoded = decode_bytes(node.text);
                if (!decoded)
                    return codec::invalid_value("string " + quote(node.text), expected_of(field), node);
                value = std::move(*decoded);
            }
            add ? reflection->AddString(&message, &field, std::move(value))
                : reflection->SetString(&message, &field, std::move(value));
            return std::nullopt;
        }
        case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
            // Getting the child mutable already marks the field as present, so {} for a nested
            // message yields a set but empty message, while leaving the member out or giving null
            // does not set it.
            auto* child = add ? reflection->AddMessage(&message, &field, &m_factory)
                              : reflection->MutableMessage(&message, &field, &m_factory);
            return this->message(node, *child);
        }
        }
        std::unreachable();
    }

    // Either base64 alphabet, padded or not, as the mapping accepts.
    static std::optional<std::string> decode_bytes(std::string_view text)
    {
        // Only `-` and `_` tell the alphabets apart in this direction; text with neither is
        // decoded as standard. "aGk=" is thus read as standard with padding, and "_-8" as URL-safe
        // without.
        bool url_safe = text.find_first_of("-_") != std::string_view::npos;
        auto alphabet = url_safe ? base64::Alphabet::UrlSafe : base64::Alphabet::Standard;
        bool padded = !text.empty() && text.back() == '=';
        auto decoded = base64::decode(text, alphabet, padded ? base64::Padding::With : base64::Padding::Without);
        if (!decoded)
            return std::nullopt;
        return std::move(*decoded);
    }

    static Result enumeration(const Node& node, pb::Message& message, const pb::FieldDescriptor& field, bool add)
    {
        const auto& type = *field.enum_type();
        const auto* reflection = message.GetReflection();
        int number = 0;
        // Needed because object() lets null through for this type instead of skipping it. Its only
        // value is number 0.
        if (type.full_name() == "google.protobuf.NullValue" && node.kind == Node::Kind::Null) {
            number = 0;
        } else if (node.kind == Node::Kind::String) {
            // A string is always looked up as a value name, so a quoted number such as "1" is not
            // taken as a number here, unlike in integer fields.
            const auto* value = type.FindValueByName(node.text);
            if (!value) {
                std::vector<std::string_view> names;
                for (int i = 0; i < type.value_count(); ++i)
                    names.push_back(type.value(i)->name());
                return codec::unknown_variant(node.text, codec::list_expected_names(names.data(), names.size()),
                    node);
            }
            number = value->number();
        } else if (node.kind == Node::Kind::Integer) {
            // The range is checked before negating: the magnitude of the most
            // negative 64-bit number has no positive counterpart.
            bool fits = node.negative ? node.magnitude <= 2147483648ULL : node.magnitude <= 2147483647ULL;
            if (!fits)
                return codec::invalid_value(codec::describe_unexpected(node), "enum " + type.name(), node);
            auto wide = node.negative ? -static_cast<int64_t>(node.magnitude) : static_cast<int64_t>(node.magnitude);
            // proto2 enumerations are closed: only their declared numbers are values.
            bool closed = type.file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO2;
            if (closed && !type.FindValueByNumber(static_cast<int>(wide)))
                return codec::invalid_value(codec::describe_unexpected(node), "enum " + type.name(), node);
            number = static_cast<int>(wide);
        } else {
            return codec::invalid_type(node, "enum " + type.name());
        }
        // Stores the raw number instead of a value descriptor, since an open enumeration may hold
        // a number the schema does not declare and there is no descriptor for it.
        add ? reflection->AddEnumValue(&message, &field, number) : reflection->SetEnumValue(&message, &field, number);
        return std::nullopt;
    }

    // One method serves Timestamp and Duration because both consist of an int64 `seconds` and an
    // int32 `nanos`. The fields are written only after the whole text has been parsed.
    static Result time(const Node& node, pb::Message& message, bool timestamp)
    {
        if (node.kind != Node::Kind::String)
            return codec::invalid_type(node, timestamp ? "an RFC 3339 timestamp" : "a duration in seconds");
        int64_t seconds = 0;
        int32_t nanos = 0;
        bool ok = timestamp ? well_known::parse_timestamp(node.text, seconds, nanos)
                            : well_known::parse_duration(node.text, seconds, nanos);
        if (!ok)
            return codec::invalid_value("string " + quote(node.text),
                timestamp ? "an RFC 3339 timestamp" : "a duration in seconds", node);
        const auto* type = message.GetDescriptor();
        message.GetReflection()->SetInt64(&message, type->FindFieldByName("seconds"), seconds);
        message.GetReflection()->SetInt32(&message, type->FindFieldByName("nanos"), nanos);
        return std::nullopt;
    }

    // Splits one comma-separated string into the repeated `paths` and converts each part to the
    // schema's spelling. An empty string gives a mask without paths.
    static Result field_mask(const Node& node, pb::Message& message)
    {
        if (node.kind != Node::Kind::String)
            return codec::invalid_type(node, "a field mask");
        const auto* paths = message.GetDescriptor()->FindFieldByName("paths");
        std::string_view rest = node.text;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            // When no comma is left, `comma` is npos and substr takes all that remains, so the
            // last path needs no separate step.
            message.GetReflection()->AddString(&message, paths,
                well_known::camel_to_snake(rest.substr(0, comma)));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        return std::nullopt;
    }

    // Here the JSON decides the type: the node's kind selects which member of the Value's oneof is
    // set.
    Result value_message(const Node& node, pb::Message& message)
    {
        const auto* type = message.GetDescriptor();
        const auto* reflection = message.GetReflection();
        switch (node.kind) {
        case Node::Kind::Null:
            // Set explicitly although 0 is the default, because setting it is what selects this
            // member of the oneof; otherwise the Value would have no kind at all.
            reflection->SetEnumValue(&message, type->FindFieldByName("null_value"), 0);
            return std::nullopt;
        case Node::Kind::Bool:
            reflection->SetBool(&message, type->FindFieldByName("bool_value"), node.boolean);
            return std::nullopt;
        case Node::Kind::Integer:
        case Node::Kind::Float: {
            // A Value holds numbers only as doubles, so large integers lose digits:
            // 9007199254740993 is stored as 9007199254740992.
            double number = 0;
            if (auto error = floating(node, *type->FindFieldByName("number_value"), number))
                return error;
            reflection->SetDouble(&message, type->FindFieldByName("number_value"), number);
            return std::nullopt;
        }
        case Node::Kind::String:
        case Node::Kind::Scalar:
            reflection->SetString(&message, type->FindFieldByName("string_value"), node.text);
            return std::nullopt;
        case Node::Kind::Sequence:
            // Goes through set() to the ListValue or Struct child and from there back to
            // message(), which is how nested arrays and objects are read to any depth.
            return singular(node, message, *type->FindFieldByName("list_value"));
        case Node::Kind::Mapping:
            return singular(node, message, *type->FindFieldByName("struct_value"));
        }
        std::unreachable();
    }

    // Reads the payload as its real type and stores it serialized. The payload's type has to be
    // known before any other member can be understood, so the entries are first searched for
    // "@type", wherever it stands.
    Result any(const Node& node, pb::Message& message)
    {
        if (node.kind != Node::Kind::Mapping)
            return codec::invalid_type(node, "struct Any");
        // {} stands for an Any that holds nothing; with even one member present, "@type" is
        // required.
        if (node.entries.empty())
            return std::nullopt;
        const Node* url = nullptr;
        const Node* value = nullptr;
        for (const auto& entry : node.entries) {
            if (entry.key.text == "@type")
                url = &entry.value;
            else if (entry.key.text == "value")
                value = &entry.value;
        }
        if (!url || url->kind != Node::Kind::String)
            return codec::missing_field("@type", node);
        // The type name is what follows the last slash: "host/pkg.Item" gives "pkg.Item", and text
        // without a slash is used whole.
        std::string name = url->text.substr(url->text.rfind('/') == std::string::npos ? 0 : url->text.rfind('/') + 1);
        // Searches the pool the Any itself came from, so only messages of the loaded schema can be
        // packed.
        const auto* type = message.GetDescriptor()->file()->pool()->FindMessageTypeByName(name);
        if (!type)
            return codec::invalid_value("string " + quote(url->text), "a type URL of a message in the schema", *url);
        std::unique_ptr<pb::Message> packed(m_factory.GetPrototype(type)->New());
        // Types with a JSON form of their own may be a string or an array and have no room for
        // "@type" among their members, so their content stands under "value". Empty is a plain
        // object and takes the other branch, where object() skips "@type" and reads the members
        // beside it.
        bool special = type->file()->name().rfind("google/protobuf/", 0) == 0 && type->full_name() != "google.protobuf.Empty";
        if (special) {
            for (const auto& entry : node.entries)
                if (entry.key.text != "@type" && entry.key.text != "value")
                    return codec::rejected_text("unknown field `" + entry.key.text + "`, expected `@type` or `value`", entry.key);
            if (!value)
                return codec::missing_field("value", node);
            if (auto error = this->message(*value, *packed))
                return error;
        } else if (auto error = object(node, *packed, "@type")) {
            return error;
        }
        const auto* any_type = message.GetDescriptor();
        // The URL is stored as the user wrote it, prefix included; only the lookup used the
        // shortened name.
        message.GetReflection()->SetString(&message, any_type->FindFieldByName("type_url"), url->text);
        message.GetReflection()->SetString(&message, any_type->FindFieldByName("value"), packed->SerializeAsString());
        return std::nullopt;
    }
};

}

// Positions count from the start of the text as the user wrote it, before
// the white space in front of it was trimmed.
static void shift_past(std::string_view prefix, codec::Position& position)
{
    if (position.line == 0)
        return;
    auto lines = static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
    if (position.line == 1) {
        auto last_break = prefix.rfind('\n');
        position.column += last_break == std::string_view::npos ? prefix.size() : prefix.size() - last_break - 1;
    }
    position.line += lines;
}

// Returns a message that belongs to the caller but was built from `factory`, so the factory must
// outlive it. Syntax errors and values that do not suit the type are both reported as
// InvalidRequestJson.
std::expected<std::unique_ptr<pb::Message>, GrpcError> parse_message(const pb::Descriptor& type,
    pb::DynamicMessageFactory& factory, std::string_view text)
{
    auto trimmed = white_space::trim(text);
    // Blank input counts as an empty object, so a request without fields can be sent without
    // typing anything.
    auto node = codec::parse_json_text(trimmed.empty() ? std::string_view("{}") : trimmed);
    if (!node) {
        auto error = node.error();
        // The distance between the two starts is the length of the white space cut off in front,
        // which relies on trim returning a view into `text`. The position has to be moved before
        // message() is called for the final text.
        shift_past(text.substr(0, static_cast<size_t>(trimmed.data() - text.data())), error.position);
        // The reader stops at the first character after the value; that is
        // all that can be wrong once a whole value was read.
        if (error.code == codec::ReadError::Code::Syntax
            && error.subject.find("expected end of input") != std::string::npos)
            error.subject = "trailing characters";
        return std::unexpected(GrpcError { GrpcError::Code::InvalidRequestJson, error.message() });
    }
    // Starts from a fresh, empty message, and an error below destroys it, so the caller gets
    // either a complete message or none.
    std::unique_ptr<pb::Message> message(factory.GetPrototype(&type)->New());
    Reader reader(factory);
    if (auto error = reader.message(*node, *message)) {
        shift_past(text.substr(0, static_cast<size_t>(trimmed.data() - text.data())), error->position);
        return std::unexpected(GrpcError { GrpcError::Code::InvalidRequestJson, error->message() });
    }
    return message;
}

}
