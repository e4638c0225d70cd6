// Sorting a batch of versions by byte keys, for the version schemes' batch sorts.
//
//   order::PackedOrder batch(texts.size());
//   for (each text) {
//     order::KeyWriter key(batch.NextKey());
//     if (scheme writes the text's key) batch.AddKeyed(); else batch.AddUnkeyed();
//   }
//   std::vector<std::size_t> sorted = batch.Order(compare);   // compare(i, j): <0, 0, >0
//
// A scheme writes each version's key so that comparing keys byte by byte compares the versions
// exactly as its own comparison does. Equal keys are kept once (unless the batch shows that
// keys rarely repeat), so equal versions cost one entry however often they repeat; the keys are
// sorted, equal ones given one rank, and the items are placed by their key's rank, equal ones in
// input order. That is the stable order of the scheme's comparison. An item without a key (a
// version whose order no key can stand for, because the comparison is not transitive around it) is
// placed by `compare` instead, in the very steps of the stable merge that sorting by `compare`
// alone takes; keyed items meet each other there by rank. So the result is that merge's in every
// case, and its cost grows with the comparisons that involve unkeyed items, not with the batch.
//
// Not thread-safe; a PackedOrder is one batch of one thread.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/zodider/order/stable_sort.h"

namespace zodider::order {

// The bytes from 0x80 to 0xF9 start a number; a scheme's tags are the other bytes.
inline constexpr std::uint8_t firstNumberByte = 0x80;
inline constexpr std::uint8_t lastNumberByte = 0xF9;

// Appends order-preserving parts to a key: two keys compare byte by byte (as std::string_view
// does, a proper prefix first) as the sequences of their parts compare, as long as the parts at
// each place are both tags, both numbers or both texts.
class KeyWriter {
 public:
  explicit KeyWriter(std::string& key) : key_(key) {}

  // A byte that orders kinds of parts among themselves; numbers order above tags below 0x80 and
  // below tags from 0xFA.
  void Tag(std::uint8_t tag) { key_ += static_cast<char>(tag); }

  // A number: below 112 one byte, up to 10^19 a length byte and its bytes, above in decimal.
  void Number(std::uint64_t value) {
    if (value < oneByteLimit) {
      Tag(static_cast<std::uint8_t>(firstNumberByte + value));
    } else if (value < decimalLimit) {
      const int length = (64 - std::countl_zero(value) + 7) / 8;
      Tag(static_cast<std::uint8_t>(lengthByte + length));
      for (int shift = 8 * (length - 1); shift >= 0; shift -= 8) {
        Tag(static_cast<std::uint8_t>(value >> shift));
      }
    } else {
      char digits[20];
      const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
      longDecimal({digits, end});
    }
  }

  // A decimal number of any length written without leading zeros ("0" for zero); it orders as
  // Number of the same value would.
  void Decimal(std::string_view digits) {
    if (digits.size() >= 20) return longDecimal(digits);
    std::uint64_t value = 0;
    for (const char digit : digits) value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    Number(value);
  }

  // Bytes, ordered as std::string_view orders them; `each` maps every byte first (to compare
  // without case, say).
  template <typename Map>
  void Text(std::string_view bytes, Map each) {
    for (const char byte : bytes) {
      const char mapped = each(byte);
      // 0 ends the text, so 0 and 1 are written as 1 1 and 1 2.
      if (mapped == '\0' || mapped == '\1') {
        key_ += '\1';
        key_ += static_cast<char>(mapped + 1);
      } else {
        key_ += mapped;
      }
    }
    key_ += '\0';
  }
  void Text(std::string_view bytes) {
    Text(bytes, [](char byte) { return byte; });
  }

 private:
  static constexpr std::uint64_t oneByteLimit = 0xF0 - firstNumberByte;
  static constexpr std::uint8_t lengthByte = 0xF0;  // + 1 to 8 bytes that follow
  static constexpr std::uint64_t decimalLimit = 10'000'000'000'000'000'000u;

  // 20 digits or more: after every shorter number, then by length, then digit by digit.
  void longDecimal(std::string_view digits) {
    Tag(lastNumberByte);
    const auto length = static_cast<std::uint32_t>(
        std::min<std::size_t>(digits.size(), std::numeric_limits<std::uint32_t>::max()));
    for (int shift = 24; shift >= 0; shift -= 8) Tag(static_cast<std::uint8_t>(length >> shift));
    key_.append(digits);
  }

  std::string& key_;
};

class PackedOrder {
 public:
  explicit PackedOrder(std::size_t count) { ids_.reserve(count); }

  // The key of the next item is written here, then the item is added with one of the two below.
  std::string& NextKey() {
    scratch_.clear();
    return scratch_;
  }
  // Adds an item with the key written into NextKey().
  void AddKeyed() {
    if (!fits()) return AddUnkeyed();
    ids_.push_back(deduplicating_ ? intern(scratch_) : append(scratch_));
    // Where keys rarely repeat, looking them up costs more than it saves: the rest of the batch
    // keeps every key, and equal keys meet in the sort instead.
    if (deduplicating_ && ids_.size() % deduplicationCheck == 0 && !starts_.empty() &&
        4 * (starts_.size() - 1) > 3 * (ids_.size() - unkeyedCount_)) {
      deduplicating_ = false;
      std::vector<std::uint64_t>().swap(slots_);
      // Every further item brings a key about as long as those so far.
      const std::size_t items = ids_.capacity();
      starts_.reserve(items + 1);
      bytes_.reserve(bytes_.size() / ids_.size() * items + items / 4);
    }
  }
  // Adds an item that only `compare` can place.
  void AddUnkeyed() {
    ids_.push_back(unkeyed);
    ++unkeyedCount_;
  }

  std::size_t UnkeyedCount() const { return unkeyedCount_; }

  // After the last item: lets `edit` change each key in place (keeping equal keys equal and
  // different ones different), or take all items of that key out of keyed order by returning
  // false.
  template <typename Edit>
  void EditKeys(Edit edit) {
    std::vector<std::uint64_t>().swap(slots_);
    std::vector<std::uint32_t> unkeyedIds;
    for (std::uint32_t id = 0; id + 1 < starts_.size(); ++id) {
      const std::span<char> key(bytes_.data() + starts_[id], starts_[id + 1] - starts_[id]);
      if (!edit(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(key.data()), key.size())))
        unkeyedIds.push_back(id);
    }
    if (unkeyedIds.empty()) return;
    std::vector<bool> dropped(starts_.size(), false);
    for (const std::uint32_t id : unkeyedIds) dropped[id] = true;
    for (std::uint32_t& id : ids_) {
      if (id != unkeyed && dropped[id]) {
        id = unkeyed;
        ++unkeyedCount_;
      }
    }
  }

  // The positions of the items in ascending order; `compare(i, j)` orders items i and j as the
  // scheme's comparison does (negative, zero or positive). It is called only where a key cannot
  // answer: when one of the two is unkeyed (or, past 2^32 items, for every comparison).
  template <typename Compare>
  std::vector<std::size_t> Order(Compare compare) {
    std::vector<std::uint64_t>().swap(slots_);
    if (ids_.size() > std::numeric_limits<std::uint32_t>::max()) {
      return StableOrder(ids_.size(),
                         [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
    }
    std::uint32_t distinct = 0;
    const std::vector<std::uint32_t> ranks = rankKeys(distinct);
    std::string().swap(bytes_);
    std::vector<std::uint32_t>().swap(starts_);
    if (unkeyedCount_ == 0) return placeByRank(ranks, distinct);
    return mergeWithUnkeyed(ranks, distinct, compare);
  }

 private:
  static constexpr std::uint32_t unkeyed = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t deduplicationCheck = 8192;
  // Below this many keys, sorting by comparison is as fast as by radix and needs no second copy.
  static constexpr std::size_t radixThreshold = 4096;

  // Keys live in one block and are numbered by 32 bits.
  bool fits() const {
    return bytes_.size() + scratch_.size() < unkeyed && starts_.size() < unkeyed - 1;
  }

  static std::uint64_t hashOf(std::string_view key) {
    std::uint64_t hash = 0x9E3779B97F4A7C15u ^ key.size();
    std::size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, key.data() + at, 8);
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
      hash ^= hash >> 32;
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, key.data() + at, key.size() - at);
    hash = (hash ^ rest) * 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 29;
    hash *= 0xC4CEB9FE1A85EC53u;
    return hash ^ (hash >> 32);
  }

  std::string_view keyOf(std::uint32_t id) const {
    return std::string_view(bytes_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }

  std::uint32_t append(std::string_view key) {
    if (starts_.empty()) starts_.push_back(0);
    bytes_.append(key);
    starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return static_cast<std::uint32_t>(starts_.size() - 2);
  }

  // The number of the key, a new one when it is new. A slot holds a key's hash beside its number,
  // so that looking up mostly touches the table alone.
  std::uint32_t intern(std::string_view key) {
    if (starts_.empty()) starts_.push_back(0);
    const auto distinct = static_cast<std::uint32_t>(starts_.size() - 1);
    if (2 * (std::size_t{distinct} + 1) > slots_.size()) grow();
    const auto hash = static_cast<std::uint32_t>(hashOf(key));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) {
        slots_[slot] = std::uint64_t{hash} << 32 | (distinct + 1);
        bytes_.append(key);
        starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        return distinct;
      }
      const auto id = static_cast<std::uint32_t>(entry) - 1;
      if (entry >> 32 == hash && keyOf(id) == key) return id;
    }
  }

  void grow() {
    std::vector<std::uint64_t> slots(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint64_t entry : slots_) {
      if (entry == 0) continue;
      std::size_t slot = (entry >> 32) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = entry;
    }
    slots_.swap(slots);
  }

  // The rank of every key among the distinct ones, equal keys ranking equal, and the number of
  // distinct keys. Sorting the keys' first eight bytes as one word decides most comparisons
  // without reading the keys.
  std::vector<std::uint32_t> rankKeys(std::uint32_t& distinct) const {
    const std::size_t count = starts_.empty() ? 0 : starts_.size() - 1;
    std::vector<Keyed64> entries;  // a key's first eight bytes, and its number
    entries.reserve(count);
    for (std::uint32_t id = 0; id < count; ++id) {
      const std::string_view key = keyOf(id);
      std::uint64_t head = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        head = head << 8 | (i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0);
      }
      entries.emplace_back(head, id);
    }
    const auto byKey = [&](const Keyed64& a, const Keyed64& b) {
      if (a.key() != b.key()) return a.key() < b.key();
      return keyOf(a.index) < keyOf(b.index);
    };
    // Equal keys take one rank, so the sorts need not be stable.
    if (count < radixThreshold) {
      std::sort(entries.begin(), entries.end(), byKey);
    } else {
      StableRadixSort(entries);
      for (std::size_t start = 0, end; start < count; start = end) {
        for (end = start + 1; end < count && entries[end].key() == entries[start].key();) ++end;
        if (end - start > 1) {
          std::sort(entries.begin() + static_cast<std::ptrdiff_t>(start),
                    entries.begin() + static_cast<std::ptrdiff_t>(end), byKey);
        }
      }
    }
    std::vector<std::uint32_t> ranks(count);
    distinct = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && byKey(entries[i - 1], entries[i])) ++distinct;
      ranks[entries[i].index] = distinct;
    }
    if (count > 0) ++distinct;
    return ranks;
  }

  // Every item keyed: a counting sort by rank, equal keys in input order.
  std::vector<std::size_t> placeByRank(const std::vector<std::uint32_t>& ranks,
                                       std::uint32_t distinct) const {
    std::vector<std::uint32_t> next(std::size_t{distinct} + 1, 0);
    for (const std::uint32_t id : ids_) ++next[ranks[id] + 1];
    for (std::size_t rank = 1; rank < next.size(); ++rank) next[rank] += next[rank - 1];
    std::vector<std::size_t> sorted(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) sorted[next[ranks[ids_[i]]]++] = i;
    return sorted;
  }

  struct Item {
    std::uint32_t rank;  // `unkeyed` without a key
    std::uint32_t index;
  };

  // The merge of StableSort by `compare`, in fewer steps. Its runs are aligned blocks of 1, 2,
  // 4 ... items; a block without unkeyed items is merged from keyed items alone, which order by
  // rank, so it ends in stable rank order, and a counting sort gives that at once. So only the
  // blocks that hold an unkeyed item are merged, each from the two halves the merge would take.
  template <typename Compare>
  std::vector<std::size_t> mergeWithUnkeyed(const std::vector<std::uint32_t>& ranks,
                                            std::uint32_t distinct, Compare compare) const {
    std::vector<std::uint32_t> unkeyedAt;  // ascending
    unkeyedAt.reserve(unkeyedCount_);
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == unkeyed) unkeyedAt.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<Item> items = placeCleanBlocks(ranks, distinct, unkeyedAt);
    const auto less = [&](const Item& a, const Item& b) {
      if ((a.rank != unkeyed) & (b.rank != unkeyed)) return a.rank < b.rank;
      return compare(std::size_t{a.index}, std::size_t{b.index}) < 0;
    };
    const std::size_t count = items.size();
    std::vector<Item> merged(count);
    for (std::size_t width = 1; width < count; width *= 2) {
      std::size_t done = count;  // the block last merged
      for (const std::uint32_t at : unkeyedAt) {
        const std::size_t low = at / (2 * width) * (2 * width);
        if (low == done) continue;
        done = low;
        const std::size_t high = std::min(low + 2 * width, count);
        MergeRuns(items, merged, low, std::min(low + width, count), high, less);
        std::copy(merged.begin() + static_cast<std::ptrdiff_t>(low),
                  merged.begin() + static_cast<std::ptrdiff_t>(high),
                  items.begin() + static_cast<std::ptrdiff_t>(low));
      }
    }
    std::vector<std::size_t> sorted(count);
    for (std::size_t i = 0; i < count; ++i) sorted[i] = items[i].index;
    return sorted;
  }

  // The first place of the largest aligned block around the keyed item at `i` that holds no
  // unkeyed item: two places share the block of 2^k items when they agree on every bit from k up.
  static std::size_t cleanBlockStart(std::uint32_t i, int top,
                                     const std::vector<std::uint32_t>& unkeyedAt) {
    const auto highestDifferentBit = [i](std::uint32_t other) {
      return static_cast<int>(std::bit_width(i ^ other)) - 1;
    };
    const auto after = std::lower_bound(unkeyedAt.begin(), unkeyedAt.end(), i);
    int level = top;
    if (after != unkeyedAt.end()) level = std::min(level, highestDifferentBit(*after));
    if (after != unkeyedAt.begin()) level = std::min(level, highestDifferentBit(*std::prev(after)));
    return std::size_t{i} >> level << level;
  }

  // The items as the merge leaves them once every largest block without unkeyed items is
  // sorted: each such block holds its keyed items in stable rank order, and each unkeyed item
  // stays in its place.
  std::vector<Item> placeCleanBlocks(const std::vector<std::uint32_t>& ranks,
                                     std::uint32_t distinct,
                                     const std::vector<std::uint32_t>& unkeyedAt) const {
    const std::size_t count = ids_.size();
    std::vector<std::uint32_t> byRank(count - unkeyedAt.size());  // keyed items, stable
    {
      std::vector<std::uint32_t> next(std::size_t{distinct} + 1, 0);
      for (const std::uint32_t id : ids_) {
        if (id != unkeyed) ++next[ranks[id] + 1];
      }
      for (std::size_t rank = 1; rank < next.size(); ++rank) next[rank] += next[rank - 1];
      for (std::size_t i = 0; i < count; ++i) {
        if (ids_[i] != unkeyed) byRank[next[ranks[ids_[i]]]++] = static_cast<std::uint32_t>(i);
      }
    }
    // The last merge makes one block of 2^top items.
    const int top = static_cast<int>(std::bit_width(count - 1));
    std::vector<Item> items(count);
    for (const std::uint32_t at : unkeyedAt) items[at] = {unkeyed, at};
    std::vector<std::uint32_t> filled(count, 0);  // by the first place of a block
    for (const std::uint32_t i : byRank) {
      const std::size_t start = cleanBlockStart(i, top, unkeyedAt);
      items[start + filled[start]++] = {ranks[ids_[i]], i};
    }
    return items;
  }

  std::string scratch_;
  std::vector<std::uint32_t> ids_;  // per item: its key's number, or `unkeyed`
  std::size_t unkeyedCount_ = 0;
  std::string bytes_;                  // the distinct keys one after the other
  std::vector<std::uint32_t> starts_;  // where each distinct key starts, and the end
  std::vector<std::uint64_t> slots_;   // the hash table: a key's hash, its number + 1; 0 free
  bool deduplicating_ = true;
};

}  // namespace zodider::order
