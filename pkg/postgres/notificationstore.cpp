/*
 * Registers the notification store's two call counters during static initialisation. A name
 * already taken makes `MustRegister` throw there, which stops the process.
 */
#include "pkg/postgres/metrics.h"

namespace postgres {

const promutils::CounterVec NotificationStoreWriteCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_notificationstore_write_calls_total",
                             "Number of successful NotificationStore write calls", {"account"}));
const promutils::CounterVec NotificationStoreReadCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_notificationstore_read_calls_total",
                             "Number of successful NotificationStore read calls", {"account"}));

}  // namespace postgres
