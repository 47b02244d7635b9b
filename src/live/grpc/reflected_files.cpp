#include "live/grpc/reflected_files_internal.h"

#include <algorithm>
#include <map>
#include <string>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

using SymbolFiles = std::map<std::string, std::string>; // full type name → file name

static std::string join(const std::string& scope, const std::string& name)
{
    return scope.empty() ? name : scope + "." + name;
}

static void index_message(const pb::DescriptorProto& message, const std::string& scope, const std::string& file,
    SymbolFiles& index)
{
    std::string full = join(scope, message.name());
    index.emplace(full, file);
    for (const auto& nested : message.nested_type())
        index_message(nested, full, file, index);
    for (const auto& type : message.enum_type())
        index.emplace(join(full, type.name()), file);
}

// The file defining `name` as seen from `scope`, by the language's scoping
// rules: the innermost enclosing scope that has it wins.
static const std::string* defining_file(const std::string& name, std::string scope, const SymbolFiles& index)
{
    if (name.starts_with(".")) {
        auto found = index.find(name.substr(1));
        return found == index.end() ? nullptr : &found->second;
    }
    while (true) {
        auto found = index.find(join(scope, name));
        if (found != index.end())
            return &found->second;
        if (scope.empty())
            return nullptr;
        auto dot = scope.rfind('.');
        scope = dot == std::string::npos ? "" : scope.substr(0, dot);
    }
}

static void add_dependency(pb::FileDescriptorProto& file, const std::string* other)
{
    if (!other || *other == file.name())
        return;
    if (std::find(file.dependency().begin(), file.dependency().end(), *other) != file.dependency().end())
        return;
    file.add_dependency(*other);
}

// The name the descriptor library requires of a map field's entry type:
// the field's name in CamelCase followed by "Entry".
static std::string entry_name(const std::string& field)
{
    std::string out;
    bool upper = true;
    for (char c : field) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out + "Entry";
}

static void rename_map_entries(pb::DescriptorProto& message, const std::string& full)
{
    for (auto& nested : *message.mutable_nested_type()) {
        if (!nested.options().map_entry())
            continue;
        for (auto& field : *message.mutable_field()) {
            bool refers = field.type_name() == nested.name() || field.type_name() == "." + join(full, nested.name());
            if (!refers || field.label() != pb::FieldDescriptorProto::LABEL_REPEATED)
                continue;
            std::string wanted = entry_name(field.name());
            if (wanted == nested.name())
                break;
            nested.set_name(wanted);
            field.set_type_name("." + join(full, wanted));
            break;
        }
    }
}

static void repair_message(pb::FileDescriptorProto& file, pb::DescriptorProto& message, const std::string& scope,
    const SymbolFiles& index)
{
    std::string full = join(scope, message.name());
    for (const auto& field : message.field())
        if (!field.type_name().empty())
            add_dependency(file, defining_file(field.type_name(), full, index));
    for (auto& nested : *message.mutable_nested_type())
        repair_message(file, nested, full, index);
    rename_map_entries(message, full);
}

void repair_reflected_files(std::vector<pb::FileDescriptorProto>& files)
{
    SymbolFiles index;
    for (const auto& file : files) {
        for (const auto& message : file.message_type())
            index_message(message, file.package(), file.name(), index);
        for (const auto& type : file.enum_type())
            index.emplace(join(file.package(), type.name()), file.name());
    }
    for (auto& file : files) {
        for (auto& message : *file.mutable_message_type())
            repair_message(file, message, file.package(), index);
        for (const auto& service : file.service()) {
            for (const auto& method : service.method()) {
                add_dependency(file, defining_file(method.input_type(), file.package(), index));
                add_dependency(file, defining_file(method.output_type(), file.package(), index));
            }
        }
    }
}

}
