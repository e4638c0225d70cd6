// Sorting for the version schemes: a stable merge sort that stays in bounds and ends whatever the
// comparison answers (version orders with wildcards are not strict weak orders), and a stable
// radix sort of packed keys.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zodider::order {

// Merges the sorted runs [low, middle) and [middle, high) of `items` into the same places of
// `merged`. Every step is bounded by the run limits, never by what `less` says.
template <typename T, typename Less>
void MergeRuns(std::vector<T>& items, std::vector<T>& merged, std::size_t low, std::size_t middle,
               std::size_t high, Less& less) {
  std::size_t left = low, right = middle, target = low;
  while (left < middle && right < high) {
    // Take from the right only when it is strictly less, so equal items keep their order.
    // Choosing an index rather than a branch spares the mispredictions of cheap comparisons.
    const bool fromRight = less(items[right], items[left]);
    merged[target++] = std::move(items[fromRight ? right : left]);
    right += fromRight;
    left += !fromRight;
  }
  while (left < middle) merged[target++] = std::move(items[left++]);
  while (right < high) merged[target++] = std::move(items[right++]);
}

// Bottom-up: runs of width 1, 2, 4 ... merged pairwise, aligned to multiples of their width.
template <typename T, typename Less>
void StableSort(std::vector<T>& items, Less less) {
  const std::size_t count = items.size();
  std::vector<T> merged(count);
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t low = 0; low < count; low += 2 * width) {
      MergeRuns(items, merged, low, std::min(low + width, count), std::min(low + 2 * width, count),
                less);
    }
    items.swap(merged);
  }
}

// The indices 0..count-1 ordered by `less` on indices, equal items kept in input order.
template <typename Less>
std::vector<std::size_t> StableOrder(std::size_t count, Less less) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  StableSort(order, less);
  return order;
}

// A key of one word with its item's number, in 12 bytes: the word is kept as two halves so that
// a batch of them takes a quarter less memory than with a word-aligned key.
struct Keyed64 {
  Keyed64(std::uint64_t key, std::uint32_t index)
      : high(static_cast<std::uint32_t>(key >> 32)),
        low(static_cast<std::uint32_t>(key)),
        index(index) {}
  std::uint64_t key() const { return std::uint64_t{high} << 32 | low; }

  std::uint32_t high, low;
  std::uint32_t index;
};

// A stable radix sort by the keys, a byte at a time from the lowest: no comparisons at all, and
// no pass over a byte that every key has the same.
inline void StableRadixSort(std::vector<Keyed64>& items) {
  std::uint64_t all = ~std::uint64_t{0}, any = 0;
  for (const Keyed64& item : items) {
    all &= item.key();
    any |= item.key();
  }
  std::vector<Keyed64> buffer;
  for (int shift = 0; shift < 64; shift += 8) {
    if (((all ^ any) >> shift & 0xFF) == 0) continue;
    if (buffer.empty()) buffer.resize(items.size(), Keyed64(0, 0));
    std::array<std::size_t, 257> starts{};
    for (const Keyed64& item : items) ++starts[((item.key() >> shift) & 0xFF) + 1];
    for (std::size_t digit = 1; digit < starts.size(); ++digit) starts[digit] += starts[digit - 1];
    for (const Keyed64& item : items) buffer[starts[(item.key() >> shift) & 0xFF]++] = item;
    items.swap(buffer);
  }
}

}  // namespace zodider::order
