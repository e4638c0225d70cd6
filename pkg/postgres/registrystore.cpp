/*
 * Registers the registry store's call counters. The help texts say VirtualRegistryStore while the
 * metric names say registrystore; queries go by the latter, as in
 * "korvanta_postgres_registrystore_read_calls_total".
 */
#include "pkg/postgres/metrics.h"

namespace postgres {

const promutils::CounterVec RegistryStoreWriteCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_registrystore_write_calls_total",
                             "Number of successful VirtualRegistryStore write calls", {"account"}));
const promutils::CounterVec RegistryStoreReadCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_registrystore_read_calls_total",
                             "Number of successful VirtualRegistryStore read calls", {"account"}));

}  // namespace postgres
