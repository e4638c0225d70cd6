/*
 * Builds metric families in one shared registry and hands out their children by label values. The
 * three New functions differ only in the metric type and in the histogram's extra label check and
 * buckets; newVec does the common work of naming, checking and registering. The resulting Vec
 * points at a family the registry owns, and With later turns label values into a child of it.
 * Library exceptions from registering a family or adding a child come back as error values.
 */
#include "pkg/promutils/prometheus.h"

#include <exception>
#include <stdexcept>
#include <type_traits>

namespace promutils {
namespace {

// "calls_total" becomes "korvanta_calls_total".
std::string fullName(std::string_view name) {
  std::string full(kNamespace);
  full += '_';
  full += name;
  return full;
}

template <typename Metric, typename Builder>
errors::Result<Vec<Metric>> newVec(Builder builder, std::string_view name,
                                         std::string_view help, std::vector<std::string> labelNames,
                                         prometheus::Histogram::BucketBoundaries buckets = {}) {
  std::string full = fullName(name);
  for (const auto& label : labelNames) {
    // Checked before Register, so a refused label leaves no family behind in the registry.
    if (!prometheus::CheckLabelName(label)) {
      return std::unexpected(Error{"invalid label name \"" + label + "\" for " + full});
    }
  }
  try {
    auto& family = builder.Name(full).Help(std::string(help)).Register(DefaultRegistry());
    return Vec<Metric>(family, std::move(labelNames), std::move(buckets));
  } catch (const std::exception& failure) {
    return std::unexpected(Error{"cannot register " + full + ": " + failure.what()});
  }
}

}  // namespace

prometheus::Registry& DefaultRegistry() {
  // A second family of the same name is refused, as two definitions of one metric are a
  // mistake rather than something to merge silently.
  static prometheus::Registry* registry =
      new prometheus::Registry(prometheus::Registry::InsertBehavior::Throw);
  return *registry;
}

template <typename Metric>
errors::Result<Metric*> Vec<Metric>::With(
    std::initializer_list<std::string_view> values) const {
  // The loop below advances through the names once per value with no bounds check, so the counts
  // must agree first. Two names and one value give "expected 2 label values but got 1".
  if (values.size() != labelNames_.size()) {
    return std::unexpected(Error{"inconsistent label cardinality for " + family_->GetName() +
                                 ": expected " + std::to_string(labelNames_.size()) +
                                 " label values but got " + std::to_string(values.size())});
  }
  prometheus::Labels labels;
  auto name = labelNames_.begin();
  for (std::string_view value : values) labels.emplace(*name++, std::string(value));
  try {
    // Only a histogram takes bucket bounds; the branch is chosen at compile time because the other
    // metrics have no such constructor.
    if constexpr (std::is_same_v<Metric, prometheus::Histogram>) {
      return &family_->Add(labels, buckets_);
    } else {
      // Add returns the existing child when these labels were used before, so repeated calls share
      // one metric. The family owns it; callers must not delete the pointer.
      return &family_->Add(labels);
    }
  } catch (const std::exception& failure) {
    return std::unexpected(Error{family_->GetName() + ": " + failure.what()});
  }
}

// With is defined in this file, so each metric type needs an instantiation here to link.
template class Vec<prometheus::Histogram>;
template class Vec<prometheus::Counter>;
template class Vec<prometheus::Gauge>;

errors::Result<HistogramVec> NewHistogramVec(std::string_view name, std::string_view help,
                                                   std::vector<std::string> labelNames) {
  // "le" carries a bucket's bound in the exposition; a label of that name would clash with it.
  for (const auto& label : labelNames) {
    if (label == "le") {
      return std::unexpected(Error{"label name \"le\" is reserved in histogram " + fullName(name)});
    }
  }
  return newVec<prometheus::Histogram>(prometheus::BuildHistogram(), name, help,
                                       std::move(labelNames), DefaultBuckets());
}

errors::Result<CounterVec> NewCounterVec(std::string_view name, std::string_view help,
                                               std::vector<std::string> labelNames) {
  return newVec<prometheus::Counter>(prometheus::BuildCounter(), name, help, std::move(labelNames));
}

errors::Result<GaugeVec> NewGaugeVec(std::string_view name, std::string_view help,
                                           std::vector<std::string> labelNames) {
  return newVec<prometheus::Gauge>(prometheus::BuildGauge(), name, help, std::move(labelNames));
}

}  // namespace promutils
