// Package-private: the byte key a Maven version sorts by in a batch, for the batch sort, its
// tests and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pkg/zodider/maven/version_internal.h"
#include "pkg/zodider/order/packed_order.h"

namespace zodider::maven {

// How many versions of a batch start with each of three kinds that no single order of tags can
// rank against each other (the three order in a cycle), so that the batch's key starts are
// settled once all keys are written.
struct KeyStarts {
  std::size_t highQualifiers = 0;  // sp or an unknown qualifier, as in "Hoxton.SR1"
  std::size_t negativeLists = 0;   // a sub-list before an absent part, as in "0.0-SNAPSHOT"
  std::size_t ends = 0;            // nothing at all, as in "0" or "0.0"
};

// Writes the key of a version in the flat layout (parts in the order readFlat gives them): of
// two keyed versions of one batch, once SettleKeyStart has run over the batch, the keys compare
// byte by byte as the versions compare. False, with the key unfinished, for a version whose order
// no key can stand for: wildcards, and qualifiers or zeros where they make Maven's order cycle.
bool WriteSortKey(std::span<const FlatPart> flat, std::string_view partText, order::KeyWriter& key,
                  KeyStarts& starts);

// The key of a text of numbers and dots alone ("1.2.3", "2024.01.15"), read straight from the
// text: the key readFlat and WriteSortKey give. False, with nothing written, for a text of
// another shape, of more than 32 numbers, or with a number of 20 digits or more.
bool WriteNumbersKey(std::string_view text, order::KeyWriter& key, KeyStarts& starts);

// Settles one key of a batch whose keys started as `starts` says; false when the version must
// leave keyed order (its kind, the smallest, closes a cycle of the three kinds).
bool SettleKeyStart(std::span<std::uint8_t> key, const KeyStarts& starts);

}  // namespace zodider::maven
