#pragma once

// Repairs of descriptor files as some reflection servers send them: files
// that use types of other files without importing them, and map entry
// types not named after their field (both seen from servers that build
// descriptors from already-parsed schemas rather than from .proto source).
// Files that are already well-formed pass through unchanged.

#include <google/protobuf/descriptor.pb.h>

#include <vector>

namespace quoll::live_grpc {

void repair_reflected_files(std::vector<google::protobuf::FileDescriptorProto>& files);

}
