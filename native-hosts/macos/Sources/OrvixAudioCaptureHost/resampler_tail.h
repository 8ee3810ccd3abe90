#pragma once

#include <cstddef>
#include <vector>

struct soxr;

namespace orvix::capture {

// Ends the resampler's input and writes everything its filter still held into `output` (grown
// as needed, from the start): the answer is how many samples that was. The resampler takes no
// more input until it is cleared or replaced.
std::size_t drainResampler(soxr* resampler, std::vector<float>& output);

}  // namespace orvix::capture
