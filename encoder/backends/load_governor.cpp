// The load governor's budgets, decisions and per-channel bookkeeping.
#include "backends/load_governor.h"

namespace encoril {

GovernorShared& ProcessGovernor() {
  static GovernorShared shared;
  return shared;
}

// --- Budgets -----------------------------------------------------------------

int64_t QuarterBlocks(int width, int height) { return (int64_t(width) * height / 64) / 4; }

namespace {

bool LargePicture(const GovernorPicture& p) { return p.height > 288 && p.width >= 640; }

// Small channel counts get a floor: up to 7 channels are budgeted as 8, or as 4 when the picture
// is large. Beyond that the budget is q * n * f, apart from the reduced-rate cases.
int64_t BaseBudget(const GovernorPicture& p, int64_t q) {
  const int64_t n = p.total_channels, f = p.frame_rate;
  if (n <= 7) {
    if (LargePicture(p)) return n >= 4 ? q * n * f : q * f * 4;
    return q * f * 8;
  }
  if (n > 16) return q * n * f;
  if (LargePicture(p)) return q * n * f;
  // Few channels at a reduced rate still get the budget of a fuller rate.
  if (n == 8 && f < 25) return q * 200;
  if (n == 12 && f < 18) return q * 220;
  // The fixed factors stand near n times the threshold rate: 16 * 16 is 256. So 16 channels at 10
  // frames per second get 256 * q instead of 160 * q.
  if (n == 16 && f < 16) return q * 256;
  return q * n * f;
}

// The upper budget and frame-cost limit as tenths of T and Q, by subtype,
// low-CPU and picture class.
enum PictureClass { kTall = 0, kWide = 1, kSmall = 2 };
struct Tenths {
  int upper;  // U = T * upper / 10 (10 means U = T)
  int limit;  // P = Q * limit / 10
};
// [subtype > 0][low-CPU on][picture class]
constexpr Tenths kUpperAndLimit[2][2][3] = {
    // subtype 0
    {{{11, 10}, {13, 11}, {15, 13}},   // low-CPU off
     {{10, 10}, {11, 10}, {13, 11}}},  // low-CPU on
    // subtype > 0
    {{{11, 9}, {13, 11}, {18, 15}},   // low-CPU off
     {{10, 9}, {11, 10}, {13, 12}}},  // low-CPU on
};

// Height is tested first, so a narrow picture of 384 lines or more is still kTall.
PictureClass ClassOf(const GovernorPicture& p) {
  if (p.height >= 384) return kTall;
  return p.width > 600 ? kWide : kSmall;
}

int64_t Scale(int64_t x, int tenths) { return tenths == 10 ? x : x * tenths / 10; }

}  // namespace

// Example: 352x288 at 25 frames per second, one channel, subtype 0, low-CPU off. q = 396, v = 396
// * 25 * 8 = 79200, T = 205920, Q = 1029 and L = 174240. The class is kSmall, so U = T * 15 / 10 =
// 308880 and P = 1029 * 13 / 10 = 1337.
GovernorBudgets ComputeBudgets(const GovernorPicture& p) {
  GovernorBudgets b;
  b.q = QuarterBlocks(p.width, p.height);
  b.v = BaseBudget(p, b.q);
  const int64_t k = p.subtype > 0 ? 29 : 26;
  b.T = k * b.v / 10;
  b.Q = k * b.q / 10;
  b.L = b.v * 22 / 10;
  const Tenths t = kUpperAndLimit[p.subtype > 0 ? 1 : 0][p.low_cpu ? 1 : 0][ClassOf(p)];
  b.U = Scale(b.T, t.upper);
  b.P = Scale(b.Q, t.limit);
  return b;
}

// --- Decisions ---------------------------------------------------------------

int DecisionResidue(uint32_t frame_number, int frame_rate) {
  if (frame_rate < 3) return -1;
  const int third = frame_rate / 3;
  const int residue = int(frame_number % uint32_t(frame_rate));
  // At 25 frames per second third is 8, so residues 0, 3, ... 21 give 0..7. Residue 24 would give
  // 8 and is rejected, which keeps r below third for LeadStep's proportions.
  if (residue % 3 != 0 || residue / 3 >= third) return -1;
  return residue / 3;
}

// The flag has hysteresis: it is set at 5 and cleared at 0, and in between it keeps its value.
// After reaching 5 it takes five more on-time frames than late ones to clear it. A frame of
// exactly 140 ms counts as on time.
LateState NextLateState(LateState state, uint32_t elapsed_ms) {
  state.counter += elapsed_ms > kLateFrameMs ? 1 : -1;
  if (state.counter >= kLateCounterMax) {
    state.counter = kLateCounterMax;
    state.overloaded = true;
  } else if (state.counter < 1) {
    state.counter = 0;
    state.overloaded = false;
  }
  return state;
}

int ElectLead(int current_lead, const bool* overloaded, int table_size, int total_channels) {
  if (!overloaded[0]) return 0;
  const bool lead_overloaded =
      current_lead >= 0 && current_lead < table_size && overloaded[current_lead];
  // A lead index outside the table counts as not overloaded and is kept. The search below can
  // start at 1 because channel 0 is known to be overloaded here.
  if (!lead_overloaded) return current_lead;
  for (int i = 1; i < total_channels && i < table_size; ++i) {
    if (!overloaded[i]) return i;
  }
  return current_lead;
}

LeadState LeadStep(LeadState s, int64_t accumulator, int r, const GovernorPicture& p,
                   const GovernorBudgets& b) {
  const int64_t third = p.frame_rate / 3;
  if (third <= 0) return s;
  // Residue 0 closes a period: Decide() runs before EndOfFrame() clears the accumulator, so the
  // sum is held against the full budget, not against zero.
  if (r == 0) r = int(third);
  // While heavy, both thresholds drop to 60 percent, so the load must fall well below the entry
  // level before the state can relax. With T = 205920, third = 8 and r = 4, x1 is 102960 normally
  // and 61776 when heavy.
  const int64_t m = s.heavy ? 6 : 10;
  const int64_t x1 = (r * b.T / third) * m / 10;
  const int64_t x2 = (r * b.U / third) * m / 10;
  if (accumulator > x2) {
    s.heavy = true;
    // hold counts decision frames, not plain frames. At 25 frames per second it starts at 16 for
    // wide pictures and 8 for others.
    s.hold = p.width > 600 ? (2 * p.frame_rate) / 3 : p.frame_rate / 3;
    s.judged = true;
    s.light = 0;
  } else if (accumulator > x1) {
    // Between the thresholds the hold runs down by one, and heavy is released at 0. The load stays
    // judged, so presets still come from JudgedChoice().
    if (s.hold > 0) --s.hold;
    if (s.hold == 0) s.heavy = false;
    s.judged = true;
    s.light = 0;
  } else {
    // Below x1 the hold runs down by two, stopping at 0: a hold of 8 is gone after four decision
    // frames. Until then heavy and judged keep their values.
    --s.hold;
    if (s.hold > 0) --s.hold;
    if (s.hold <= 0) {
      // Held at 0: a long light spell must not bank negative hold.
      s.hold = 0;
      s.judged = false;
      s.heavy = false;
      s.light = accumulator < r * b.L / third ? 1 : 0;
    }
  }
  return s;
}

// For a cost word of 1200345, hi is 12 and lo is 345. The result is 345 up to width 600, 357 for a
// wider picture of at most 288 lines, and 12 * 13 / 10 + 345 = 360 for a taller one.
int64_t FrameCost(uint32_t cost_word, int width, int height) {
  const int64_t hi = cost_word / 100000, lo = cost_word % 100000;
  if (width <= 600) return lo;
  if (height <= 288) return hi + lo;
  return hi * 13 / 10 + lo;
}

FrameChoice JudgedChoice(const GovernorPicture& p, bool heavy, bool over) {
  const bool large = p.width >= 640 && p.height >= 384;
  int f1, f2;
  if (p.width <= 500) {
    f1 = p.subtype > 0 ? 16 : 15;
    f2 = 14;
  } else if (p.height > 288) {
    f1 = 12;
    f2 = 11;
  } else {
    f1 = 13;
    f2 = 11;
  }
  const int f = p.frame_rate;
  // Dropping needs a heavy load, an over-limit cost and a high enough rate. A 352-wide subtype 0
  // picture qualifies from 16 frames per second, or from 15 with low-CPU on, since the comparisons
  // are strict.
  if (heavy && over && (f > f1 || (p.low_cpu && f > f2))) return {large ? 1 : 2, true};
  if (heavy || p.low_cpu) {
    if (p.width >= 640) return {2, false};
    if (p.subtype == 0) return {over ? 2 : 3, false};
    return {over ? 3 : 4, false};
  }
  if (p.width >= 640) return {3, false};
  if (p.subtype > 0) return {4, false};
  return {over ? 3 : 4, false};
}

int NotJudgedPreset(const GovernorPicture& p, int light, int64_t last_cost) {
  const int64_t q = QuarterBlocks(p.width, p.height);
  if (p.low_cpu) return p.subtype > 0 ? 4 : 3;
  if (light == 1) return 5;
  if (p.subtype > 0) {
    if (p.width < 640) return 5;
    return last_cost <= 29 * q / 10 ? 5 : 4;
  }
  // At 704x576 q is 1584, so the limit is 3484 * 13 / 10 = 4529. A last cost of 4530 lowers the
  // preset to 4.
  if (last_cost <= (22 * q / 10) * 13 / 10) return 5;
  return p.width < 640 ? 5 : 4;
}

int SubStreamPreset(const GovernorPicture& p, int64_t cost_average) {
  const int64_t q = QuarterBlocks(p.width, p.height);
  // At 352x288 the limit is 2 * 1148 = 2296. The stored average is 0 until Decide() first saves
  // one, so early sub-stream frames get preset 5.
  return 2 * (29 * q / 10) >= cost_average ? 5 : 4;
}

// --- Per channel ---------------------------------------------------------------

void ChannelGovernor::SetTableEntry(bool on) {
  if (channel_ >= 0 && channel_ < kGovernorTableSize) {
    shared_->overloaded[channel_].store(on, std::memory_order_relaxed);
  }
}

// Only this channel's own values and table entry are reset. The lead, accumulator and load verdict
// are shared with the other channels and stay as they are.
void ChannelGovernor::Start(int channel_index) {
  channel_ = channel_index;
  late_ = LateState{};
  overloaded_.store(false, std::memory_order_relaxed);
  SetTableEntry(false);
  preset_.store(kInitialPreset, std::memory_order_relaxed);
  last_cost_ = 0;
  cost_sum_ = 0;
  cost_samples_ = 0;
  cost_average_ = 0;
}

void ChannelGovernor::OnFrameTiming(uint32_t elapsed_ms, int frame_rate, int total_channels) {
  // At 7 frames per second the normal interval is about 142 ms, above the late limit of 140, so
  // punctual frames would count as late. At 8 it is 125 ms.
  if (frame_rate > 7) {
    late_ = NextLateState(late_, elapsed_ms);
    overloaded_.store(late_.overloaded, std::memory_order_relaxed);
    SetTableEntry(late_.overloaded);
  }
  if (channel_ == 0) {
    bool table[kGovernorTableSize];
    for (int i = 0; i < kGovernorTableSize; ++i) {
      table[i] = shared_->overloaded[i].load(std::memory_order_relaxed);
    }
    const int lead = shared_->lead.load(std::memory_order_relaxed);
    shared_->lead.store(ElectLead(lead, table, kGovernorTableSize, total_channels),
                        std::memory_order_relaxed);
  }
}

FrameChoice ChannelGovernor::Decide(uint32_t frame_number, const GovernorPicture& p) {
  const GovernorBudgets b = ComputeBudgets(p);
  const int r = DecisionResidue(frame_number, p.frame_rate);
  FrameChoice choice{preset(), false};
  if (r < 0) return choice;

  // The lead updates the shared verdict before choosing, so its own choice uses the new result.
  // Other channels read whatever the lead stored last.
  if (is_lead()) {
    LeadState s{shared_->heavy.load(std::memory_order_relaxed),
                shared_->judged.load(std::memory_order_relaxed),
                shared_->hold.load(std::memory_order_relaxed),
                shared_->light.load(std::memory_order_relaxed)};
    s = LeadStep(s, shared_->accumulator.load(std::memory_order_relaxed), r, p, b);
    shared_->heavy.store(s.heavy, std::memory_order_relaxed);
    shared_->judged.store(s.judged, std::memory_order_relaxed);
    shared_->hold.store(s.hold, std::memory_order_relaxed);
    shared_->light.store(s.light, std::memory_order_relaxed);
  }

  if (shared_->judged.load(std::memory_order_relaxed)) {
    int64_t average = cost_average_;
    // Up to 6 samples the stored average is used. From 7 a fresh one is used for this decision,
    // and from 13 it is also stored and the window restarts.
    if (cost_samples_ > 6) average = cost_sum_ / cost_samples_;
    if (cost_samples_ > 12) {
      cost_average_ = average;
      cost_sum_ = 0;
      cost_samples_ = 0;
    }
    const bool over = last_cost_ > b.P || average > b.P;
    choice = JudgedChoice(p, shared_->heavy.load(std::memory_order_relaxed), over);
  } else {
    choice.preset = NotJudgedPreset(p, shared_->light.load(std::memory_order_relaxed), last_cost_);
    choice.drop = false;
  }
  preset_.store(choice.preset, std::memory_order_relaxed);
  return choice;
}

void ChannelGovernor::AddMainCost(uint32_t cost_word, int width, int height) {
  const int64_t cost = FrameCost(cost_word, width, height);
  last_cost_ = cost;
  shared_->accumulator.fetch_add(cost, std::memory_order_relaxed);
  // A cost word with a zero low part still sets the last cost and feeds the accumulator, but is
  // kept out of the average.
  if (cost_word % 100000 > 0) {
    cost_sum_ += cost;
    ++cost_samples_;
  }
}

void ChannelGovernor::AddSubCost(uint32_t cost_word, int width, int height) {
  shared_->accumulator.fetch_add(FrameCost(cost_word, width, height), std::memory_order_relaxed);
}

int ChannelGovernor::SubPreset(const GovernorPicture& p) const {
  return SubStreamPreset(p, cost_average_);
}

void ChannelGovernor::EndOfFrame(uint32_t frame_number, int frame_rate) {
  // The rate check also guards the modulo against zero. Only the lead clears the shared sum, so it
  // covers one period of the lead's frames.
  if (frame_rate > 0 && frame_number % uint32_t(frame_rate) == 0 && is_lead()) {
    shared_->accumulator.store(0, std::memory_order_relaxed);
  }
}

}  // namespace encoril
