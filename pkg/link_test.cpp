// A program that links the shared definitions carries all of them, although it names none:
// each family was registered before main, so its name is taken in the default registry.
#include <gtest/gtest.h>

#include "pkg/promutils/prometheus.h"

namespace {

TEST(SharedDefinitions, AreBuiltBeforeMainWithoutBeingNamed) {
  const char* const counters[] = {
      "redis_cache_set_calls_total",
      "redis_cache_exists_calls_total",
      "postgres_stored_events_total",
      "postgres_feedbackstore_read_calls_total",
      "postgres_notificationstore_write_calls_total",
      "postgres_packagestore_read_calls_total",
      "postgres_registrystore_write_calls_total",
      "postgres_updated_subscriptions_total",
  };
  for (const char* name : counters) {
    EXPECT_FALSE(promutils::NewCounterVec(name, "taken", {}).has_value()) << name;
  }
  EXPECT_FALSE(promutils::NewGaugeVec("postgres_buffered_events_total", "taken", {}).has_value());
  EXPECT_FALSE(
      promutils::NewHistogramVec("request_duration_milliseconds", "taken", {}).has_value());
  EXPECT_TRUE(promutils::NewCounterVec("not_defined_elsewhere_total", "free", {}).has_value());
}

}  // namespace
