// The load governor: lets the encoder threads of all channels, which share
// one CPU, notice when encoding falls behind and trade quality for speed.
//
// Each channel watches its own frame timing (late counter, overloaded flag);
// channel 0's thread elects a lead channel; the lead compares the summed
// encoding cost of all channels against a per-second budget; on every third
// frame each channel then picks its encoder preset (1 heaviest load .. 5
// light) and may drop the frame. Frame timing and the lead election run for
// both codecs; budgets, presets and drops only with Velkenc, whose frames
// report a cost word.
//
// The process-wide values are atomics read and written by every encoder
// thread without a lock: a decision that reads a value another thread is
// writing only moves by a frame. All arithmetic is integer; a product
// followed by a division multiplies first, and every division truncates
// where it is written.
#pragma once

#include <atomic>
#include <cstdint>

namespace encoril {

constexpr int kGovernorTableSize = 64;  // overloaded flags kept per channel index
constexpr int kInitialPreset = 4;
constexpr uint32_t kLateFrameMs = 140;
constexpr int kLateCounterMax = 5;

// The process-wide values (one copy for all channels; ProcessGovernor()).
struct GovernorShared {
  std::atomic<bool> overloaded[kGovernorTableSize] = {};
  std::atomic<int> lead{0};
  std::atomic<int64_t> accumulator{0};
  std::atomic<bool> heavy{false};
  std::atomic<bool> judged{false};
  std::atomic<int> hold{0};
  std::atomic<int> light{0};
};
GovernorShared& ProcessGovernor();

// What the budgets and choices depend on. w, h: the main picture; f: frame
// rate; n: total channel count; s: subtype; low_cpu: ZRLowDownCPUResource.
struct GovernorPicture {
  int width = 352;
  int height = 288;
  int frame_rate = 25;
  int total_channels = 1;
  int subtype = 0;
  bool low_cpu = false;
};

// --- Pure functions (tested with tables) -------------------------------------

// q: a quarter of the number of 8x8 blocks.
int64_t QuarterBlocks(int width, int height);

struct GovernorBudgets {
  int64_t q = 0;
  int64_t v = 0;  // base
  int64_t T = 0;  // per-second budget
  int64_t U = 0;  // upper budget
  int64_t Q = 0;
  int64_t P = 0;  // frame-cost limit
  int64_t L = 0;
};
GovernorBudgets ComputeBudgets(const GovernorPicture& p);

// r of a decision frame (frame number mod f == 3 * r, r < f / 3), or -1 for
// any other frame (always -1 when f < 3).
int DecisionResidue(uint32_t frame_number, int frame_rate);

// One frame's late counter and overloaded flag from the time since the
// previous frame. Only called for frame rates above 7.
struct LateState {
  int counter = 0;
  bool overloaded = false;
};
LateState NextLateState(LateState state, uint32_t elapsed_ms);

// The lead channel after channel 0's frame: 0 unless channel 0 is
// overloaded; then, when the current lead is overloaded too, the lowest
// index 1..n-1 whose flag is clear (unchanged when none is).
int ElectLead(int current_lead, const bool* overloaded, int table_size, int total_channels);

// The lead's step on its decision frame.
struct LeadState {
  bool heavy = false;
  bool judged = false;
  int hold = 0;
  int light = 0;
};
LeadState LeadStep(LeadState state, int64_t accumulator, int r, const GovernorPicture& p,
                   const GovernorBudgets& b);

// A frame's weighted cost from the encoder's cost word (hi * 100000 + lo).
int64_t FrameCost(uint32_t cost_word, int width, int height);

struct FrameChoice {
  int preset = kInitialPreset;
  bool drop = false;
};
// Choice with the load judged (`over` = last cost > P or average > P).
FrameChoice JudgedChoice(const GovernorPicture& p, bool heavy, bool over);
// Preset with the load not judged, from the light verdict and last cost.
int NotJudgedPreset(const GovernorPicture& p, int light, int64_t last_cost);
// Preset of a sub-stream frame from the channel's stored cost average.
int SubStreamPreset(const GovernorPicture& p, int64_t cost_average);

// --- Per channel ---------------------------------------------------------------

// One channel's governor, embedded in the ChannelEncoder and used only by
// that channel's encoder thread (except preset()/overloaded() reads).
class ChannelGovernor {
 public:
  explicit ChannelGovernor(GovernorShared* shared = &ProcessGovernor()) : shared_(shared) {}

  // Encoder-thread start: counters, flag, table entry and cost figures to 0,
  // preset to 4.
  void Start(int channel_index);

  // Step 3 of every frame: late counter and overloaded flag from `elapsed_ms`
  // (the time since the previous frame, before the pacing sleep), only when
  // frame_rate > 7; on channel index 0 also re-elects the lead.
  void OnFrameTiming(uint32_t elapsed_ms, int frame_rate, int total_channels);

  // Step 5 of every frame, Velkenc only, after the frame number was counted:
  // on a decision frame runs the lead step (when this channel leads) and the
  // channel choice; on any other frame the preset stays and drop is clear.
  // The thread encodes with preset() and skips the frame when the result's
  // drop is set unless a key frame is requested.
  FrameChoice Decide(uint32_t frame_number, const GovernorPicture& p);

  // After each Velkenc encode: a main frame sets the last cost, adds to the
  // accumulator and (lo > 0) to the cost sum; a sub-stream frame adds to the
  // accumulator only. Weighted by the main picture size.
  void AddMainCost(uint32_t cost_word, int width, int height);
  void AddSubCost(uint32_t cost_word, int width, int height);

  // The sub-stream encode's preset (5 or 4).
  int SubPreset(const GovernorPicture& p) const;

  // Step 14 of every frame: the lead clears the accumulator after each frame
  // whose number mod frame rate is 0.
  void EndOfFrame(uint32_t frame_number, int frame_rate);

  int preset() const { return preset_.load(std::memory_order_relaxed); }
  bool overloaded() const { return overloaded_.load(std::memory_order_relaxed); }
  bool is_lead() const { return shared_->lead.load(std::memory_order_relaxed) == channel_; }
  int late_counter() const { return late_.counter; }
  int64_t last_cost() const { return last_cost_; }
  int64_t cost_average() const { return cost_average_; }

 private:
  void SetTableEntry(bool on);

  GovernorShared* shared_;
  int channel_ = 0;
  LateState late_;
  std::atomic<bool> overloaded_{false};
  std::atomic<int> preset_{kInitialPreset};
  int64_t last_cost_ = 0;
  int64_t cost_sum_ = 0;
  int cost_samples_ = 0;
  int64_t cost_average_ = 0;
};

}  // namespace encoril
