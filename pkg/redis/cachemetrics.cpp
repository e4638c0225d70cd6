/*
 * Registers one counter family per cache operation, all labelled by consumer alone, so a call is
 * recorded through `With({consumer})` on the matching family. The names differ only in the
 * operation; a copied definition that kept another's name would be refused as a duplicate and stop
 * the process at start-up.
 */
#include "pkg/redis/cachemetrics.h"

namespace redis {

using promutils::MustRegister;
using promutils::NewCounterVec;

const promutils::CounterVec CacheSetCalls = MustRegister(
    NewCounterVec("redis_cache_set_calls_total",
                  "Number of set calls during some given time, labeled on consumer", {"consumer"}));
const promutils::CounterVec CacheGetCalls = MustRegister(
    NewCounterVec("redis_cache_get_calls_total",
                  "Number of get calls during some given time, labeled on consumer", {"consumer"}));
const promutils::CounterVec CacheMGetCalls = MustRegister(NewCounterVec(
    "redis_cache_mget_calls_total",
    "Number of mget calls during some given time, labeled on consumer", {"consumer"}));
const promutils::CounterVec CacheRemoveCalls = MustRegister(NewCounterVec(
    "redis_cache_remove_calls_total",
    "Number of remove calls during some given time, labeled on consumer", {"consumer"}));
const promutils::CounterVec CacheExistsCalls = MustRegister(NewCounterVec(
    "redis_cache_exists_calls_total",
    "Number of exists calls during some given time, labeled on consumer", {"consumer"}));

}  // namespace redis
