#include "analysis/fftw_plans.h"

#include <map>
#include <mutex>

namespace vorlo::fftw_plans {
namespace {

std::mutex planner_mutex;

// Plans are kept until the process ends; FFTW_ESTIMATE keeps planning cheap
// and the chosen algorithm (and so the rounding) the same from run to run.
template <typename Plan, typename Make>
Plan cached(std::map<int, Plan>& cache, int length, Make make) {
  std::lock_guard lock(planner_mutex);
  auto found = cache.find(length);
  if (found != cache.end()) return found->second;
  Plan plan = make();
  cache.emplace(length, plan);
  return plan;
}

}  // namespace

fftwf_plan float_forward(int length) {
  static std::map<int, fftwf_plan> cache;
  return cached(cache, length, [length] {
    float* in = fftwf_alloc_real(length);
    fftwf_complex* out = fftwf_alloc_complex(length / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(length, in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    return plan;
  });
}

}  // namespace vorlo::fftw_plans
