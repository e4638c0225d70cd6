// The service's metrics: families with fixed label names (CounterVec, GaugeVec, HistogramVec)
// in one process-wide registry, every name under the "korvanta" namespace. Packages define their
// families as constants built once, when the program starts:
//
//   const promutils::CounterVec Calls = promutils::MustRegister(
//       promutils::NewCounterVec("calls_total", "Calls.", {"account"}));
//   if (auto child = Calls.With({account})) (*child)->Increment();
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/check_names.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <expected>

#include "pkg/errors/errors.h"

namespace promutils {

// Every family is exposed under this namespace: a family named N is korvanta_N.
inline constexpr std::string_view kNamespace = "korvanta";

// Upper bounds of the histograms' buckets, in the unit of the family (milliseconds for
// request durations).
inline const prometheus::Histogram::BucketBoundaries& DefaultBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets{
      5,    10,   25,   50,   75,    100,   250,   500,   750,
      1000, 2500, 5000, 7500, 10000, 15000, 30000, 45000, 60000};
  return buckets;
}

// The process-wide registry every family is registered in. It is never destroyed, so families
// stay valid for code that runs while the process exits.
prometheus::Registry& DefaultRegistry();

using Error = errors::Error;

// A family with a fixed list of label names; a child is picked by its label values, in the
// order of the names.
template <typename Metric>
class Vec {
 public:
  Vec(prometheus::Family<Metric>& family, std::vector<std::string> labelNames,
      prometheus::Histogram::BucketBoundaries buckets = {})
      : family_(&family), labelNames_(std::move(labelNames)), buckets_(std::move(buckets)) {}

  prometheus::Family<Metric>& Family() const { return *family_; }
  const std::vector<std::string>& LabelNames() const { return labelNames_; }

  // The child for `values`, made on first use. The number of values must match the names.
  errors::Result<Metric*> With(std::initializer_list<std::string_view> values) const;

 private:
  prometheus::Family<Metric>* family_;
  std::vector<std::string> labelNames_;
  prometheus::Histogram::BucketBoundaries buckets_;
};

using HistogramVec = Vec<prometheus::Histogram>;
using CounterVec = Vec<prometheus::Counter>;
using GaugeVec = Vec<prometheus::Gauge>;

// Each makes a family named korvanta_<name> and registers it in the default registry. Only
// histograms get buckets (DefaultBuckets). An invalid or clashing name is an error.
errors::Result<HistogramVec> NewHistogramVec(std::string_view name, std::string_view help,
                                                   std::vector<std::string> labelNames);
errors::Result<CounterVec> NewCounterVec(std::string_view name, std::string_view help,
                                               std::vector<std::string> labelNames);
errors::Result<GaugeVec> NewGaugeVec(std::string_view name, std::string_view help,
                                           std::vector<std::string> labelNames);

// For the families a package defines at start-up: their names and texts are fixed, so a
// failure is a programming error and throws std::logic_error, which stops the process.
template <typename Metric>
Vec<Metric> MustRegister(errors::Result<Vec<Metric>> made) {
  if (!made) throw std::logic_error(made.error().Message());
  return std::move(*made);
}

extern template class Vec<prometheus::Histogram>;
extern template class Vec<prometheus::Counter>;
extern template class Vec<prometheus::Gauge>;

}  // namespace promutils
