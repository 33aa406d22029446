#pragma once
// One LED colour from one spectral result: the low, middle and high thirds of
// the bands drive red, green and blue, scaled by the window's peak.

#include <span>

#include "hardware/led_serial_controller.h"

namespace vorlo {

ColorTriple color_from_spectrum(std::span<const float> bands, float peak);

}  // namespace vorlo
