// Slow-link frame cutting: thresholds, key-frame drops and sleeps for senders
// whose clients do not acknowledge packets.
#include "sender/slow_link.h"

#include <algorithm>

namespace castrel {

namespace {

// Decides, for each video frame of a sender, whether it is queued and how long to pause before it
// is sent. Backlogs, missing or bad status reports and failed sends lower the sender's threshold,
// while quiet time and short queues raise it again. OnPutVideo applies the threshold on the way
// into the queue; BeforeSend turns the same state into pauses on the way out. Senders influence
// one another through this shared object, whose slow-link count selects floors and sleeps, so a
// cut enters slow-link mode before it applies the floor.
SlowLinkShared* g_shared = new SlowLinkShared;  // lives as long as the process

// Signed distance between two wrapping tick counts.
int32_t TickDiff(DWORD later, DWORD earlier) { return int32_t(later - earlier); }

// The floor a cut cannot go below, by the number of slow-link senders.
int FloorFor(int fps, int n) {
  // Multiplying before dividing keeps the fractional factors in integer arithmetic: at 12 fps the
  // results are 43, 32, 24, 18 and 9 as n grows.
  if (n <= 1) return fps * 36 / 10;
  if (n == 2) return fps * 8 / 3;
  if (n <= 4) return fps * 2;
  if (n <= 9) return fps * 12 / 8;
  return fps * 12 / 16;
}

// Base of the slow-link sleep (ms, before dividing by the frame rate).
int SleepBaseFor(int n) {
  if (n <= 1) return 200;
  if (n == 2) return 500;
  if (n <= 4) return 1000;
  if (n <= 9) return 1670;
  return 4330;
}

// A failed exchange reloads cur, so the zero test is repeated on the current value. The count can
// already be zero here, because ResetSlowLinkGlobals clears it without touching the senders' own
// flags.
void DecrementNotBelowZero(std::atomic<int>& v) {
  int cur = v.load();
  while (cur > 0 && !v.compare_exchange_weak(cur, cur - 1)) {
  }
}

}  // namespace

SlowLinkShared& SlowLinkGlobals() { return *g_shared; }

void ResetSlowLinkGlobals() {
  SlowLinkShared& g = *g_shared;
  g.slowLinkCount = 0;
  g.minThreshold = SlowLinkRules::kStartThreshold;
  g.minHolder = kNoSender;
  g.cutEvents = 0;
  g.delayedSender = kNoSender;
  g.delayTarget = 0;
  g.newestFrameTick = 0;
  g.statusTimeoutSender = kNoSender;
}

// The fallback to 12 also keeps fps_ nonzero, which the division in BeforeSend relies on. The
// shared minimum is overwritten even if another sender had set a lower one.
void SlowLinkRules::OnFrameRate(int fps) {
  fps_ = fps > 0 ? fps : 12;
  p_frame_threshold_ = 4 * fps_;
  g_shared->minThreshold = 4 * fps_;
}

// Zeroing decision_made_ switches cutting off until the next cut event; the threshold, the
// slow-link mode and the link class survive.
void SlowLinkRules::ResetCounters() {
  decision_made_ = 0;
  p_frames_since_key_ = 0;
  key_drop_count_ = 0;
  wait_for_key_ = false;
  drop_noted_ = false;
  clear_buffer_ = false;
  cleared_ = false;
  cleared_wait_count_ = 0;
}

// The flag makes a sender count once however many cuts it takes, and pairs each increment with one
// decrement in LeaveSlowLink.
void SlowLinkRules::EnterSlowLink() {
  if (slow_link_) return;
  g_shared->slowLinkCount++;
  slow_link_ = true;
}

void SlowLinkRules::LeaveSlowLink() {
  if (!slow_link_) return;
  DecrementNotBelowZero(g_shared->slowLinkCount);
  slow_link_ = false;
}

// Negative thresholds are lifted first while few senders are slow, then the
// floor for the number of slow-link senders applies.
void SlowLinkRules::FloorRule(int negativeTo) {
  int n = g_shared->slowLinkCount.load();
  if (p_frame_threshold_ < 0 && n < 5) p_frame_threshold_ = negativeTo;
  int c = FloorFor(fps_, n);
  // A value under the floor lands just below it, not on it: one slow sender at 12 fps has floor
  // 43, so 40 becomes 41.
  if (p_frame_threshold_ < c) p_frame_threshold_ = n >= 10 ? c - 1 : c - 2;
}

void SlowLinkRules::RatioRule() {
  if (p_frame_threshold_ >= 0) {
    key_drop_ratio_ = key_drop_count_ = 0;
  } else if (p_frame_threshold_ >= -3) {
    // Setting the count equal to the ratio lets the next key frame through before any are dropped.
    key_drop_ratio_ = key_drop_count_ = 1;
  } else {
    key_drop_ratio_ = key_drop_count_ = 2;
    p_frame_threshold_ = -5;
  }
}

void SlowLinkRules::MinimumRule() {
  g_shared->cutEvents++;
  if (p_frame_threshold_ < g_shared->minThreshold.load()) {
    g_shared->minThreshold = p_frame_threshold_;
    g_shared->minHolder = self_;
  }
}

bool SlowLinkRules::OnPutVideo(bool keyFrame, int queued, int queueSize, DWORD now, SenderStatus* status,
                               SlowLinkActions* actions) {
  SlowLinkShared& g = *g_shared;
  const int maxThreshold = 4 * fps_;

  // 1. Reports that stopped coming.
  if (status->statusSeen && status->lastStatusTick != 0 && TickDiff(now, status->lastStatusTick) > 2100) {
    // Restarting the report clock here limits this step to one reaction per 2100 ms of silence.
    int sentSinceReport = status->statusCount;
    status->statusCount = 0;
    status->lastStatusTick = now;
    if (status->suddenLost) {
      // Already noted; wait for the next report.
    } else if (!slow_link_ && queued < 6) {
      // With a short queue and no slow-link mode, silence is only noted, and the higher limit
      // makes later loss reports slower to class the link as 2.
      status->suddenLost = true;
      loss_report_limit_ = 50;
      if (link_class_ == 0) link_class_ = 1;
    } else {
      p_frame_threshold_ -= 4;
      cut_count_++;
      EnterSlowLink();
      FloorRule(0);
      RatioRule();
      decision_made_ = 1;
      // Naming this sender makes each slow-link sender add 100 ms per frame in BeforeSend, so it
      // is done only if more than one frame went unreported.
      if (sentSinceReport > 1) g.statusTimeoutSender = self_;
      last_change_tick_ = now;
    }
  }

  // 2. Raise the threshold again after a quiet time with clean reports.
  if (queued > 9) {
    last_change_tick_ = now;
  } else if (decision_made_ > 0) {
    int n = g.slowLinkCount.load();
    DWORD wait = 5000;
    if (link_class_ == 1) {
      wait = 1000;
      raise_after_ = 0;
    } else if (link_class_ == 2) {
      if (n == 3 && p_frame_threshold_ > 4) {
        wait = 20000;
      } else if ((n == 4 && p_frame_threshold_ > 1) || (n >= 5 && p_frame_threshold_ > 0)) {
        wait = 60000;
      }
    }
    bool raised = false;
    raise_check_tick_ = now;
    // Both conditions must hold: enough time since the last change and enough clean reports. The
    // report count is not reset by a raise, so further raises need only the time.
    if (TickDiff(now, last_change_tick_) >= int32_t(wait) && clean_reports_ > raise_after_) {
      raised = true;
      last_change_tick_ = now;
      p_frame_threshold_ += 2;
      // Leaving the mode stops its sleeps, but decision_made_ stays set, so frames are still cut
      // while the threshold is below its maximum.
      LeaveSlowLink();
      if (g.minHolder.load() == self_) {
        g.cutEvents = 0;
        g.minThreshold = p_frame_threshold_;
      }
      cut_count_ = 0;
      raising_ = 1;
      // After a raise a larger backlog is tolerated before the next cut, 20 and then 30 units
      // instead of 10.
      queue_threshold_ += 10;
      if (p_frame_threshold_ >= -2 && p_frame_threshold_ <= -1) {
        key_drop_ratio_ = 1;
        key_drop_count_ = key_drop_ratio_;
      } else if (p_frame_threshold_ < -2) {
        key_drop_count_ = key_drop_ratio_;
      } else {
        key_drop_ratio_ = key_drop_count_ = 0;
      }
      p_frame_threshold_ = std::min(p_frame_threshold_, maxThreshold);
    }
    // The quiet time restarts every 5 s without a raise; the longer waits of
    // a slow link with many slow senders count from the last change itself,
    // or they could never pass.
    if (!raised && wait <= 5000 && TickDiff(now, last_change_tick_) > 4999) last_change_tick_ = now;
  }

  // 3. Backlog size that counts as a cut.
  if (raising_ == 0) {
    queue_threshold_ = 10;
  } else {
    queue_threshold_ = std::min(queue_threshold_, 30);
  }

  if (queued >= queue_threshold_) {
    // 4. Backlog cut.
    if (raising_ == 0) {
      // Repeated cuts grow from 2 to 4 to 6, and a raise starts the series again.
      p_frame_threshold_ -= cut_count_ == 0 ? 2 : cut_count_ == 1 ? 4 : 6;
      cut_count_++;
    } else {
      p_frame_threshold_ -= queue_threshold_ > 20 ? 1 : 2;
    }
    EnterSlowLink();
    FloorRule(0);
    RatioRule();
    MinimumRule();
    // At 70 percent full, for example 140 of 200 slots, clearing is only requested; it waits for a
    // key frame that passes, so the emptied queue restarts with a frame that decodes by itself.
    if (queueSize > 0 && queued * 10 >= queueSize * 7) clear_buffer_ = true;
    // The first backlog after a raise, at 20, moves the limit to 30 and keeps the raising state. A
    // backlog at 30 ends it, and the next put is back at 10.
    if (raising_ == 1 && queue_threshold_ == 20) {
      queue_threshold_ += 10;
    } else {
      raising_ = 0;
    }
    decision_made_ = 1;
  } else if (slow_link_ && g.delayedSender.load() == kNoSender) {
    // 5. Follow the slowest sender's threshold.
    int minT = g.minThreshold.load();
    // The lowest threshold is copied, never written back, so following does not make this sender
    // the holder of the minimum.
    if (minT < p_frame_threshold_) {
      p_frame_threshold_ = minT;
      RatioRule();
      raising_ = 0;
      decision_made_ = 1;
      last_change_tick_ = now;
    }
  }

  // 6. Cut the frame.
  if (decision_made_ == 0) return true;
  if (!keyFrame) {
    // Once one non-key frame is dropped, the later ones up to the next accepted key frame go too,
    // since they may depend on it.
    if (wait_for_key_) return false;
    p_frames_since_key_++;
    // With threshold 41 the 42nd non-key frame after a key frame is the first one dropped. A lone
    // slow sender at 15 fps or less is not cut here.
    if (p_frame_threshold_ < p_frames_since_key_ && p_frame_threshold_ < maxThreshold &&
        (g.slowLinkCount.load() > 1 || fps_ > 15)) {
      wait_for_key_ = true;
      return false;
    }
    return true;
  }
  if (key_drop_ratio_ > 0) {
    // With ratio 2 the count runs 2 (pass, back to 0), 1 (drop), 2 (drop), then passes again, so
    // one key frame in three is kept.
    if (key_drop_count_ == key_drop_ratio_) {
      key_drop_count_ = 0;
    } else {
      key_drop_count_++;
      return false;
    }
  }
  if (clear_buffer_) {
    actions->clearQueues = true;
    clear_buffer_ = false;
    cleared_wait_count_ = 0;
    cleared_ = true;
  }
  wait_for_key_ = false;
  p_frames_since_key_ = 0;
  return true;
}

// The nonzero decision activates the wait for a key frame in OnPutVideo, and cleared_ makes
// BeforeSend pause even outside slow-link mode.
void SlowLinkRules::OnQueueFull() {
  decision_made_ = 4;
  wait_for_key_ = true;
  cleared_ = true;
  p_frames_since_key_ = 0;
}

SlowLinkActions SlowLinkRules::BeforeSend(bool keyFrame, int queued) {
  SlowLinkShared& g = *g_shared;
  SlowLinkActions a;
  const int maxThreshold = 4 * fps_;

  // 1. A cleared queue counts as a backlog until it has refilled or a while passed.
  if (cleared_) {
    if (queued >= queue_threshold_) {
      // Refilling to the backlog limit ends the cleared state; otherwise it lasts 10 seconds'
      // worth of frames, 120 at 12 fps.
      cleared_ = false;
    } else if (++cleared_wait_count_ > 10 * fps_) {
      cleared_ = false;
    }
  }

  // 2. The slow-link sleep.
  if ((slow_link_ && queued >= queue_threshold_) || cleared_) {
    // With one slow sender at 12 fps this gives 200 / 12 = 16 ms, or 2200 / 12 = 183 ms for a key
    // frame, halved to 91 ms after a run of clean reports.
    int ms = SleepBaseFor(g.slowLinkCount.load()) + (keyFrame ? 2000 : 0);
    ms /= fps_;
    if (half_pause_ == 1) ms /= 2;
    a.sleepMs += DWORD(ms);
  }

  // 3. Let the others catch up.
  if (slow_link_) {
    if (g.statusTimeoutSender.load() != kNoSender) a.sleepMs += 100;
    int delayed = g.delayedSender.load();
    if (delayed != kNoSender && delayed != self_) {
      raising_ = 0;
      decision_made_ = 1;
      a.sleepMs += 100;
    }
  }

  // 4. No backlog: relax the threshold.
  if (queued < queue_threshold_ && !cleared_ && p_frame_threshold_ < maxThreshold) {
    int minT = g.minThreshold.load();
    // Any sender without a backlog lifts the shared minimum if it is not above its own threshold,
    // even when another sender set it.
    if (minT <= p_frame_threshold_) g.minThreshold = std::min(minT + 5, maxThreshold);
    p_frame_threshold_ = std::min(p_frame_threshold_ + 5, maxThreshold);
  }
  return a;
}

void SlowLinkRules::OnPacketQueueTime(DWORD q) {
  if (!slow_link_) return;
  SlowLinkShared& g = *g_shared;
  int delayed = g.delayedSender.load();
  if (delayed == self_) {
    // The target stays fixed while this sender catches up, because the others return below without
    // advancing the newest time.
    if (TickDiff(q, g.delayTarget.load()) >= 0) {
      g.delayedSender = kNoSender;
      g.newestFrameTick = q;
    }
    return;
  }
  if (delayed != kNoSender) return;
  DWORD newest = g.newestFrameTick.load();
  if (TickDiff(q, newest) > 0) {
    g.newestFrameTick = q;
    newest = q;
  }
  // If the newest time sent is 10000 and this unit was queued at 8400, the lag of 1600 ms makes
  // this sender the delayed one until it reaches 10000.
  if (TickDiff(newest, q) > 1500) {
    g.delayedSender = self_;
    g.delayTarget = newest;
  }
}

// The frame may have gone out incomplete, so everything up to the next key frame is refused. The
// caller has to carry out the returned pause and clearing.
SlowLinkActions SlowLinkRules::OnFailedSend(DWORD now) {
  p_frame_threshold_ -= 4;
  raising_ = 0;
  EnterSlowLink();
  FloorRule(0);
  RatioRule();
  MinimumRule();
  p_frames_since_key_ = 0;
  wait_for_key_ = true;
  cleared_wait_count_ = 0;
  cleared_ = true;
  decision_made_ = 1;
  last_change_tick_ = now;
  SlowLinkActions a;
  a.sleepMs = 200;
  a.clearQueues = true;
  return a;
}

void SlowLinkRules::OnStatusReport(int f, const SenderStatus& status, int queued, DWORD now) {
  SlowLinkShared& g = *g_shared;
  const int64_t r = status.recvFrames;
  const uint32_t lostFrames = status.lostFrames;
  const int n = g.slowLinkCount.load();

  // 1. Frames lost on the way.
  if (int64_t(f) - r > 2 && r < 6 && queued > (link_class_ == 2 ? 0 : 3)) {
    clean_reports_ = 0;
    p_frame_threshold_ -= 4;
    half_pause_ = 0;
    EnterSlowLink();
    cut_count_++;
    FloorRule(-1);
    RatioRule();
    decision_made_ = 1;
    g.statusTimeoutSender = self_;
    last_change_tick_ = now;
    if (p_frame_threshold_ < g.minThreshold.load()) {
      g.minThreshold = p_frame_threshold_;
      g.minHolder = self_;
    }
  } else if (int64_t(f) <= r && f > 0) {
    // 2. A clean report.
    bool low = (n < 3 && p_frame_threshold_ < 5) || (n == 3 && p_frame_threshold_ < 2) || (n == 4 && p_frame_threshold_ < 0);
    // A low threshold needs fewer clean reports before OnPutVideo may raise it, so hard-cut
    // senders recover sooner.
    raise_after_ = low ? 5 : 20;
    clean_reports_++;
    if (clean_reports_ > 5) {
      half_pause_ = 1;
      if (g.statusTimeoutSender.load() == self_) g.statusTimeoutSender = kNoSender;
    }
  }

  // 3. What kind of link this is.
  if (f < 8 || lostFrames > 1) {
    good_link_reports_ = 0;
  } else {
    loss_reports_ = 0;
    good_link_reports_++;
  }
  if (lostFrames > 3 || (f < 3 && lostFrames == 1)) loss_reports_++;
  // It takes 21 good reports in a row to reach class 1, from either other class.
  if (good_link_reports_ > 20) {
    link_class_ = 1;
  } else if (link_class_ == 1) {
    if (loss_reports_ > loss_report_limit_) {
      link_class_ = 2;
      // Leaving class 1 needs more than 10 loss reports, or more than 50 after a noted silence,
      // while class 0 normally turns to 2 at the fourth.
      loss_report_limit_ = 10;
    }
  } else if ((loss_reports_ > 3 && loss_report_limit_ <= 10) || loss_reports_ > loss_report_limit_) {
    link_class_ = 2;
  }
}

void SlowLinkRules::OnStop() {
  SlowLinkShared& g = *g_shared;
  // A failed exchange overwrites me with the value found, so it is set again before each use. Only
  // entries naming this sender are removed; left behind, they would keep slowing the others.
  int me = self_;
  g.statusTimeoutSender.compare_exchange_strong(me, kNoSender);
  me = self_;
  g.delayedSender.compare_exchange_strong(me, kNoSender);
  me = self_;
  if (g.minHolder.compare_exchange_strong(me, kNoSender)) {
    g.minThreshold = kStartThreshold;
    g.cutEvents = 0;
  }
  LeaveSlowLink();
}

}  // namespace castrel
