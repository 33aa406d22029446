#pragma once
// Windowed-sinc FIR design (Blackman window) and the sliding weighted sum that
// applies it. Frequencies are normalised to cycles per sample (0.5 = Nyquist).
// Everything is 64-bit; every function returns a new vector.

#include <cstdint>
#include <span>
#include <vector>

namespace vorlo::filters {

// frequency / sample_rate.
double cutoff_from_frequency(std::uint32_t sample_rate, double frequency);

// Even number of taps, ceil(4 / transition_bandwidth) rounded up to even.
std::vector<double> lowpass_filter(double cutoff, double transition_bandwidth);
// Spectral inversion of the low-pass: unit impulse at index length/2.
std::vector<double> highpass_filter(double cutoff, double transition_bandwidth);
// The high-pass run through the low-pass; aborts unless low_frequency <= high_frequency.
std::vector<double> bandpass_filter(double low_frequency, double high_frequency,
                                    double transition_bandwidth);

// out[i] = sum_j taps[j] * signal[i - h + j] with h = taps.size() / 2 and samples
// outside the signal counted as zero (taps are not reversed). The result has
// signal.size() - 1 + h values, or none when that is not positive.
std::vector<double> convolve(std::span<const double> taps, std::span<const double> signal);

}  // namespace vorlo::filters
