#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A parsed document, whatever text or value it came from. The record readers
// work on this one tree so that every source shares one set of typing rules:
// YAML scalars stay untyped text (`Scalar`) until a field says what it wants,
// while JSON values and union contents arrive already typed.
namespace quoll::codec {

struct Position {
    size_t line = 0; // 1-based; 0 when the source has no text positions
    size_t column = 0;
};

struct Node;

struct Entry;

struct Node {
    enum class Kind : uint8_t { Null, Bool, Integer, Float, String, Scalar, Sequence, Mapping };
    enum class Origin : uint8_t { Yaml, JsonText, JsonValue, Content };

    Kind kind = Kind::Null;
    Origin origin = Origin::JsonValue;
    bool plain = false; // Scalar: written without quotes, so it may be typed by its look
    bool boolean = false;
    bool negative = false; // Integer: sign and magnitude cover the whole i64 and u64 ranges
    uint64_t magnitude = 0;
    double number = 0;
    std::string text; // String and Scalar text; a Float keeps its written form for messages
    std::vector<Node> items;
    std::vector<Entry> entries;
    Position position;

    bool is_typed() const { return kind != Kind::Scalar && origin != Origin::Yaml; }
};

struct Entry {
    Node key;
    Node value;
};

// The node that a plain YAML scalar reads as when typed by its look (null,
// boolean, integer, float or string); quoted scalars are strings. Sequences and
// mappings are typed element by element. Used for the contents of tagged unions.
[[nodiscard]] Node typed_by_look(const Node& node);

// True for the plain scalars that count as absent: ~, null, Null, NULL, empty.
[[nodiscard]] bool is_null_scalar(const Node& node);

// How a node is named in "invalid type: {}, expected {}".
[[nodiscard]] std::string describe_unexpected(const Node& node);

// Parses the integer forms a YAML plain scalar may take: decimal, 0x, 0o, 0b,
// with an optional sign. False when the text is not an integer or overflows.
[[nodiscard]] bool parse_yaml_integer(const std::string& text, bool& negative, uint64_t& magnitude);

}
