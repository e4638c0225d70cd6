/*
 * Checks families by what the registry exposes as text and by the errors that misuse returns. The
 * tests share the process-wide registry, which keeps what they register, so each new family needs
 * a name of its own, and repeating a test in one process would fail on the name already taken.
 */
#include "pkg/promutils/prometheus.h"

#include <gtest/gtest.h>

#include <prometheus/text_serializer.h>

#include <string>

namespace {

// Covers everything registered so far, other tests' families included, so callers look for
// fragments rather than compare the whole text.
std::string exposition() {
  return prometheus::TextSerializer().Serialize(promutils::DefaultRegistry().Collect());
}

TEST(Vecs, RegisterUnderTheNamespace) {
  auto counters = promutils::NewCounterVec("test_calls_total", "Calls.", {"consumer", "kind"});
  ASSERT_TRUE(counters.has_value()) << counters.error().Message();
  auto child = counters->With({"billing", "set"});
  ASSERT_TRUE(child.has_value()) << child.error().Message();
  (*child)->Increment(3);
  // The same label values give the same child.
  EXPECT_EQ(*counters->With({"billing", "set"}), *child);

  auto gauges = promutils::NewGaugeVec("test_level", "Level.", {});
  ASSERT_TRUE(gauges.has_value());
  (*gauges->With({}))->Set(7);

  std::string text = exposition();
  EXPECT_NE(text.find("# HELP korvanta_test_calls_total Calls.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("korvanta_test_calls_total{consumer=\"billing\",kind=\"set\"} 3"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("# TYPE korvanta_test_level gauge\nkorvanta_test_level 7"), std::string::npos)
      << text;
}

TEST(Vecs, HistogramsUseTheBuckets) {
  auto histograms =
      promutils::NewHistogramVec("test_duration_milliseconds", "Durations.", {"host"});
  ASSERT_TRUE(histograms.has_value());
  (*histograms->With({"example.org"}))->Observe(30);
  std::string text = exposition();
  std::string bucketPrefix =
      "korvanta_test_duration_milliseconds_bucket{host=\"example.org\",le=\"";
  std::size_t buckets = 0;
  for (double bound : promutils::DefaultBuckets()) {
    // The bounds are whole numbers; the cast drops the decimals that `std::to_string` would print
    // for a double.
    std::string bucket = bucketPrefix + std::to_string(static_cast<int>(bound)) + "\"}";
    // Buckets are cumulative: an observation of 30 leaves 5, 10 and 25 at 0 and counts in every
    // bound from 50 up.
    EXPECT_NE(text.find(bucket + (bound < 30 ? " 0" : " 1")), std::string::npos) << bucket;
    ++buckets;
  }
  EXPECT_EQ(buckets, 18u);
  // The library adds this last bucket itself; it is not in `DefaultBuckets`.
  EXPECT_NE(text.find(bucketPrefix + "+Inf\"} 1"), std::string::npos) << text;
}

TEST(Vecs, RefuseMisuse) {
  ASSERT_TRUE(promutils::NewCounterVec("test_once_total", "Once.", {"a"}).has_value());
  // Two definitions of one family are a mistake, whatever their kind.
  EXPECT_FALSE(promutils::NewCounterVec("test_once_total", "Again.", {"a"}).has_value());
  EXPECT_FALSE(promutils::NewGaugeVec("test_once_total", "Again.", {"a"}).has_value());
  // The hyphen is refused by the library at registration; the bad labels below are refused before
  // it.
  EXPECT_FALSE(promutils::NewCounterVec("bad-name", "Bad.", {}).has_value());
  EXPECT_FALSE(promutils::NewCounterVec("test_label_total", "Bad.", {"bad label"}).has_value());
  EXPECT_FALSE(promutils::NewCounterVec("test_reserved_total", "Bad.", {"__x"}).has_value());
  EXPECT_FALSE(promutils::NewHistogramVec("test_le", "Bad.", {"host", "le"}).has_value());

  auto vec = promutils::NewCounterVec("test_arity_total", "Arity.", {"a", "b"});
  ASSERT_TRUE(vec.has_value());
  auto tooFew = vec->With({"x"});
  ASSERT_FALSE(tooFew.has_value());
  EXPECT_EQ(tooFew.error().Message(),
            "inconsistent label cardinality for korvanta_test_arity_total: expected 2 label "
            "values but got 1");
  EXPECT_FALSE(vec->With({"x", "y", "z"}).has_value());

  // The name alone clashes; the differing label list does not help.
  EXPECT_THROW(promutils::MustRegister(promutils::NewCounterVec("test_once_total", "X.", {})),
               std::logic_error);
}

}  // namespace
