#include "live/grpc/schema.h"

#include "live/grpc/message_json.h"
#include "util/uuid.h"

#include <map>
#include <mutex>
#include <set>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

namespace {

// The process-wide schema table.
struct Pools {
    std::mutex mutex;
    std::map<std::string, SchemaRef, std::less<>> entries;
};

// Keeps the first message the descriptor library reports.
class FirstError : public pb::DescriptorPool::ErrorCollector {
public:
    std::string text;

    void AddError(const std::string& filename, const std::string& element_name, const pb::Message*, ErrorLocation,
        const std::string& message) override
    {
        if (!text.empty())
            return;
        text = filename + ": " + (element_name.empty() ? "" : element_name + ": ") + message;
    }
};

}

static Pools& pools()
{
    static Pools table;
    return table;
}

std::expected<SchemaRef, GrpcError> build_schema(const std::vector<pb::FileDescriptorProto>& files)
{
    auto schema = std::make_shared<Schema>();
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& file : files) {
        if (!seen.insert(file.name()).second)
            continue;
        // The database refuses a second definition of a symbol.
        if (!schema->database.Add(file))
            return std::unexpected(GrpcError { GrpcError::Code::Descriptor,
                file.name() + ": a file of this name or one of its symbols is defined twice" });
        names.push_back(file.name());
    }
    // Looking each file up builds it with its imports first, whatever order
    // the files came in.
    FirstError errors;
    pb::DescriptorPool checked(&schema->database, &errors);
    for (const auto& name : names) {
        if (!checked.FindFileByName(name))
            return std::unexpected(GrpcError { GrpcError::Code::Descriptor,
                errors.text.empty() ? name + ": the file could not be built" : errors.text });
    }
    for (const auto& name : names)
        schema->files.push_back(schema->pool.FindFileByName(name));
    return schema;
}

static GrpcMethod describe(const pb::MethodDescriptor& method, pb::DynamicMessageFactory& factory)
{
    return GrpcMethod {
        .name = method.name(),
        .full_path = "/" + method.service()->full_name() + "/" + method.name(),
        .client_streaming = method.client_streaming(),
        .server_streaming = method.server_streaming(),
        .request_template = request_template(*method.input_type(), factory),
    };
}

GrpcSchema register_schema(SchemaRef schema)
{
    GrpcSchema described { .schema_id = uuid::new_v4(), .services = {} };
    // The factory is thread-safe, but the schema is shared as const.
    auto& factory = const_cast<pb::DynamicMessageFactory&>(schema->factory);
    for (const auto* file : schema->files) {
        for (int s = 0; s < file->service_count(); ++s) {
            const auto* service = file->service(s);
            GrpcService entry { .name = service->full_name(), .methods = {} };
            for (int m = 0; m < service->method_count(); ++m)
                entry.methods.push_back(describe(*service->method(m), factory));
            described.services.push_back(std::move(entry));
        }
    }
    std::lock_guard lock(pools().mutex);
    pools().entries.insert_or_assign(described.schema_id, std::move(schema));
    return described;
}

void drop_schema(std::string_view schema_id)
{
    SchemaRef dropped;
    std::lock_guard lock(pools().mutex);
    auto found = pools().entries.find(schema_id);
    if (found == pools().entries.end())
        return;
    // Released after the lock: the last reference may free a large pool.
    dropped = std::move(found->second);
    pools().entries.erase(found);
}

static SchemaRef lookup(std::string_view schema_id)
{
    std::lock_guard lock(pools().mutex);
    auto found = pools().entries.find(schema_id);
    return found == pools().entries.end() ? nullptr : found->second;
}

std::expected<MethodRef, GrpcError> find_method(std::string_view schema_id, std::string_view service,
    std::string_view method)
{
    auto schema = lookup(schema_id);
    if (!schema)
        return std::unexpected(GrpcError { GrpcError::Code::UnknownSchema, "" });
    for (const auto* file : schema->files) {
        for (int s = 0; s < file->service_count(); ++s) {
            const auto* candidate = file->service(s);
            if (candidate->full_name() != service)
                continue;
            for (int m = 0; m < candidate->method_count(); ++m)
                if (candidate->method(m)->name() == method)
                    return MethodRef { schema, candidate->method(m) };
            return std::unexpected(GrpcError { GrpcError::Code::MethodNotFound, std::string(method) });
        }
    }
    return std::unexpected(GrpcError { GrpcError::Code::ServiceNotFound, std::string(service) });
}

}
