/*
 * Registers the package store's call counters. Children take exactly one label value, the account,
 * so `PackageStoreReadCalls.With({account})` works and any other number of values returns an
 * error.
 */
#include "pkg/postgres/metrics.h"

namespace postgres {

const promutils::CounterVec PackageStoreWriteCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_packagestore_write_calls_total",
                             "Number of successful PackageStore write calls", {"account"}));
const promutils::CounterVec PackageStoreReadCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_packagestore_read_calls_total",
                             "Number of successful PackageStore read calls", {"account"}));

}  // namespace postgres
