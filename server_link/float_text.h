// The text of a float as the SOAP runtime writes it: what "%.9G" of the C
// locale prints for the value as a double, "NaN", "INF" and "-INF" for the
// special values. Made with integer arithmetic instead of the C library's
// formatter, which costs a report more than a tenth of its instructions.
#pragma once

#include <cstddef>

namespace qv {

// Room for the longest text, "-1.17549435E-38", and its null.
constexpr std::size_t kFloatTextSize = 24;

// Writes the text of value and its null into out; returns its length.
std::size_t float_text(float value, char (&out)[kFloatTextSize]);

}  // namespace qv
