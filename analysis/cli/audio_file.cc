/*
 * Reads a whole sound file through libsndfile into one interleaved float matrix, or returns a
 * one-line reason.
 */
#include "analysis/cli/audio_file.h"

#include <sndfile.h>

#include <memory>

namespace vorlo::cli {

Result<AudioFile, std::string> read_audio_file(const std::string& path) {
  SF_INFO info{};
  // The deleter closes the file on every return path.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info),
                                                   sf_close);
  // With a null handle, sf_strerror reports why the open failed.
  if (!file) return err("cannot read " + path + ": " + sf_strerror(nullptr));
  if (info.frames < 0 || info.channels <= 0) return err("cannot read " + path + ": no audio frames");
  if (info.samplerate <= 0) return err("cannot read " + path + ": no sample rate");

  SampleMatrix samples(static_cast<std::size_t>(info.frames),
                       static_cast<std::size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file.get(), samples.data.data(), info.frames);
  // A short read is an error, so the matrix never holds unread frames.
  if (read != info.frames) {
    return err("cannot read " + path + ": " + sf_strerror(file.get()));
  }
  return AudioFile{std::move(samples), static_cast<std::uint32_t>(info.samplerate)};
}

}  // namespace vorlo::cli
