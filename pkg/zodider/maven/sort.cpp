#include "pkg/zodider/maven/sort.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "pkg/zodider/maven/sort_internal.h"
#include "pkg/zodider/maven/version_internal.h"
#include "pkg/zodider/order/packed_order.h"

namespace zodider::maven {

// A version of a batch is its parts as one sequence of tokens: each list's own parts, then a
// token for its sub-list followed by the sub-list's parts, and an end token where the version
// ends (parsed lists form a chain: a sub-list is always the last element of its list). Two such
// sequences compare token by token as the versions compare part by part if each token orders
// against the others at its place as its part does, an end token standing for the absent parts
// past the end. Parts order by kind as qualifier < list < number; against an absent part a
// number orders by its value against 0, a qualifier by its rank against the release's, a list
// by its elements. So the tags go:
//
//   low qualifiers < list below absent < end < high qualifiers < list above absent < numbers
//
// A release qualifier kept because parts follow it ("12.0.7-GA.11") equals an absent part, so
// against the end of a shorter list it orders as the parts after it do; its tag says which way.
// Above the end it would also have to order below every list, and lists that order below an
// absent part come before the end; so it is keyed above the end only first in a sub-list, where
// no end and no such list meets it. A sub-list without parts of its own ("2.9-Final4", whose
// release qualifier is trimmed) is keyed as a list that starts with its own sub-list.
//
// Three things break that order, and versions that hold them are left unkeyed:
// - wildcards, which equal everything;
// - a zero followed in its list by a qualifier ("1.0.alpha.1"), or a release qualifier followed
//   by parts above an absent part anywhere but first in a sub-list ("1.ga.1"): a null part
//   equals an absent part, so its place would have to depend on what follows it, and the two
//   nulls differ from each other;
// - a high qualifier (sp, unknown) after other parts of its list ("1.sp.1"), or a sub-list
//   without parts of its own that orders below an absent part ("1-0-alpha"): the qualifier
//   orders after an absent part, the list before it, yet the list after the qualifier.
// A list's token tells its sign against an absent part: the sign of its first part that is not
// null, a low qualifier (negative) or a number or high qualifier (positive; a zero is followed
// by a number). Of two lists of different signs, the first parts then decide as the tokens do.
// A high qualifier first in the whole version ("Hoxton.SR1") may still meet a negative list
// ("0.0-SNAPSHOT") and the end ("0") there; the batch's KeyStarts settle that place.
namespace {

enum : std::uint8_t {
  lowQualifierTag = 0x10,  // + rank: alpha, beta, milestone, rc, snapshot
  releaseBelowAbsentTag = lowQualifierTag + releaseQualifierRank,
  spBelowListsTag = 0x1E,  // at the start of a batch where no version is empty
  unknownBelowListsTag = 0x1F,
  negativeListTag = 0x20,
  endTag = 0x30,
  releaseAboveAbsentTag = 0x38,
  spTag = 0x40,
  unknownTag = 0x41,  // followed by the qualifier's text
  positiveListTag = 0x50,
};
static_assert(releaseQualifierRank < spBelowListsTag - lowQualifierTag);
static_assert(positiveListTag < order::firstNumberByte);

std::string_view textOf(const FlatPart& part, std::string_view partText) {
  return partText.substr(part.offset, part.length);
}

// The sign against absent parts of the parts from `at` on: that of the first one that is not
// null, in the flat layout's order (a list's own parts, then its sub-list's), as comparing them
// one by one against absent parts reads them.
int signFrom(std::span<const FlatPart> flat, std::size_t at) {
  for (; at < flat.size(); ++at) {
    const FlatPart& part = flat[at];
    if (part.kind == partKind::numeric && (part.big || part.number != 0)) return 1;
    if (part.kind == partKind::string && part.rank != releaseQualifierRank) {
      return part.rank < releaseQualifierRank ? -1 : 1;
    }
  }
  return 0;
}

// The token of a list that starts at `at`; false when it orders below an absent part yet starts
// with a sub-list ("1-0-alpha"), or, as only hand-built lists may be, is null or not the last
// element of its list.
bool writeList(std::span<const FlatPart> flat, std::size_t at, order::KeyWriter& key,
               KeyStarts& starts) {
  if (at + flat[at].size != flat.size() || flat[at].size < 2) return false;
  const int sign = signFrom(flat, at + 1);
  if (sign == 0 || (sign < 0 && flat[at + 1].kind == partKind::list)) return false;
  if (at == 1 && sign < 0) ++starts.negativeLists;
  key.Tag(sign < 0 ? negativeListTag : positiveListTag);
  return true;
}

bool writeRelease(std::span<const FlatPart> flat, std::size_t at, order::KeyWriter& key) {
  const int sign = signFrom(flat, at + 1);
  if (sign < 0) {
    key.Tag(releaseBelowAbsentTag);
    return true;
  }
  if (sign == 0 || at == 1 || flat[at - 1].kind != partKind::list) return false;
  key.Tag(releaseAboveAbsentTag);
  return true;
}

bool writeQualifier(const FlatPart& part, std::string_view partText, bool firstOfList,
                    bool firstOfVersion, order::KeyWriter& key, KeyStarts& starts) {
  if (part.rank < releaseQualifierRank) {
    key.Tag(static_cast<std::uint8_t>(lowQualifierTag + part.rank));
    return true;
  }
  if (!firstOfList) return false;
  if (firstOfVersion) ++starts.highQualifiers;
  if (part.rank == unknownQualifierRank) {
    key.Tag(unknownTag);
    key.Text(textOf(part, partText));
  } else {
    key.Tag(spTag);
  }
  return true;
}

}  // namespace

bool WriteSortKey(std::span<const FlatPart> flat, std::string_view partText, order::KeyWriter& key,
                  KeyStarts& starts) {
  if (flat.size() == 1) ++starts.ends;
  bool zeroPending = false;  // a zero not yet followed by a number above it
  for (std::size_t i = 1; i < flat.size(); ++i) {
    const FlatPart& part = flat[i];
    switch (part.kind) {
      case partKind::wildcard:
        return false;
      case partKind::list:
        if (zeroPending || !writeList(flat, i, key, starts)) return false;
        break;
      case partKind::numeric:
        if (part.big) {
          key.Decimal(textOf(part, partText));
        } else {
          key.Number(part.number);
        }
        zeroPending = !part.big && part.number == 0;
        break;
      case partKind::string:
        if (!zeroPending && part.rank == releaseQualifierRank) {
          if (!writeRelease(flat, i, key)) return false;
          break;
        }
        if (zeroPending || !writeQualifier(part, partText, flat[i - 1].kind == partKind::list,
                                           i == 1, key, starts)) {
          return false;
        }
        break;
    }
  }
  // A zero last in its list: only hand-built lists keep one.
  if (zeroPending) return false;
  key.Tag(endTag);
  return true;
}

bool WriteNumbersKey(std::string_view text, order::KeyWriter& key, KeyStarts& starts) {
  // One pass, a number at a time, that stops at the first character of another shape; numbers
  // are kept until the text is known to be taken, zeros written only once a number above zero
  // follows them.
  std::array<std::uint64_t, 32> numbers;
  std::size_t count = 0, written = 0, at = 0;
  bool anyDigit = false;
  const auto isDigit = [&](std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
  };
  for (;;) {
    const std::size_t start = at;
    while (isDigit(at) && text[at] == '0') ++at;
    const std::size_t first = at;
    std::uint64_t value = 0;
    for (; isDigit(at); ++at) value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Numbers of 20 digits and more are left to the general reading.
    if (at - first > 19 || count == numbers.size()) return false;
    anyDigit = anyDigit || at > start;
    numbers[count++] = value;
    if (value != 0) written = count;
    if (at == text.size()) break;
    if (text[at++] != '.') return false;
  }
  if (!anyDigit) return false;
  for (std::size_t i = 0; i < written; ++i) key.Number(numbers[i]);
  if (written == 0) ++starts.ends;
  key.Tag(endTag);
  return true;
}

bool SettleKeyStart(std::span<std::uint8_t> key, const KeyStarts& starts) {
  if (starts.highQualifiers == 0 || starts.negativeLists == 0) return true;
  const bool high = key[0] == spTag || key[0] == unknownTag;
  const bool negative = key[0] == negativeListTag;
  const bool end = key.size() == 1 && key[0] == endTag;
  // A high qualifier orders below every list. With no empty version in the batch it takes its
  // place below them; otherwise the three kinds order in a cycle, and the versions of the
  // smallest kind leave keyed order (empty ones first, then lists, on a tie).
  const std::size_t fewest = std::min({starts.ends, starts.negativeLists, starts.highQualifiers});
  if (starts.ends > 0 && starts.ends == fewest) {
    if (end) return false;
  } else if (starts.ends > 0) {
    if (starts.negativeLists == fewest) return !negative;
    return !high;
  }
  if (high) key[0] = key[0] == spTag ? spBelowListsTag : unknownBelowListsTag;
  return true;
}

namespace {

// The parts of the batch's unkeyed versions, so that comparing them allocates nothing; keyed
// versions are read again from their texts when an unkeyed one meets them. The merge meets one
// version many times in a row, so the last two read again are kept. Where unkeyed versions are
// many, every version's parts are kept instead.
class UnkeyedParts {
 public:
  void add(std::size_t index, std::span<const FlatPart> flat, std::string_view partText) {
    entries_.push_back(
        {index, findLead(flat), flat_.size(), flat.size(), text_.size(), partText.size()});
    flat_.insert(flat_.end(), flat.begin(), flat.end());
    text_ += partText;
  }

  // Keeps the parts of every text (all of which read).
  void keepEvery(std::span<const std::string_view> texts) {
    entries_.clear();
    flat_.clear();
    text_.clear();
    std::vector<FlatPart> flat;
    std::string partText;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      readFlat(texts[i], flat, partText);
      add(i, flat, partText);
    }
  }

  // The parts of the version at `index`, whose text is `original`, keeping those of `other`.
  VersionView view(std::size_t index, std::string_view original, std::size_t other) {
    const auto found =
        entries_.size() > index && entries_[index].index == index
            ? entries_.begin() + static_cast<std::ptrdiff_t>(index)
            : std::lower_bound(entries_.begin(), entries_.end(), index,
                               [](const entry& e, std::size_t i) { return e.index < i; });
    if (found != entries_.end() && found->index == index) {
      return {found->lead,
              std::span<const FlatPart>(flat_).subspan(found->flatStart, found->flatSize),
              std::string_view(text_).substr(found->textStart, found->textSize)};
    }
    for (const reread& kept : reread_) {
      if (kept.index == index) return {kept.lead, kept.flat, kept.text};
    }
    reread& slot = reread_[0].index == other ? reread_[1] : reread_[0];
    // It read before, so it reads again.
    readFlat(original, slot.flat, slot.text);
    slot.lead = findLead(slot.flat);
    slot.index = index;
    return {slot.lead, slot.flat, slot.text};
  }

 private:
  struct entry {
    std::size_t index;
    LeadNumbers lead;
    std::size_t flatStart, flatSize, textStart, textSize;
  };
  struct reread {
    std::size_t index = std::numeric_limits<std::size_t>::max();
    LeadNumbers lead;
    std::vector<FlatPart> flat;
    std::string text;
  };
  std::vector<entry> entries_;  // in input order
  std::vector<FlatPart> flat_;
  std::string text_;
  std::array<reread, 2> reread_;
};

}  // namespace

std::expected<std::vector<std::size_t>, SortFailure> SortOrder(
    std::span<const std::string_view> texts) {
  order::PackedOrder batch(texts.size());
  KeyStarts starts;
  UnkeyedParts unkeyed;
  std::vector<FlatPart> flat;
  std::string partText;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    order::KeyWriter key(batch.NextKey());
    if (WriteNumbersKey(texts[i], key, starts)) {
      batch.AddKeyed();
      continue;
    }
    if (const Error* error = readFlat(texts[i], flat, partText)) {
      return std::unexpected(SortFailure{i, *error});
    }
    if (WriteSortKey(flat, partText, key, starts)) {
      batch.AddKeyed();
    } else {
      batch.AddUnkeyed();
      unkeyed.add(i, flat, partText);
    }
  }
  batch.EditKeys([&](std::span<std::uint8_t> key) { return SettleKeyStart(key, starts); });
  if (batch.UnkeyedCount() > texts.size() / 16) unkeyed.keepEvery(texts);
  // Versions that leave keyed order at the end are read again like every keyed one.
  return batch.Order([&](std::size_t a, std::size_t b) {
    const VersionView left = unkeyed.view(a, texts[a], b);
    const VersionView right = unkeyed.view(b, texts[b], a);
    return compareViews(left, right);
  });
}

std::vector<std::size_t> SortOrder(std::span<const Version* const> versions) {
  order::PackedOrder batch(versions.size());
  KeyStarts starts;
  for (const Version* version : versions) {
    const auto& data = detail::VersionAccess::Data(*version);
    order::KeyWriter key(batch.NextKey());
    if (WriteSortKey(data.flat, data.text, key, starts)) {
      batch.AddKeyed();
    } else {
      batch.AddUnkeyed();
    }
  }
  batch.EditKeys([&](std::span<std::uint8_t> key) { return SettleKeyStart(key, starts); });
  return batch.Order(
      [&](std::size_t a, std::size_t b) { return versions[a]->CompareTo(*versions[b]); });
}

}  // namespace zodider::maven
