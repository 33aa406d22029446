#pragma once
// Forward real-input FFT of power-of-two lengths from 2 to 4096, unscaled,
// giving the n/2 + 1 bins 0 ... n/2.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <span>
#include <string>

#include "common/result.h"

namespace vorlo {

struct FFTError {
  std::string msg;
};

std::string to_string(const FFTError& error);

// One transform length with its own aligned buffers; the FFTW plan behind it is
// made once per length for the whole process and shared. Instances are not
// shared between threads; different instances may run concurrently.
class RealFft {
 public:
  static Result<RealFft, FFTError> create(std::size_t length);

  RealFft(RealFft&& other) noexcept;
  RealFft& operator=(RealFft&& other) noexcept;
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  ~RealFft();

  std::size_t length() const { return length_; }
  // The input buffer of length() samples; fill it, then call transform().
  std::span<float> input() { return {input_, length_}; }
  // Transforms the input buffer; the bins stay valid until the next call.
  std::span<const std::complex<float>> transform();

 private:
  RealFft(std::size_t length, fftwf_plan plan, float* input, std::complex<float>* output);

  std::size_t length_ = 0;
  fftwf_plan plan_ = nullptr;  // owned by the process-wide plan cache
  float* input_ = nullptr;
  std::complex<float>* output_ = nullptr;
};

}  // namespace vorlo
