/*
 * Registers the subscription metrics, both labelled by status. They measure different things:
 * upserts accumulate in a counter, while the stored number is a gauge that can also go down.
 */
#include "pkg/postgres/metrics.h"

namespace postgres {

const promutils::CounterVec UpdatedSubscriptions = promutils::MustRegister(
    promutils::NewCounterVec("postgres_updated_subscriptions_total",
                             "Number of db upserted subscriptions during some given time, "
                             "labeled on status",
                             {"status"}));
const promutils::GaugeVec StoredSubscriptions = promutils::MustRegister(promutils::NewGaugeVec(
    "postgres_stored_subscriptions_total",
    "Number of current db stored subscriptions, labeled on status", {"status"}));

}  // namespace postgres
