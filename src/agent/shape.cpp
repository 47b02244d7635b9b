#include "agent/agent_trust.h"

#include "agent/policy/target_url.h"
#include "codec/codec.h"
#include "util/sha256.h"

#include <algorithm>
#include <utility>

namespace quoll::agent_trust {

using agent_policy::Placement;
using agent_policy::SecretUse;

static std::string to_ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// (reference, placement) pairs sorted by reference bytes, then by placement
// declaration order, each pair once: the same secret twice in one place is
// one use, in two places two.
static std::vector<std::pair<std::string, Placement>> distinct_uses(const std::vector<SecretUse>& uses)
{
    std::vector<std::pair<std::string, Placement>> pairs;
    pairs.reserve(uses.size());
    for (const auto& use : uses)
        pairs.emplace_back(use.reference, use.placement);
    std::ranges::sort(pairs);
    auto repeats = std::ranges::unique(pairs);
    pairs.erase(repeats.begin(), repeats.end());
    return pairs;
}

static nlohmann::ordered_json uses_json(const std::vector<SecretUse>& uses)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& [reference, placement] : distinct_uses(uses))
        list.push_back(nlohmann::ordered_json::array({ reference, codec::to_ordered_json(placement) }));
    return list;
}

std::string shape_json(const model::HttpRequestSpec& request, const std::vector<SecretUse>& uses, const model::AgentOutput& output)
{
    nlohmann::ordered_json shape = nlohmann::ordered_json::object();
    shape["v"] = SHAPE_VERSION;
    shape["method"] = to_ascii_upper(request.method);
    shape["url"] = request.url;
    shape["headers"] = codec::to_ordered_json(request.headers);
    shape["query"] = codec::to_ordered_json(request.query);
    shape["body"] = codec::to_ordered_json(request.body);
    shape["auth"] = codec::to_ordered_json(request.auth);
    shape["tls"] = codec::to_ordered_json(request.tls);
    shape["followRedirects"] = request.follow_redirects;
    shape["maxRedirects"] = request.max_redirects;
    shape["uses"] = uses_json(uses);
    if (!output.is_default())
        shape["output"] = codec::to_ordered_json(output);
    // A capture saves a value from whatever answers, so where the request goes
    // is part of what the user approved.
    if (!output.capture.empty()) {
        if (auto target = agent_policy::target_url(request))
            shape["captureOrigin"] = target->origin();
    }
    return codec::dump_compact(shape);
}

std::string shape_hash(const model::HttpRequestSpec& request, const std::vector<SecretUse>& uses, const model::AgentOutput& output)
{
    return util::sha256_hex(shape_json(request, uses, output));
}

}
