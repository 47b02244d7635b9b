#include "live/grpc/proto_loader.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/api.pb.h>
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/source_context.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/wrappers.pb.h>

#include <functional>
#include <map>
#include <set>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

// The standard well-known type files, as the protobuf library itself holds
// them, written back as .proto source.
static const std::map<std::string, std::string, std::less<>>& well_known_sources()
{
    static const std::map<std::string, std::string, std::less<>> sources = [] {
        const pb::FileDescriptor* files[] = {
            pb::Any::descriptor()->file(),
            pb::Api::descriptor()->file(),
            pb::DescriptorProto::descriptor()->file(),
            pb::Duration::descriptor()->file(),
            pb::Empty::descriptor()->file(),
            pb::FieldMask::descriptor()->file(),
            pb::SourceContext::descriptor()->file(),
            pb::Struct::descriptor()->file(),
            pb::Timestamp::descriptor()->file(),
            pb::Type::descriptor()->file(),
            pb::DoubleValue::descriptor()->file(),
        };
        std::map<std::string, std::string, std::less<>> made;
        for (const auto* file : files)
            made.emplace(file->name(), file->DebugString());
        return made;
    }();
    return sources;
}

namespace {

// The include folders first, then the built-in well-known type files.
class SourceChain : public pb::compiler::SourceTree {
public:
    pb::compiler::DiskSourceTree disk;

    pb::io::ZeroCopyInputStream* Open(const std::string& filename) override
    {
        if (auto* found = disk.Open(filename))
            return found;
        auto builtin = well_known_sources().find(filename);
        if (builtin == well_known_sources().end())
            return nullptr;
        return new pb::io::ArrayInputStream(builtin->second.data(), static_cast<int>(builtin->second.size()));
    }

    std::string GetLastErrorMessage() override { return disk.GetLastErrorMessage(); }
};

class Errors : public pb::compiler::MultiFileErrorCollector {
public:
    std::string text;

    void AddError(const std::string& filename, int line, int column, const std::string& message) override
    {
        add(filename, line, column, message);
    }

private:
    void add(const std::string& filename, int line, int column, const std::string& message)
    {
        if (!text.empty())
            text += '\n';
        text += filename;
        // Lines and columns count from zero in the compiler, from one for people.
        if (line >= 0)
            text += ":" + std::to_string(line + 1) + ":" + std::to_string(column + 1);
        text += ": " + message;
    }
};

}

// A relative path of plain parts only, which names itself.
static bool is_plain_relative(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        auto part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
    return true;
}

static std::expected<std::string, GrpcError> virtual_name(pb::compiler::DiskSourceTree& tree, const std::string& path)
{
    std::string name;
    std::string shadowing;
    switch (tree.DiskFileToVirtualFile(path, &name, &shadowing)) {
    case pb::compiler::DiskSourceTree::SUCCESS:
        return name;
    case pb::compiler::DiskSourceTree::SHADOWED:
        return std::unexpected(GrpcError { GrpcError::Code::ProtoCompile,
            path + ": input is shadowed by " + shadowing + " in an earlier include path" });
    case pb::compiler::DiskSourceTree::CANNOT_OPEN:
        return std::unexpected(
            GrpcError { GrpcError::Code::ProtoCompile, path + ": " + tree.GetLastErrorMessage() });
    case pb::compiler::DiskSourceTree::NO_MAPPING:
        break;
    }
    if (is_plain_relative(path))
        return path;
    return std::unexpected(GrpcError { GrpcError::Code::ProtoCompile, path + ": file is not in any include path" });
}

// Every file with its imports before it, each once.
static void collect(const pb::FileDescriptor* file, std::set<std::string>& seen,
    std::vector<pb::FileDescriptorProto>& out)
{
    if (!seen.insert(file->name()).second)
        return;
    for (int i = 0; i < file->dependency_count(); ++i)
        collect(file->dependency(i), seen, out);
    pb::FileDescriptorProto proto;
    file->CopyTo(&proto);
    file->CopySourceCodeInfoTo(&proto);
    out.push_back(std::move(proto));
}

std::expected<GrpcSchema, GrpcError> load_protos(const std::vector<std::string>& files,
    const std::vector<std::string>& includes)
{
    SourceChain sources;
    for (const auto& include : includes)
        sources.disk.MapPath("", include);
    Errors errors;
    pb::compiler::Importer importer(&sources, &errors);
    std::vector<const pb::FileDescriptor*> compiled;
    for (const auto& path : files) {
        auto name = virtual_name(sources.disk, path);
        if (!name)
            return std::unexpected(name.error());
        const auto* file = importer.Import(*name);
        if (!file) {
            std::string text = errors.text.empty() ? *name + ": file not found" : errors.text;
            return std::unexpected(GrpcError { GrpcError::Code::ProtoCompile, text });
        }
        compiled.push_back(file);
    }
    std::set<std::string> seen;
    std::vector<pb::FileDescriptorProto> protos;
    for (const auto* file : compiled)
        collect(file, seen, protos);
    auto schema = build_schema(protos);
    if (!schema)
        return std::unexpected(schema.error());
    return register_schema(std::move(*schema));
}

}
