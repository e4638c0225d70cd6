/*
 * Defines two families counted per account. The header's `extern` declarations must stay included,
 * because a namespace-level `const` is otherwise private to its source file and its users would
 * not link.
 */
#include "pkg/postgres/metrics.h"

namespace postgres {

const promutils::CounterVec FeedbackStoreWriteCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_feedbackstore_write_calls_total",
                             "Number of successful FeedbackStore write calls", {"account"}));
const promutils::CounterVec FeedbackStoreReadCalls = promutils::MustRegister(
    promutils::NewCounterVec("postgres_feedbackstore_read_calls_total",
                             "Number of successful FeedbackStore read calls", {"account"}));

}  // namespace postgres
