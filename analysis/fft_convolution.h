#pragma once
// The sliding weighted sum of vorlo::filters::convolve computed by overlap-save
// with 64-bit FFTs: the same output up to floating-point rounding, at a small
// fraction of the cost for long signals and filters of hundreds of taps.
// Signals holding an infinity or NaN go through the direct form.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace vorlo {

class FftConvolution {
 public:
  explicit FftConvolution(std::vector<double> taps);

  const std::vector<double>& taps() const { return taps_; }
  // Fills `out` with what filters::convolve(taps(), signal) returns (same
  // length and alignment); `out` is reused so that repeated calls on long
  // signals do not fault in fresh pages every time.
  void apply(std::span<const double> signal, std::vector<double>& out);

 private:
  struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
  };

  std::vector<double> taps_;
  std::size_t block_;  // transform length
  fftw_plan forward_;
  fftw_plan backward_;
  std::vector<std::complex<double>> taps_spectrum_;  // reversed taps, scaled by 1/block
  std::unique_ptr<double[], FftwFree> time_;
  std::unique_ptr<std::complex<double>[], FftwFree> spectrum_;
};

}  // namespace vorlo
