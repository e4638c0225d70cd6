#pragma once

#include <cstddef>

namespace iox {

// The addresses of every shared package's start-up definitions and pattern accessors. The
// table exists so that linking it pulls each definition into the program; nothing needs to
// read it.
extern const void* const kSharedDefinitions[];
extern const std::size_t kSharedDefinitionCount;

}  // namespace iox
