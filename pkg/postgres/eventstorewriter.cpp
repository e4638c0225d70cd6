/*
 * Registers the event metrics at start-up; the exposed names gain a prefix, as in
 * "korvanta_postgres_stored_events_total".
 */
#include "pkg/postgres/metrics.h"

namespace postgres {

const promutils::CounterVec StoredEvents = promutils::MustRegister(promutils::NewCounterVec(
    "postgres_stored_events_total",
    "Number of db stored events during some given time, labeled on topics", {"topic"}));
// A gauge, as the buffered number can fall again; without labels, its child is `With({})`.
const promutils::GaugeVec BufferedEvents = promutils::MustRegister(promutils::NewGaugeVec(
    "postgres_buffered_events_total", "Number of current total buffered events", {}));

}  // namespace postgres
