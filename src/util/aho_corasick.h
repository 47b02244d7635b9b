#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::aho_corasick {

// Patterns are compared byte for byte (case-sensitive, no normalisation).
enum class MatchKind {
    // Scanning from the start, the match that starts earliest wins and, among
    // those, the longest; the next search resumes where it ended, so reported
    // matches never overlap. What a masking pass needs.
    LeftmostLongest,
    // Every occurrence of every pattern, overlapping ones and repeated patterns
    // included. What a "which patterns occur" scan needs.
    Overlapping,
};

struct Match {
    size_t pattern; // index into the patterns given to create
    size_t start;
    size_t end; // one past the last byte
};

struct BuildError {
    enum class Code {
        EmptyPattern,
        TooLarge,
    };
    Code code;
    size_t pattern = 0; // EmptyPattern: the pattern's index
    size_t total_bytes = 0; // TooLarge: the patterns' combined length

    [[nodiscard]] std::string message() const;
};

// The automaton costs about twenty bytes for every pattern byte. Room for a
// thousand kilobyte-long secrets with all their encoded forms, or the use
// patterns of tens of thousands of variable names; a larger set is not such a
// list, and building it would take hundreds of megabytes.
inline constexpr size_t MAX_TOTAL_PATTERN_BYTES = 16 * 1024 * 1024;

// A multi-pattern matcher that finds every pattern in one pass over a text,
// whatever the number of patterns. Built once, then read-only: one automaton
// may be searched from many threads at once.
class Automaton {
public:
    // Fails on an empty pattern (it would match between every two bytes) and
    // on patterns longer in total than MAX_TOTAL_PATTERN_BYTES.
    [[nodiscard]] static std::expected<Automaton, BuildError> create(
        std::span<const std::string_view> patterns, MatchKind kind);

    // Calls `on_match` for each match, in order of end offset. LeftmostLongest:
    // of equal patterns the lowest index is reported. Overlapping: at one end
    // offset longer matches come first, equal patterns in index order.
    void for_each_match(std::string_view text, const std::function<void(const Match&)>& on_match) const;

    [[nodiscard]] std::vector<Match> find_all(std::string_view text) const;

private:
    Automaton() = default;

    void link_failure_transitions(std::span<const uint32_t> own_pattern);
    [[nodiscard]] uint32_t next_state(uint32_t state, uint8_t byte) const;
    void for_each_leftmost_longest(std::string_view text, const std::function<void(const Match&)>& on_match) const;
    void for_each_overlapping(std::string_view text, const std::function<void(const Match&)>& on_match) const;

    MatchKind m_kind = MatchKind::LeftmostLongest;
    // The start state's transitions, dense because nearly every byte of a text is read there.
    std::array<uint32_t, 256> m_start_row {};
    // Trie edges of every state, sorted by byte: state s owns [m_edges_begin[s], m_edges_begin[s + 1]).
    std::vector<uint32_t> m_edges_begin;
    std::vector<uint8_t> m_edge_byte;
    std::vector<uint32_t> m_edge_target;
    std::vector<uint32_t> m_fail;
    // LeftmostLongest: the match a state stands for (length 0: none).
    // Overlapping: the pattern ending exactly at the state, if any.
    std::vector<uint32_t> m_match_pattern;
    std::vector<uint32_t> m_match_length;
    // Overlapping: the nearest state on the failure chain where a pattern ends.
    std::vector<uint32_t> m_output_link;
    // Overlapping: per pattern, the next pattern with the same bytes.
    std::vector<uint32_t> m_next_equal_pattern;
    std::vector<uint32_t> m_pattern_length;
};

}
