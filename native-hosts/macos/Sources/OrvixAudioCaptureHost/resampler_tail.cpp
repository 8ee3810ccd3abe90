#include "OrvixAudioCaptureHost/resampler_tail.h"

#include <soxr.h>

#include <cmath>

namespace orvix::capture {

std::size_t drainResampler(soxr* resampler, std::vector<float>& output) {
  // The delay a variable-rate resampler reports can be less than what it holds, so the flush is
  // repeated for as long as it fills the room it was given.
  const double delay = soxr_delay(resampler);
  const std::size_t room =
      (std::isfinite(delay) && delay > 0 ? static_cast<std::size_t>(delay) : 0) + 256;
  std::size_t drained = 0;
  for (int pass = 0; pass < 8; ++pass) {
    if (output.size() < drained + room) output.resize(drained + room);
    std::size_t written = 0;
    if (soxr_process(resampler, nullptr, 0, nullptr, output.data() + drained, room, &written) !=
        nullptr) {
      break;
    }
    drained += written;
    if (written < room) break;
  }
  return drained;
}

}  // namespace orvix::capture
