#include "analysis/fft_convolution.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/fftw_plans.h"
#include "common/filters.h"

namespace vorlo {
namespace {

// Long enough that most of every block is output, short enough to stay in cache.
constexpr std::size_t kMinBlock = 4096;

}  // namespace

FftConvolution::FftConvolution(std::vector<double> taps)
    : taps_(std::move(taps)),
      block_(std::max(kMinBlock, std::bit_ceil(2 * taps_.size()))),
      forward_(fftw_plans::double_forward(static_cast<int>(block_))),
      backward_(fftw_plans::double_backward(static_cast<int>(block_))),
      taps_spectrum_(block_ / 2 + 1),
      time_(fftw_alloc_real(block_)),
      spectrum_(reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(block_ / 2 + 1))) {
  // The sum runs over the taps in their own order (a correlation), which is a
  // convolution with the reversed taps. The inverse transform is unscaled.
  std::fill_n(time_.get(), block_, 0.0);
  const double scale = 1.0 / static_cast<double>(block_);
  std::transform(taps_.rbegin(), taps_.rend(), time_.get(), [scale](double t) { return t * scale; });
  fftw_execute_dft_r2c(forward_, time_.get(), reinterpret_cast<fftw_complex*>(spectrum_.get()));
  std::copy_n(spectrum_.get(), taps_spectrum_.size(), taps_spectrum_.begin());
}

void FftConvolution::apply(std::span<const double> signal, std::vector<double>& out) {
  const auto n_taps = static_cast<std::ptrdiff_t>(taps_.size());
  // An infinity or NaN would spread over a whole block in the frequency
  // domain instead of over the taps around it: such signals take the direct form.
  const bool finite = std::all_of(signal.begin(), signal.end(), [](double x) {
    return std::isfinite(x);
  });
  if (n_taps == 0 || !finite) {
    out = filters::convolve(taps_, signal);
    return;
  }
  const auto n = static_cast<std::ptrdiff_t>(signal.size());
  const std::ptrdiff_t half = n_taps / 2;
  const std::ptrdiff_t length = n - 1 + half;
  out.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(length, 0)));
  const auto block = static_cast<std::ptrdiff_t>(block_);
  // Each block of `block` input samples, starting `half` before its first
  // output, yields `step` outputs; its first n_taps - 1 circular results wrap
  // around and are dropped.
  const std::ptrdiff_t step = block - n_taps + 1;
  auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_.get());
  for (std::ptrdiff_t first_out = 0; first_out < length; first_out += step) {
    const std::ptrdiff_t start = first_out - half;
    // Samples outside the signal are zeros.
    const std::ptrdiff_t from = std::clamp<std::ptrdiff_t>(start, 0, n);
    const std::ptrdiff_t to = std::clamp<std::ptrdiff_t>(start + block, 0, n);
    double* const buffer = time_.get();
    std::fill(buffer, buffer + block, 0.0);
    std::copy(signal.begin() + from, signal.begin() + to, buffer + (from - start));
    fftw_execute_dft_r2c(forward_, time_.get(), spectrum);
    for (std::size_t k = 0; k < taps_spectrum_.size(); ++k) {
      // Written out: std::complex's operator* takes a slow path for infinities.
      const double re = spectrum[k][0], im = spectrum[k][1];
      const double tap_re = taps_spectrum_[k].real(), tap_im = taps_spectrum_[k].imag();
      spectrum[k][0] = re * tap_re - im * tap_im;
      spectrum[k][1] = re * tap_im + im * tap_re;
    }
    fftw_execute_dft_c2r(backward_, spectrum, time_.get());
    const std::ptrdiff_t count = std::min(step, length - first_out);
    std::copy_n(time_.get() + (n_taps - 1), count, out.begin() + first_out);
  }
}

}  // namespace vorlo
