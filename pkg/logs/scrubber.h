// What the service's logs never show: the names of fields whose values are redacted, held
// lower-cased at compile time so that a log writer compares lower-cased field names with them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace logs {

// A field name held lower-cased; lowering happens when the program is compiled, so holding the
// keys costs nothing at start-up.
template <std::size_t N>
struct LowerCaseKey {
  char text[N]{};

  consteval LowerCaseKey(const char (&source)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      char c = source[i];
      text[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  constexpr std::string_view View() const { return {text, N - 1}; }
};

inline constexpr LowerCaseKey kSessionIdKey{"sessionId"};
inline constexpr LowerCaseKey kPasswordKey{"password"};

// The fields whose values are redacted from logs, compared against lower-cased field names.
inline constexpr std::array<std::string_view, 2> kRedactedKeys{kSessionIdKey.View(),
                                                               kPasswordKey.View()};

}  // namespace logs
