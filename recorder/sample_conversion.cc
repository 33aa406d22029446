/*
 * Converts raw device samples to floats, shapes interleaved blocks into frame-by-channel matrices,
 * and fills playback buffers from a per-sample source.
 */
#include "recorder/sample_conversion.h"

namespace vorlo {
namespace {

template <typename S>
std::vector<float> convert(const void* samples, std::size_t count) {
  const S* typed = static_cast<const S*>(samples);
  // The range constructor converts each element by value, so an int16 of -32768 becomes -32768.0f.
  return std::vector<float>(typed, typed + count);
}

}  // namespace

std::vector<float> samples_to_float(SampleFormat format, const void* samples, std::size_t count) {
  switch (format) {
    case SampleFormat::I16: return convert<std::int16_t>(samples, count);
    case SampleFormat::U16: return convert<std::uint16_t>(samples, count);
    case SampleFormat::F32: return convert<float>(samples, count);
  }
  // Reached only for a value outside the three enumerators, and then yields no samples.
  return {};
}

Result<SampleMatrix, std::string> shape_block(std::vector<float> samples, std::uint16_t channels) {
  // Checking channels first avoids a modulo by zero; for example, 7 samples in 2 channels fail,
  // while 8 give 4 frames of 2.
  if (channels == 0 || samples.size() % channels != 0) {
    return err("incompatible shapes: " + std::to_string(samples.size()) +
               " samples do not fill frames of " + std::to_string(channels) + " channels");
  }
  const std::size_t frames = samples.size() / channels;
  return SampleMatrix(frames, channels, std::move(samples));
}

bool fill_from_source(std::span<float> buffer, const SampleSource& source) {
  bool fell_behind = false;
  // The source is called for every slot even after it runs dry, so a source that recovers
  // mid-buffer fills the later slots.
  for (float& slot : buffer) {
    const std::optional<float> sample = source();
    fell_behind |= !sample;
    slot = sample.value_or(0.0f);
  }
  return fell_behind;
}

}  // namespace vorlo
