// The YAML reader with every workspace record: no input may crash, hang or
// exhaust memory, and what is read must survive the writer and the reader
// again unchanged.
#include "codec/codec.h"
#include "records.h"

#include <cstddef>
#include <cstdint>

namespace fuzz = quoll::fuzz;

template <class T>
static void round_trip(std::string_view text)
{
    auto first = quoll::codec::from_yaml<T>(text);
    if (!first)
        return;
    std::string written = quoll::codec::to_yaml(*first);
    auto second = quoll::codec::from_yaml<T>(written);
    if (!second)
        fuzz::fail("written YAML does not read back", second.error().message() + "\n" + written);
    if (quoll::codec::to_yaml(*second) != written)
        fuzz::fail("YAML changes on a second round trip", written);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::for_each_record([&]<class T>() { round_trip<T>(text); });
    return 0;
}
