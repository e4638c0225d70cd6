// The start-up definitions as the registry exposes them.
#include <gtest/gtest.h>

#include <prometheus/text_serializer.h>

#include <string>
#include <vector>

#include "pkg/httpx/client.h"
#include "pkg/postgres/metrics.h"
#include "pkg/promutils/prometheus.h"
#include "pkg/redis/cachemetrics.h"

namespace {

// What the exposition text must show for one metric family. The name lacks the common prefix,
// which the test adds; labels holds label names only, as the test gives each label the value "v".
struct Family {
  const char* name;
  const char* help;
  const char* type;
  std::vector<std::string> labels;
};

// Eighteen families: one histogram, fifteen counters and two gauges. A family added to the
// registry needs a row here, or the size check fails. Help texts are compared character for
// character, so a change of wording at the definition must be repeated here.
const Family kFamilies[] = {
    {"request_duration_milliseconds", "A histogram of request latencies.", "histogram", {"host"}},
    {"redis_cache_set_calls_total",
     "Number of set calls during some given time, labeled on consumer",
     "counter",
     {"consumer"}},
    {"redis_cache_get_calls_total",
     "Number of get calls during some given time, labeled on consumer",
     "counter",
     {"consumer"}},
    {"redis_cache_mget_calls_total",
     "Number of mget calls during some given time, labeled on consumer",
     "counter",
     {"consumer"}},
    {"redis_cache_remove_calls_total",
     "Number of remove calls during some given time, labeled on consumer",
     "counter",
     {"consumer"}},
    {"redis_cache_exists_calls_total",
     "Number of exists calls during some given time, labeled on consumer",
     "counter",
     {"consumer"}},
    {"postgres_stored_events_total",
     "Number of db stored events during some given time, labeled on topics",
     "counter",
     {"topic"}},
    {"postgres_buffered_events_total", "Number of current total buffered events", "gauge", {}},
    {"postgres_feedbackstore_write_calls_total",
     "Number of successful FeedbackStore write calls",
     "counter",
     {"account"}},
    {"postgres_feedbackstore_read_calls_total",
     "Number of successful FeedbackStore read calls",
     "counter",
     {"account"}},
    {"postgres_notificationstore_write_calls_total",
     "Number of successful NotificationStore write calls",
     "counter",
     {"account"}},
    {"postgres_notificationstore_read_calls_total",
     "Number of successful NotificationStore read calls",
     "counter",
     {"account"}},
    {"postgres_packagestore_write_calls_total",
     "Number of successful PackageStore write calls",
     "counter",
     {"account"}},
    {"postgres_packagestore_read_calls_total",
     "Number of successful PackageStore read calls",
     "counter",
     {"account"}},
    {"postgres_registrystore_write_calls_total",
     "Number of successful VirtualRegistryStore write calls",
     "counter",
     {"account"}},
    {"postgres_registrystore_read_calls_total",
     "Number of successful VirtualRegistryStore read calls",
     "counter",
     {"account"}},
    {"postgres_updated_subscriptions_total",
     "Number of db upserted subscriptions during some given time, labeled on status",
     "counter",
     {"status"}},
    {"postgres_stored_subscriptions_total",
     "Number of current db stored subscriptions, labeled on status",
     "gauge",
     {"status"}},
};

TEST(SharedDefinitions, RegistryExposesEveryFamily) {
  // The families start empty; give each one child so that its labels show.
  ASSERT_TRUE(httpx::RequestDuration.With({"v"}).has_value());
  // The fifteen counters share one type, which lets a single list of pointers hold them; the
  // histogram and the two gauges are touched on their own. Each has exactly one label, hence one
  // value.
  for (const auto* vec : {&redis::CacheSetCalls, &redis::CacheGetCalls, &redis::CacheMGetCalls,
                          &redis::CacheRemoveCalls, &redis::CacheExistsCalls,
                          &postgres::StoredEvents, &postgres::FeedbackStoreWriteCalls,
                          &postgres::FeedbackStoreReadCalls, &postgres::NotificationStoreWriteCalls,
                          &postgres::NotificationStoreReadCalls, &postgres::PackageStoreWriteCalls,
                          &postgres::PackageStoreReadCalls, &postgres::RegistryStoreWriteCalls,
                          &postgres::RegistryStoreReadCalls, &postgres::UpdatedSubscriptions}) {
    ASSERT_TRUE(vec->With({"v"}).has_value()) << vec->Family().GetName();
  }
  // This gauge has no labels, so its only child is reached with an empty list of values.
  ASSERT_TRUE(postgres::BufferedEvents.With({}).has_value());
  ASSERT_TRUE(postgres::StoredSubscriptions.With({"v"}).has_value());

  auto families = promutils::DefaultRegistry().Collect();
  // The loop below finds listed families that are missing; this count finds registered ones that
  // are not listed. Together they make the table and the registry match in both directions.
  EXPECT_EQ(families.size(), std::size(kFamilies));
  std::string text = prometheus::TextSerializer().Serialize(families);

  for (const Family& family : kFamilies) {
    std::string name = std::string("korvanta_") + family.name;
    // The closing newline is part of the search, so a help text that merely starts with the
    // expected words does not pass.
    EXPECT_NE(text.find("# HELP " + name + " " + family.help + "\n"), std::string::npos) << name;
    EXPECT_NE(text.find("# TYPE " + name + " " + family.type + "\n"), std::string::npos) << name;
    std::string labels;
    // Labels are joined without a comma, which works because no row has more than one. A row with
    // two would build text such as a="v"b="v" and never match.
    for (const auto& label : family.labels) labels += label + "=\"v\"";
    // A histogram has no sample under its bare name, so its first bucket is checked:
    // name_bucket{host="v",le="5"} 0. The others read name{consumer="v"} 0, or name 0 without
    // labels, since empty braces are not written. The zeros hold only while nothing has counted or
    // observed on these children.
    std::string sample = std::string(family.type) == "histogram"
                             ? name + "_bucket{" + labels + ",le=\"5\"} 0\n"
                             : name + (labels.empty() ? "" : "{" + labels + "}") + " 0\n";
    EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
  }

  // The histogram's eighteen bounds, then +Inf.
  std::string buckets;
  // All the bucket lines are searched for as one block, so a bound missing, added or out of order
  // between 5 and +Inf breaks the match. Each count is 0 because the child was created but never
  // given an observation.
  for (const char* bound : {"5", "10", "25", "50", "75", "100", "250", "500", "750", "1000", "2500",
                            "5000", "7500", "10000", "15000", "30000", "45000", "60000", "+Inf"}) {
    buckets += "korvanta_request_duration_milliseconds_bucket{host=\"v\",le=\"" +
               std::string(bound) + "\"} 0\n";
  }
  EXPECT_NE(text.find(buckets), std::string::npos) << text;
  // The family itself carries the prefixed name, which shows that the prefix is set at
  // registration and not added when the text is written.
  EXPECT_EQ(httpx::RequestDuration.Family().GetName(), "korvanta_request_duration_milliseconds");
}

}  // namespace
