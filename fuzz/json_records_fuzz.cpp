// The JSON text reader with every record the data folder, the history and
// the command arguments hold, with the compact writer's round trip.
#include "codec/codec.h"
#include "records.h"

#include <cstddef>
#include <cstdint>

namespace fuzz = quoll::fuzz;

template <class T>
static void round_trip(std::string_view text)
{
    auto first = quoll::codec::from_json_text<T>(text);
    if (!first)
        return;
    std::string written = quoll::codec::to_json_compact(*first);
    auto second = quoll::codec::from_json_text<T>(written);
    if (!second)
        fuzz::fail("written JSON does not read back", second.error().message() + "\n" + written);
    if (quoll::codec::to_json_compact(*second) != written)
        fuzz::fail("JSON changes on a second round trip", written);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::for_each_record([&]<class T>() { round_trip<T>(text); });
    return 0;
}
