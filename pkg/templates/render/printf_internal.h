// The print, printf and println engine of the template functions: Go-style verbs with flags,
// width and precision over JSON values. Internal to the renderer (functions.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pkg/templates/render/value_internal.h"

namespace templates::render {

// A float as the template language prints it: the shortest text that reads back to the same
// value, with an exponent for very large or small magnitudes.
std::string FormatFloat(double d);

// print: the operands' texts, separated by a space when neither side is a text.
std::string Sprint(std::span<const Value> args);

// printf: format with its verbs applied to args in turn; a verb without an operand, an operand
// without a verb and a verb of the wrong kind are written into the result, as the language does.
std::string Sprintf(std::string_view format, std::span<const Value> args);

}  // namespace templates::render
