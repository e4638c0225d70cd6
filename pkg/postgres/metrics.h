// The metric families of the service's database stores: events written and buffered, store
// calls by account, and subscriptions. Registered in the process-wide registry when the program
// starts; a store picks a child by its label values:
//
//   postgres::StoredEvents.With({topic})
#pragma once

#include "pkg/promutils/prometheus.h"

namespace postgres {

// Event store writer.
extern const promutils::CounterVec StoredEvents;  // by topic
extern const promutils::GaugeVec BufferedEvents;  // no labels

// Store calls that succeeded, by account.
extern const promutils::CounterVec FeedbackStoreWriteCalls;
extern const promutils::CounterVec FeedbackStoreReadCalls;
extern const promutils::CounterVec NotificationStoreWriteCalls;
extern const promutils::CounterVec NotificationStoreReadCalls;
extern const promutils::CounterVec PackageStoreWriteCalls;
extern const promutils::CounterVec PackageStoreReadCalls;
extern const promutils::CounterVec RegistryStoreWriteCalls;
extern const promutils::CounterVec RegistryStoreReadCalls;

// Subscriptions, by status.
extern const promutils::CounterVec UpdatedSubscriptions;
extern const promutils::GaugeVec StoredSubscriptions;

}  // namespace postgres
