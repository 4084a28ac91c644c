#pragma once

// Tone files for the virtual audio devices and sox's view of them: 16-bit mono raw files, made
// and measured with the sox program, and the part of a recording where the sound is heard.
//
// Threads: any; each call runs sox as a child process or reads and writes files.

#include <optional>
#include <string>

namespace kx::testing {

struct ToneStat {
  double rms = 0;        // RMS amplitude, 1.0 full scale
  double frequency = 0;  // sox's rough frequency, Hz
};

// Whether the sox program runs here.
bool SoxInstalled();

// `seconds` of a sine of `hz` at `volume` (of full scale), `rate_hz` samples a second.
bool MakeTone(const std::string& path, int rate_hz, int hz, int seconds, double volume);

// sox's "stat" of a raw file of `rate_hz`; nullopt when sox failed or printed no values.
std::optional<ToneStat> MeasureTone(const std::string& path, int rate_hz);

// Copies `length_ms` of the recording at `path`, from `settle_ms` after its first sample
// louder than `threshold`, into `out`. False when the recording holds no such sample or is too
// short for the whole part.
bool CutHeardPart(const std::string& path, const std::string& out, int rate_hz, int threshold,
                  int settle_ms, int length_ms);

}  // namespace kx::testing
