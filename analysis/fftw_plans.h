#pragma once
// Process-wide FFTW plans, made once per kind and length and then shared.
// FFTW's planner is not thread-safe, so planning is serialised here; executing
// a plan with the new-array interface is safe from any thread as long as the
// arrays come from fftw_malloc / fftwf_malloc (same alignment as planned).

#include <fftw3.h>

namespace vorlo::fftw_plans {

fftwf_plan float_forward(int length);  // real -> n/2 + 1 complex, 32-bit

}  // namespace vorlo::fftw_plans
