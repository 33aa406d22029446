/*
 * Turns a float into log text. NaN and the infinities get fixed words, and very small or very
 * large magnitudes use shortest scientific digits with a compacted exponent. Everything else uses
 * shortest fixed digits.
 */
#include "graph/nodes/float_text.h"

#include <charconv>
#include <cmath>

namespace vorlo {
namespace {

// to_chars without a precision gives the fewest digits that read back as the same float.
std::string shortest(float value, std::chars_format format) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  (void)ec;  // 64 bytes hold any float
  return std::string(buffer, end);
}

// "1.5e+16" -> "1.5e16", "1e-05" -> "1e-5".
std::string compact_exponent(std::string text) {
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent[0] == '-';
  const auto digits = exponent.find_first_not_of("+-0");
  return mantissa + "e" + (negative ? "-" : "") +
         (digits == std::string::npos ? "0" : exponent.substr(digits));
}

}  // namespace

std::string float_debug_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const float magnitude = std::fabs(value);
  if (magnitude != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f)) {
    return compact_exponent(shortest(value, std::chars_format::scientific));
  }
  std::string text = shortest(value, std::chars_format::fixed);
  // 1.0f prints as "1" in fixed form, so ".0" marks it as a float value: "1.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace vorlo
