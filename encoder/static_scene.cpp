// The skip pattern of static scenes, by channel-count band.

#include "static_scene.h"

namespace encoril {

namespace {
// r = run mod frame rate. The first band also holds every overloaded channel.
struct SkipBand {
  int max_channels;
  bool (*noisy)(int r, int frame_rate);
  bool (*quiet)(int r, int frame_rate);
};

const SkipBand kSkipBands[] = {
    {4, [](int r, int) { return r != 3; }, [](int r, int) { return r != 2; }},
    {8, [](int r, int) { return r != 6; }, [](int r, int f) { return r < f / 4; }},
    {12, [](int r, int) { return r < 4; }, [](int r, int f) { return r < f / 2; }},
    {1 << 30, [](int r, int f) { return r < f / 2; }, [](int r, int f) { return r < f / 2; }},
};
}  // namespace

bool SkipInStaticRun(int channels, bool overloaded, bool noisy, int run, int frame_rate) {
  const int f = frame_rate > 0 ? frame_rate : 1;
  const int r = run % f;
  if (overloaded) {
    // An overloaded channel keeps one frame in two whatever the band; its
    // noisy frames follow the quiet rule.
    return r != 2;
  }
  for (const SkipBand& band : kSkipBands) {
    if (channels <= band.max_channels) return noisy ? band.noisy(r, f) : band.quiet(r, f);
  }
  return false;
}

}  // namespace encoril
