// The field scheduler: spreads the capture instants of single-field video
// sources over the two fields of a frame, so that no two sources fill their
// buffers in the same half frame. Its process-wide values live behind one
// lock; each source's phase is measured against a common time base.

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "channel.h"
#include "chip_programming.h"
#include "registry.h"
#include "sources.h"

namespace corvak {
namespace {

struct ScheduleClock {
  std::mutex lock;
  uint64_t base = 0;  // ticks; 0 = unset
  uint64_t last = 0;
  uint32_t interval_ms = 100;
};

ScheduleClock& Clock() {
  static ScheduleClock clock;
  return clock;
}

constexpr uint64_t kHourInTenthsOfMs = 36000000;

struct Entry {
  int value;
  VideoCaptureSource* source;
};

// Keeps the list ascending: a new value goes before the first not smaller.
void Insert(std::vector<Entry>& list, Entry e) {
  auto at = std::find_if(list.begin(), list.end(), [&](const Entry& x) { return x.value >= e.value; });
  list.insert(at, e);
}

void FlipField(VideoCaptureSource* source) {
  CaptureChannel* c = source->FirstChannel();
  VideoParams* params = c ? c->Video() : nullptr;
  if (!params) return;
  VideoBlock b = params->GetBlock();
  b[kFieldSelect] = 3 - b[kFieldSelect];
  params->Apply(b.data(), 0x4000000, 0);
}

// A source the schedule may move: single field, signal, no field-2 stream.
bool Schedulable(VideoCaptureSource* source) {
  CaptureChannel* c = source->FirstChannel();
  VideoParams* params = c ? c->Video() : nullptr;
  if (!params || !source->FieldFlag() || source->Phase() < 0) return false;
  VideoBlock b = params->GetBlock();
  return b[kSignal] && !Interlaced(b[kStandard], b[kHeight], b[kInterlaceForce]) && !(b[kStreamControl] & 0x2);
}

// Removes pairs already a field apart, flips neighbours too close, and
// matches the end of B against the start of A across the frame boundary.
void Spread(std::vector<Entry>& a, std::vector<Entry>& b, int j) {
  for (int pass = 1;; ++pass) {
    int d = 10 * pass;
    if (a.size() + b.size() < 2 || d > j / 2) break;
    for (size_t k = 0; k < a.size();) {
      bool removed = false;
      for (size_t m = 0; m < b.size(); ++m) {
        int diff = b[m].value - a[k].value;
        if (std::abs(diff) < d) {
          a.erase(a.begin() + long(k));
          b.erase(b.begin() + long(m));
          removed = true;
          break;
        }
        if (diff > 0) break;
      }
      if (!removed) ++k;
    }
    for (std::vector<Entry>* list : {&a, &b}) {
      for (size_t k = 0; k + 1 < list->size();) {
        if ((*list)[k + 1].value - (*list)[k].value < d) {
          FlipField((*list)[k + 1].source);
          list->erase(list->begin() + long(k), list->begin() + long(k) + 2);
        } else {
          ++k;
        }
      }
    }
    while (!a.empty() && !b.empty()) {
      int w = j - b.back().value - a.front().value;
      if (std::abs(w) >= d) break;
      FlipField(b.back().source);
      a.erase(a.begin());
      b.pop_back();
    }
  }
}

}  // namespace

int VideoCaptureSource::FieldSchedule() {
  VideoParams* params = FirstVideo();
  if (!params) return 1;
  VideoBlock block = params->GetBlock();
  if (!block[kSignal]) return 1;
  int f = block[kStandard] == 2 ? 200 : 167;  // field period, tenths of ms
  int j = f + 1;
  uint64_t t = status_.Get64(kStatusTimeLow);
  uint64_t frequency = status_.Get64(kStatusFrequencyLow);
  if (frequency == 0) return 1;  // no time from the driver: nothing to schedule by

  ScheduleClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  if (!clock.base) {
    clock.base = t;
    if (!clock.last) clock.last = t;
  }
  uint64_t elapsed = t >= clock.base ? (t - clock.base) * 10000 / frequency : 0;
  if (elapsed > kHourInTenthsOfMs) {
    clock.base = t;
    elapsed = 0;
  }
  phase_ = int(elapsed % uint64_t(2 * f + 1));
  uint64_t since = t >= clock.last ? (t - clock.last) * 1000 / frequency : 0;
  if (since < clock.interval_ms) return clock.interval_ms > 300 ? 1 : 0;
  clock.last = t;
  if (clock.interval_ms < 1000) clock.interval_ms += 100;

  std::vector<Entry> a, b;
  for (SourceBase* s : TheRegistry().video_sources) {
    auto* video = dynamic_cast<VideoCaptureSource*>(s);
    if (!video || !Schedulable(video)) continue;
    int phase = video->Phase();
    if (phase < j)
      Insert(a, {phase, video});
    else
      Insert(b, {phase - j, video});
  }
  Spread(a, b, j);
  return clock.interval_ms > 300 ? 1 : 0;
}

}  // namespace corvak
