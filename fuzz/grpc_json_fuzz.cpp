// The JSON form of gRPC messages, over every message type of the test
// schemas (the well-known types they import included): what the reader
// accepts must be written, the written text must read back to the same
// message, and that message must be written to the very same text.
#include "fail.h"
#include "live/grpc/message_json.h"
#include "live/grpc/message_reader.h"
#include "live/grpc/proto_loader.h"
#include "live/grpc/schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz = quoll::fuzz;
namespace grpc = quoll::live_grpc;
namespace pb = google::protobuf;

namespace {

// The descriptors belong to the schema's files, so the list is kept together with the schema it
// points into.
struct Types {
    grpc::SchemaRef schema;
    std::vector<const pb::Descriptor*> messages;
};

}

// Adds a message type and, recursively, the types nested in it. The seen set lets each one in only
// once, which keeps the choice by index free of duplicates.
static void add_message(const pb::Descriptor* type, std::set<const pb::Descriptor*>& seen, Types& types)
{
    // A map's entry type is no message a user writes.
    if (type->options().map_entry() || !seen.insert(type).second)
        return;
    types.messages.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i)
        add_message(type->nested_type(i), seen, types);
}

// Follows imports before adding the file's own messages, which is how imported well-known types
// get in. A file imported from several places is walked only the first time.
static void add_file(const pb::FileDescriptor* file, std::set<const pb::FileDescriptor*>& files,
    std::set<const pb::Descriptor*>& seen, Types& types)
{
    if (!files.insert(file).second)
        return;
    for (int i = 0; i < file->dependency_count(); ++i)
        add_file(file->dependency(i), files, seen, types);
    for (int i = 0; i < file->message_type_count(); ++i)
        add_message(file->message_type(i), seen, types);
}

static const Types& types()
{
    // Loaded on the first input and reused for all later ones. A schema that fails to load aborts
    // the run, as no input could be checked without it.
    static const Types loaded = [] {
        auto schema = grpc::load_protos({ "routeguide/route_guide.proto", "probe/probe.proto" }, { QUOLL_FUZZ_PROTOS });
        if (!schema)
            fuzz::fail("the test schemas do not load", schema.error().message());
        // Loading hands back a schema id; looking up one known method by that id yields the schema
        // itself, with its files and message factory.
        auto method = grpc::find_method(schema->schema_id, "quoll.probe.Shapes", "Describe");
        if (!method)
            fuzz::fail("the test schemas lack their method", method.error().message());
        Types found { method->schema, {} };
        std::set<const pb::FileDescriptor*> files;
        std::set<const pb::Descriptor*> seen;
        for (const auto* file : found.schema->files)
            add_file(file, files, seen, found);
        // By name, so that a seed's first byte keeps meaning the same type.
        std::sort(found.messages.begin(), found.messages.end(),
            [](const pb::Descriptor* a, const pb::Descriptor* b) { return a->full_name() < b->full_name(); });
        return found;
    }();
    return loaded;
}

// Gives equal messages equal bytes, so they can be compared as strings. Without deterministic
// output, map entries may come out in any order.
static std::string binary_of(const pb::Message& message)
{
    std::string bytes;
    pb::io::StringOutputStream stream(&bytes);
    pb::io::CodedOutputStream out(&stream);
    out.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&out);
    // The stream hands out buffer space ahead of what is written. Trimming gives the unused part
    // back before the string is returned, or it would end in stray bytes.
    out.Trim();
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Types& all = types();
    // The first byte picks the type by remainder: with 10 types, byte 23 picks index 3. The rest
    // is the JSON text, empty for a one-byte input.
    const pb::Descriptor& type = *all.messages[data[0] % all.messages.size()];
    // The factory builds and caches message prototypes on demand, so it can't be used as const. It
    // lives in the static schema and so outlasts the messages made from it below.
    auto& factory = const_cast<pb::DynamicMessageFactory&>(all.schema->factory);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Refusing the text is a fine outcome; only accepted input has to survive the round trip.
    auto first = grpc::parse_message(type, factory, text);
    if (!first)
        return 0;
    std::string context = type.full_name() + "\n" + std::string(text);
    auto written = grpc::message_to_json(**first);
    if (!written)
        fuzz::fail("an accepted message cannot be written", context + "\n" + written.error());
    auto second = grpc::parse_message(type, factory, *written);
    if (!second)
        fuzz::fail("a written message does not read back", context + "\n" + *written + "\n" + second.error().message());
    // Bytes are compared and not just JSON, because a value the writer drops would be missing from
    // both texts alike.
    if (binary_of(**first) != binary_of(**second))
        fuzz::fail("a message changes when written and read again", context + "\n" + *written);
    auto again = grpc::message_to_json(**second);
    if (!again || *again != *written)
        fuzz::fail("a message is written differently the second time", context + "\n" + *written);
    return 0;
}
