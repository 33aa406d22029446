/*
 * Wraps a shared FFTW single-precision plan with per-instance aligned buffers. create validates
 * the length and allocates the buffers, moves only exchange the pointers, and the destructor frees
 * the buffers but not the plan.
 */
#include "analysis/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <utility>

#include "analysis/fftw_plans.h"

namespace vorlo {

std::string to_string(const FFTError& error) { return "fft error: " + error.msg; }

Result<RealFft, FFTError> RealFft::create(std::size_t length) {
  // A power of two has one bit set, so 8 & 7 is 0 while 6 & 5 is 4.
  const bool power_of_two = length != 0 && (length & (length - 1)) == 0;
  // Length 1 passes the bit test, so the lower bound rejects it.
  if (!power_of_two || length < 2 || length > 4096) {
    return err(FFTError{"sample buffer length must be power of two between 2 and 4096, but is " +
                        std::to_string(length)});
  }
  const int n = static_cast<int>(length);
  return RealFft(length, fftw_plans::float_forward(n), fftwf_alloc_real(length),
                 reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(length / 2 + 1)));
}

RealFft::RealFft(std::size_t length, fftwf_plan plan, float* input, std::complex<float>* output)
    : length_(length), plan_(plan), input_(input), output_(output) {
  // Starts from silence until the caller fills the buffer.
  std::fill_n(input_, length_, 0.0f);
}

RealFft::RealFft(RealFft&& other) noexcept
    : length_(std::exchange(other.length_, 0)),
      plan_(std::exchange(other.plan_, nullptr)),
      input_(std::exchange(other.input_, nullptr)),
      output_(std::exchange(other.output_, nullptr)) {}

RealFft& RealFft::operator=(RealFft&& other) noexcept {
  // Swapping hands this object's old buffers to `other`, whose destructor frees them.
  std::swap(length_, other.length_);
  std::swap(plan_, other.plan_);
  std::swap(input_, other.input_);
  std::swap(output_, other.output_);
  return *this;
}

RealFft::~RealFft() {
  fftwf_free(input_);
  fftwf_free(output_);
}

std::span<const std::complex<float>> RealFft::transform() {
  // The new-array execute lets one shared plan run on each instance's own aligned buffers.
  fftwf_execute_dft_r2c(plan_, input_,
                        reinterpret_cast<fftwf_complex*>(output_));
  return {output_, length_ / 2 + 1};
}

}  // namespace vorlo
