// Which frames of a static scene are skipped. A skipped frame costs one
// 12-byte packet instead of an encode; how many are skipped grows with the
// number of channels sharing the CPU.
#pragma once

namespace encoril {

// `run` is the static-run counter (frames of the current static run, reset
// whenever a frame is encoded), `channels` the total channel count.
bool SkipInStaticRun(int channels, bool overloaded, bool noisy, int run, int frame_rate);

}  // namespace encoril
