#pragma once
// Lengths of output files from the media times of their samples.

#include "platform/media_time.h"

#include <cstdint>
#include <optional>

namespace Dovezode {

// Whole milliseconds from `start` to `end` (plus `lastDuration` when it is
// positive), truncated toward zero; absent when either time is invalid or the
// length is not positive.
std::optional<uint64_t> milliseconds(const platform::MediaTime& start, const platform::MediaTime& end,
                                     const platform::MediaTime& lastDuration);

// The length of an audio file from `start` to the end of its last sample (at `lastStart`,
// lasting `lastDuration`), but no further than `fileEnd` when that is valid: the writer
// cuts the sound of a finished file where its session ends, also the part of a last
// buffer that runs past it or a buffer captured after it that was still appended. A file
// that started with its segment and got no sample is silence up to `fileEnd`.
std::optional<uint64_t> audioMilliseconds(const platform::MediaTime& start, const platform::MediaTime& lastStart,
                                          const platform::MediaTime& lastDuration, const platform::MediaTime& fileEnd);

} // namespace Dovezode
