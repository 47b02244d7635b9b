#include "util/aho_corasick.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <numeric>
#include <utility>

namespace quoll::aho_corasick {

// State 0 is the dead state: once there, no further match can start where the
// pending one started, so a leftmost search stops and reports. State 1 is the start.
static constexpr uint32_t DEAD = 0;
static constexpr uint32_t START = 1;
static constexpr uint32_t NO_PATTERN = std::numeric_limits<uint32_t>::max();
static constexpr uint32_t NO_STATE = std::numeric_limits<uint32_t>::max();

static_assert(MAX_TOTAL_PATTERN_BYTES < NO_STATE - 2, "state numbers must fit in 32 bits");

namespace {

// The keyword tree: one state per distinct prefix of the patterns.
struct Trie {
    std::vector<uint32_t> edges_begin; // one more entry than there are states
    std::vector<uint8_t> edge_byte;
    std::vector<uint32_t> edge_target;
    std::vector<uint32_t> own_pattern; // per state: the lowest-numbered pattern that ends there
    std::vector<uint32_t> next_equal_pattern; // per pattern
};

}

std::string BuildError::message() const
{
    switch (code) {
    case Code::EmptyPattern:
        return "Search pattern " + std::to_string(pattern)
            + " is empty, and an empty pattern would match between every two characters.";
    case Code::TooLarge:
        return "The search patterns hold " + std::to_string(total_bytes) + " bytes in all, more than the limit of "
            + std::to_string(MAX_TOTAL_PATTERN_BYTES) + " bytes.";
    }
    std::unreachable();
}

static std::expected<size_t, BuildError> check_patterns(std::span<const std::string_view> patterns)
{
    size_t total = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (patterns[i].empty())
            return std::unexpected(BuildError { BuildError::Code::EmptyPattern, i, 0 });
        total += patterns[i].size();
    }
    if (total > MAX_TOTAL_PATTERN_BYTES)
        return std::unexpected(BuildError { BuildError::Code::TooLarge, 0, total });
    return total;
}

static size_t common_prefix_length(std::string_view a, std::string_view b)
{
    auto [end_a, end_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<size_t>(end_a - a.begin());
}

// Inserting the patterns in byte order makes each state's new children appear
// in byte order too, so the edges come out sorted without a per-state sort,
// and a pattern shares with the trie exactly its common prefix with the
// pattern inserted before it.
static Trie build_trie(std::span<const std::string_view> patterns, size_t total_bytes)
{
    std::vector<uint32_t> order(patterns.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return patterns[a] < patterns[b]; });

    std::vector<uint32_t> parent { NO_STATE, NO_STATE };
    std::vector<uint8_t> byte { 0, 0 };
    Trie trie;
    trie.own_pattern = { NO_PATTERN, NO_PATTERN };
    trie.next_equal_pattern.assign(patterns.size(), NO_PATTERN);
    parent.reserve(total_bytes + 2);
    byte.reserve(total_bytes + 2);
    trie.own_pattern.reserve(total_bytes + 2);

    // path[d]: the state for the first d bytes of the pattern inserted last.
    std::vector<uint32_t> path { START };
    std::string_view previous;
    uint32_t previous_index = NO_PATTERN;
    for (uint32_t index : order) {
        std::string_view pattern = patterns[index];
        size_t shared = common_prefix_length(previous, pattern);
        path.resize(shared + 1);
        for (size_t depth = shared; depth < pattern.size(); ++depth) {
            auto state = static_cast<uint32_t>(parent.size());
            parent.push_back(path.back());
            byte.push_back(static_cast<uint8_t>(pattern[depth]));
            trie.own_pattern.push_back(NO_PATTERN);
            path.push_back(state);
        }
        uint32_t end = path.back();
        if (trie.own_pattern[end] == NO_PATTERN)
            trie.own_pattern[end] = index;
        else
            trie.next_equal_pattern[previous_index] = index; // equal patterns sort next to each other
        previous = pattern;
        previous_index = index;
    }

    size_t states = parent.size();
    trie.edges_begin.assign(states + 1, 0);
    for (size_t state = START + 1; state < states; ++state)
        ++trie.edges_begin[parent[state] + 1];
    std::partial_sum(trie.edges_begin.begin(), trie.edges_begin.end(), trie.edges_begin.begin());
    std::vector<uint32_t> filled(trie.edges_begin.begin(), trie.edges_begin.end() - 1);
    trie.edge_byte.resize(states - 2);
    trie.edge_target.resize(states - 2);
    for (size_t state = START + 1; state < states; ++state) {
        uint32_t slot = filled[parent[state]]++;
        trie.edge_byte[slot] = byte[state];
        trie.edge_target[slot] = static_cast<uint32_t>(state);
    }
    return trie;
}

std::expected<Automaton, BuildError> Automaton::create(std::span<const std::string_view> patterns, MatchKind kind)
{
    auto total_bytes = check_patterns(patterns);
    if (!total_bytes)
        return std::unexpected(total_bytes.error());

    Trie trie = build_trie(patterns, *total_bytes);
    Automaton automaton;
    automaton.m_kind = kind;
    automaton.m_edges_begin = std::move(trie.edges_begin);
    automaton.m_edge_byte = std::move(trie.edge_byte);
    automaton.m_edge_target = std::move(trie.edge_target);
    automaton.m_next_equal_pattern = std::move(trie.next_equal_pattern);
    automaton.m_pattern_length.reserve(patterns.size());
    for (std::string_view pattern : patterns)
        automaton.m_pattern_length.push_back(static_cast<uint32_t>(pattern.size()));
    automaton.link_failure_transitions(trie.own_pattern);
    return automaton;
}

// Failure links in breadth-first order, so that a state's link is set before
// any deeper state needs it.
void Automaton::link_failure_transitions(std::span<const uint32_t> own_pattern)
{
    size_t states = own_pattern.size();
    m_fail.assign(states, START);
    m_fail[DEAD] = DEAD;
    m_match_pattern.assign(states, NO_PATTERN);
    m_match_length.assign(states, 0);
    if (m_kind == MatchKind::Overlapping)
        m_output_link.assign(states, NO_STATE);

    m_start_row.fill(START);
    for (uint32_t edge = m_edges_begin[START]; edge < m_edges_begin[START + 1]; ++edge)
        m_start_row[m_edge_byte[edge]] = m_edge_target[edge];

    std::vector<uint32_t> queue;
    queue.reserve(states);
    queue.push_back(START);
    for (size_t head = 0; head < queue.size(); ++head) {
        uint32_t state = queue[head];
        for (uint32_t edge = m_edges_begin[state]; edge < m_edges_begin[state + 1]; ++edge) {
            uint32_t child = m_edge_target[edge];
            queue.push_back(child);
            uint32_t own = own_pattern[child];
            if (m_kind == MatchKind::LeftmostLongest && own != NO_PATTERN) {
                // Once a pattern has matched, a match starting further right
                // can never win, so following a failure link (which drops the
                // left end) would only waste work: fail into the dead state.
                // The trie edges stay, so a longer pattern can still extend it.
                m_fail[child] = DEAD;
                m_match_pattern[child] = own;
                m_match_length[child] = m_pattern_length[own];
                continue;
            }
            uint32_t fail = state == START ? START : next_state(m_fail[state], m_edge_byte[edge]);
            m_fail[child] = fail;
            switch (m_kind) {
            case MatchKind::LeftmostLongest:
                // The longest suffix that is a match is the leftmost match ending here.
                m_match_pattern[child] = m_match_pattern[fail];
                m_match_length[child] = m_match_length[fail];
                break;
            case MatchKind::Overlapping:
                m_match_pattern[child] = own;
                m_output_link[child] = m_match_pattern[fail] != NO_PATTERN ? fail : m_output_link[fail];
                break;
            }
        }
    }
}

uint32_t Automaton::next_state(uint32_t state, uint8_t byte) const
{
    for (;;) {
        if (state == START)
            return m_start_row[byte];
        if (state == DEAD)
            return DEAD;
        for (uint32_t edge = m_edges_begin[state]; edge < m_edges_begin[state + 1]; ++edge) {
            if (m_edge_byte[edge] == byte)
                return m_edge_target[edge];
        }
        state = m_fail[state];
    }
}

void Automaton::for_each_leftmost_longest(std::string_view text, const std::function<void(const Match&)>& on_match) const
{
    size_t from = 0;
    while (from < text.size()) {
        uint32_t state = START;
        uint32_t best_pattern = NO_PATTERN;
        size_t best_end = 0;
        for (size_t at = from; at < text.size(); ++at) {
            // Most bytes of a text start no pattern: keep that path short.
            if (state == START) {
                state = m_start_row[static_cast<uint8_t>(text[at])];
                if (state == START)
                    continue;
            } else {
                state = next_state(state, static_cast<uint8_t>(text[at]));
            }
            if (state == DEAD)
                break;
            if (m_match_length[state] != 0) {
                best_pattern = m_match_pattern[state];
                best_end = at + 1;
            }
        }
        // Only a state that has matched fails into the dead state, so running
        // out of text is the only way to get here without a match.
        if (best_pattern == NO_PATTERN) {
            assert(state != DEAD && "the dead state is reached only after a match");
            return;
        }
        uint32_t length = m_pattern_length[best_pattern];
        on_match(Match { best_pattern, best_end - length, best_end });
        from = best_end;
    }
}

void Automaton::for_each_overlapping(std::string_view text, const std::function<void(const Match&)>& on_match) const
{
    uint32_t state = START;
    for (size_t at = 0; at < text.size(); ++at) {
        state = next_state(state, static_cast<uint8_t>(text[at]));
        uint32_t output = m_match_pattern[state] != NO_PATTERN ? state : m_output_link[state];
        for (; output != NO_STATE; output = m_output_link[output]) {
            for (uint32_t pattern = m_match_pattern[output]; pattern != NO_PATTERN; pattern = m_next_equal_pattern[pattern])
                on_match(Match { pattern, at + 1 - m_pattern_length[pattern], at + 1 });
        }
    }
}

void Automaton::for_each_match(std::string_view text, const std::function<void(const Match&)>& on_match) const
{
    switch (m_kind) {
    case MatchKind::LeftmostLongest:
        return for_each_leftmost_longest(text, on_match);
    case MatchKind::Overlapping:
        return for_each_overlapping(text, on_match);
    }
    std::unreachable();
}

std::vector<Match> Automaton::find_all(std::string_view text) const
{
    std::vector<Match> matches;
    for_each_match(text, [&](const Match& match) { matches.push_back(match); });
    return matches;
}

}
