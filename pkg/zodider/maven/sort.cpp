#include "pkg/zodider/maven/sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "pkg/zodider/maven/version_internal.h"
#include "pkg/zodider/order/stable_sort.h"

namespace zodider::maven {
namespace {

using order::Keyed64;

// A version of the usual shape, with an unknown qualifier's text replaced by a number that stands
// for it in this batch.
struct PlainRecord {
  std::array<std::uint32_t, 4> numbers;
  std::uint32_t number;
  std::uint32_t qualifier;  // for the unknown rank: the qualifier's number among unknownTexts
  std::uint8_t rank;
};

// Gives each distinct unknown qualifier text of a batch a number, and at the end their ranks in
// the order of their texts.
class QualifierNumbers {
 public:
  std::uint32_t numberOf(std::string_view text) {
    key_.assign(text);  // a reused key: looking up allocates nothing
    const auto [found, added] =
        numbers_.try_emplace(key_, static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(&found->first);
    return found->second;
  }
  std::size_t size() const { return texts_.size(); }
  // The place of each number's text among all texts, in byte order.
  std::vector<std::uint32_t> places() const {
    std::vector<std::uint32_t> byText(texts_.size());
    for (std::uint32_t i = 0; i < byText.size(); ++i) byText[i] = i;
    std::sort(byText.begin(), byText.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *texts_[a] < *texts_[b]; });
    std::vector<std::uint32_t> place(texts_.size());
    for (std::uint32_t i = 0; i < byText.size(); ++i) place[byText[i]] = i;
    return place;
  }

 private:
  std::string key_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::vector<const std::string*> texts_;
};

PlainRecord recordOf(const PlainForm& plain, QualifierNumbers& unknown) {
  return {plain.numbers, plain.number,
          plain.rank == unknownQualifierRank ? unknown.numberOf(plain.qualifier) : 0, plain.rank};
}

// Versions of the usual shape are totally ordered, and their order is that of one packed word
// each: the four numbers, the qualifier's rank (texts of unknown qualifiers ranked among
// themselves), and its number, side by side in as many bits as the largest in each place needs.
// A stable radix sort of the words gives the one stable order. None when the fields do not fit
// in 64 bits. Releases `records` as soon as the words are made.
std::optional<std::vector<std::size_t>> orderByOneWord(std::vector<PlainRecord>& records,
                                                       const QualifierNumbers& unknown) {
  const std::vector<std::uint32_t> places = unknown.places();
  const auto rankOf = [&](const PlainRecord& record) -> std::uint64_t {
    if (record.rank != unknownQualifierRank) return record.rank;
    return std::uint64_t{record.rank} + places[record.qualifier];
  };
  std::array<std::uint64_t, 6> largest{};
  largest[4] = unknownQualifierRank + unknown.size();
  for (const auto& record : records) {
    for (std::size_t i = 0; i < 4; ++i)
      largest[i] = std::max<std::uint64_t>(largest[i], record.numbers[i]);
    largest[5] = std::max<std::uint64_t>(largest[5], record.number);
  }
  std::array<int, 6> widths;
  int total = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) total += widths[i] = std::bit_width(largest[i]);
  if (total > 64) return std::nullopt;
  std::vector<Keyed64> items;
  items.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    const std::array<std::uint64_t, 6> fields{record.numbers[0], record.numbers[1],
                                              record.numbers[2], record.numbers[3],
                                              rankOf(record),    record.number};
    std::uint64_t key = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Shifting by 64 is undefined; a field of width 0 is always 0 and adds nothing.
      if (widths[f] > 0) key = (widths[f] == 64 ? 0 : key << widths[f]) | fields[f];
    }
    items.push_back({key, i});
  }
  std::vector<PlainRecord>().swap(records);
  order::StableRadixSort(items, total);
  std::vector<std::size_t> sorted;
  sorted.reserve(items.size());
  for (const Keyed64& item : items) sorted.push_back(item.index);
  return sorted;
}

// The merge of the general way, so the same result even where the order is not transitive; each
// step first compares the versions' keys, which are read side by side, and reads the versions
// themselves, by `compare` on their positions, only when the keys cannot tell.
template <typename KeyOf, typename Compare>
std::vector<std::size_t> orderByMerge(std::size_t count, KeyOf keyOf, Compare compare) {
  if (count > UINT32_MAX) {
    return order::StableOrder(count,
                              [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
  }
  struct Keyed {
    std::uint64_t high, low;
    std::uint32_t index;
    bool keyed, exact;
  };
  std::vector<Keyed> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<SortKey> key = keyOf(i);
    items.push_back({key ? key->words[0] : 0, key ? key->words[1] : 0,
                     static_cast<std::uint32_t>(i), key.has_value(), key && key->exact});
  }
  order::StableSort(items, [&](const Keyed& a, const Keyed& b) -> bool {
    // Without branches on the keys, which differ in most steps and in no predictable way.
    if (a.keyed & b.keyed) {
      const bool differ = (a.high != b.high) | (a.low != b.low);
      const bool less = (a.high < b.high) | ((a.high == b.high) & (a.low < b.low));
      if (differ | (a.exact & b.exact)) return less;
    }
    return compare(a.index, b.index) < 0;
  });
  std::vector<std::size_t> sorted;
  sorted.reserve(items.size());
  for (const Keyed& item : items) sorted.push_back(item.index);
  return sorted;
}

std::vector<std::size_t> orderByMerge(std::span<const Version* const> versions) {
  return orderByMerge(
      versions.size(), [&](std::size_t i) { return orderKey(*versions[i]); },
      [&](std::size_t a, std::size_t b) { return versions[a]->CompareTo(*versions[b]); });
}

// The parts of every version of a batch in two shared blocks, so that reading a version of any
// shape allocates nothing of its own.
class VersionArena {
 public:
  explicit VersionArena(std::size_t count) { entries_.reserve(count); }

  // Reads one more text; the error is one of the fixed ones.
  const Error* add(std::string_view text) {
    if (const Error* error = readFlat(text, scratchFlat_, scratchText_)) return error;
    entries_.push_back({findLead(scratchFlat_), flat_.size(), scratchFlat_.size(), text_.size(),
                        scratchText_.size()});
    flat_.insert(flat_.end(), scratchFlat_.begin(), scratchFlat_.end());
    text_ += scratchText_;
    return nullptr;
  }

  std::size_t size() const { return entries_.size(); }
  std::span<const FlatPart> flat(std::size_t i) const {
    return std::span<const FlatPart>(flat_).subspan(entries_[i].flatStart, entries_[i].flatSize);
  }
  VersionView view(std::size_t i) const {
    const entry& e = entries_[i];
    return {e.lead, flat(i), std::string_view(text_).substr(e.textStart, e.textSize)};
  }

 private:
  struct entry {
    LeadNumbers lead;
    std::size_t flatStart, flatSize, textStart, textSize;
  };
  std::vector<entry> entries_;
  std::vector<FlatPart> flat_;
  std::string text_;
  std::vector<FlatPart> scratchFlat_;
  std::string scratchText_;
};

}  // namespace

std::vector<std::size_t> SortOrder(std::span<const Version* const> versions) {
  std::vector<PlainRecord> records;
  records.reserve(versions.size());
  QualifierNumbers unknown;
  for (const Version* version : versions) {
    const auto plain = plainForm(*version);
    if (!plain) return orderByMerge(versions);
    records.push_back(recordOf(*plain, unknown));
  }
  if (auto sorted = orderByOneWord(records, unknown)) return std::move(*sorted);
  return orderByMerge(versions);
}

std::expected<std::vector<std::size_t>, SortFailure> SortOrder(
    std::span<const std::string_view> texts) {
  // Each text is read into the same working layout; only what the packed word needs is kept.
  std::vector<PlainRecord> records;
  records.reserve(texts.size());
  QualifierNumbers unknown;
  thread_local std::vector<FlatPart> flat;
  thread_local std::string partText;
  bool plain = true;
  for (std::size_t i = 0; i < texts.size() && plain; ++i) {
    if (const Error* error = readFlat(texts[i], flat, partText))
      return std::unexpected(SortFailure{i, *error});
    const auto form = plainForm(flat, partText);
    if (form) {
      records.push_back(recordOf(*form, unknown));
    } else {
      plain = false;
    }
  }
  if (plain) {
    if (auto sorted = orderByOneWord(records, unknown)) return std::move(*sorted);
  }
  std::vector<PlainRecord>().swap(records);

  // Another shape, or fields too wide: the general way, on all versions read into one arena.
  VersionArena arena(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (const Error* error = arena.add(texts[i])) return std::unexpected(SortFailure{i, *error});
  }
  return orderByMerge(
      arena.size(), [&](std::size_t i) { return orderKey(arena.flat(i)); },
      [&](std::size_t a, std::size_t b) { return compareViews(arena.view(a), arena.view(b)); });
}

}  // namespace zodider::maven
