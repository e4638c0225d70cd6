// The metric families of the service's cache: calls by operation, labelled by the component that
// makes them. Registered in the process-wide registry when the program starts.
#pragma once

#include "pkg/promutils/prometheus.h"

namespace redis {

// Calls of the cache by operation, labeled by the consuming component.
extern const promutils::CounterVec CacheSetCalls;
extern const promutils::CounterVec CacheGetCalls;
extern const promutils::CounterVec CacheMGetCalls;
extern const promutils::CounterVec CacheRemoveCalls;
extern const promutils::CounterVec CacheExistsCalls;

}  // namespace redis
