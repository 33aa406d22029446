#pragma once
// Debug text of a sample in log lines: shortest round-trip digits, always with
// a fraction or an exponent ("0.25", "1.0", "1e-5", "NaN", "inf").

#include <string>

namespace vorlo {

std::string float_debug_text(float value);

}  // namespace vorlo
