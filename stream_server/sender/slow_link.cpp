// Slow-link frame cutting: thresholds, key-frame drops and sleeps for senders
// whose clients do not acknowledge packets.
#include "sender/slow_link.h"

#include <algorithm>

namespace castrel {

namespace {

SlowLinkShared* g_shared = new SlowLinkShared;  // lives as long as the process

// Signed distance between two wrapping tick counts.
int32_t TickDiff(DWORD later, DWORD earlier) { return int32_t(later - earlier); }

// The floor a cut cannot go below, by the number of slow-link senders.
int FloorFor(int fps, int n) {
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

void SlowLinkRules::OnFrameRate(int fps) {
  fps_ = fps > 0 ? fps : 12;
  pFrameThreshold_ = 4 * fps_;
  g_shared->minThreshold = 4 * fps_;
}

void SlowLinkRules::ResetCounters() {
  decisionMade_ = 0;
  pFramesSinceKey_ = 0;
  keyDropCount_ = 0;
  waitForKey_ = false;
  dropNoted_ = false;
  clearBuffer_ = false;
  cleared_ = false;
  clearedWaitCount_ = 0;
}

void SlowLinkRules::EnterSlowLink() {
  if (slowLink_) return;
  g_shared->slowLinkCount++;
  slowLink_ = true;
}

void SlowLinkRules::LeaveSlowLink() {
  if (!slowLink_) return;
  DecrementNotBelowZero(g_shared->slowLinkCount);
  slowLink_ = false;
}

// Negative thresholds are lifted first while few senders are slow, then the
// floor for the number of slow-link senders applies.
void SlowLinkRules::FloorRule(int negativeTo) {
  int n = g_shared->slowLinkCount.load();
  if (pFrameThreshold_ < 0 && n < 5) pFrameThreshold_ = negativeTo;
  int c = FloorFor(fps_, n);
  if (pFrameThreshold_ < c) pFrameThreshold_ = n >= 10 ? c - 1 : c - 2;
}

void SlowLinkRules::RatioRule() {
  if (pFrameThreshold_ >= 0) {
    keyDropRatio_ = keyDropCount_ = 0;
  } else if (pFrameThreshold_ >= -3) {
    keyDropRatio_ = keyDropCount_ = 1;
  } else {
    keyDropRatio_ = keyDropCount_ = 2;
    pFrameThreshold_ = -5;
  }
}

void SlowLinkRules::MinimumRule() {
  g_shared->cutEvents++;
  if (pFrameThreshold_ < g_shared->minThreshold.load()) {
    g_shared->minThreshold = pFrameThreshold_;
    g_shared->minHolder = self_;
  }
}

bool SlowLinkRules::OnPutVideo(bool keyFrame, int queued, int queueSize, DWORD now, SenderStatus* status,
                               SlowLinkActions* actions) {
  SlowLinkShared& g = *g_shared;
  const int maxThreshold = 4 * fps_;

  // 1. Reports that stopped coming.
  if (status->statusSeen && status->lastStatusTick != 0 && TickDiff(now, status->lastStatusTick) > 2100) {
    int sentSinceReport = status->statusCount;
    status->statusCount = 0;
    status->lastStatusTick = now;
    if (status->suddenLost) {
      // Already noted; wait for the next report.
    } else if (!slowLink_ && queued < 6) {
      status->suddenLost = true;
      lossReportLimit_ = 50;
      if (linkClass_ == 0) linkClass_ = 1;
    } else {
      pFrameThreshold_ -= 4;
      cutCount_++;
      EnterSlowLink();
      FloorRule(0);
      RatioRule();
      decisionMade_ = 1;
      if (sentSinceReport > 1) g.statusTimeoutSender = self_;
      lastChangeTick_ = now;
    }
  }

  // 2. Raise the threshold again after a quiet time with clean reports.
  if (queued > 9) {
    lastChangeTick_ = now;
  } else if (decisionMade_ > 0) {
    int n = g.slowLinkCount.load();
    DWORD wait = 5000;
    if (linkClass_ == 1) {
      wait = 1000;
      raiseAfter_ = 0;
    } else if (linkClass_ == 2) {
      if (n == 3 && pFrameThreshold_ > 4) {
        wait = 20000;
      } else if ((n == 4 && pFrameThreshold_ > 1) || (n >= 5 && pFrameThreshold_ > 0)) {
        wait = 60000;
      }
    }
    bool raised = false;
    raiseCheckTick_ = now;
    if (TickDiff(now, lastChangeTick_) >= int32_t(wait) && cleanReports_ > raiseAfter_) {
      raised = true;
      lastChangeTick_ = now;
      pFrameThreshold_ += 2;
      LeaveSlowLink();
      if (g.minHolder.load() == self_) {
        g.cutEvents = 0;
        g.minThreshold = pFrameThreshold_;
      }
      cutCount_ = 0;
      raising_ = 1;
      queueThreshold_ += 10;
      if (pFrameThreshold_ >= -2 && pFrameThreshold_ <= -1) {
        keyDropRatio_ = 1;
        keyDropCount_ = keyDropRatio_;
      } else if (pFrameThreshold_ < -2) {
        keyDropCount_ = keyDropRatio_;
      } else {
        keyDropRatio_ = keyDropCount_ = 0;
      }
      pFrameThreshold_ = std::min(pFrameThreshold_, maxThreshold);
    }
    // The quiet time restarts every 5 s without a raise; the longer waits of
    // a slow link with many slow senders count from the last change itself,
    // or they could never pass.
    if (!raised && wait <= 5000 && TickDiff(now, lastChangeTick_) > 4999) lastChangeTick_ = now;
  }

  // 3. Backlog size that counts as a cut.
  if (raising_ == 0) {
    queueThreshold_ = 10;
  } else {
    queueThreshold_ = std::min(queueThreshold_, 30);
  }

  if (queued >= queueThreshold_) {
    // 4. Backlog cut.
    if (raising_ == 0) {
      pFrameThreshold_ -= cutCount_ == 0 ? 2 : cutCount_ == 1 ? 4 : 6;
      cutCount_++;
    } else {
      pFrameThreshold_ -= queueThreshold_ > 20 ? 1 : 2;
    }
    EnterSlowLink();
    FloorRule(0);
    RatioRule();
    MinimumRule();
    if (queueSize > 0 && queued * 10 >= queueSize * 7) clearBuffer_ = true;
    if (raising_ == 1 && queueThreshold_ == 20) {
      queueThreshold_ += 10;
    } else {
      raising_ = 0;
    }
    decisionMade_ = 1;
  } else if (slowLink_ && g.delayedSender.load() == kNoSender) {
    // 5. Follow the slowest sender's threshold.
    int minT = g.minThreshold.load();
    if (minT < pFrameThreshold_) {
      pFrameThreshold_ = minT;
      RatioRule();
      raising_ = 0;
      decisionMade_ = 1;
      lastChangeTick_ = now;
    }
  }

  // 6. Cut the frame.
  if (decisionMade_ == 0) return true;
  if (!keyFrame) {
    if (waitForKey_) return false;
    pFramesSinceKey_++;
    if (pFrameThreshold_ < pFramesSinceKey_ && pFrameThreshold_ < maxThreshold &&
        (g.slowLinkCount.load() > 1 || fps_ > 15)) {
      waitForKey_ = true;
      return false;
    }
    return true;
  }
  if (keyDropRatio_ > 0) {
    if (keyDropCount_ == keyDropRatio_) {
      keyDropCount_ = 0;
    } else {
      keyDropCount_++;
      return false;
    }
  }
  if (clearBuffer_) {
    actions->clearQueues = true;
    clearBuffer_ = false;
    clearedWaitCount_ = 0;
    cleared_ = true;
  }
  waitForKey_ = false;
  pFramesSinceKey_ = 0;
  return true;
}

void SlowLinkRules::OnQueueFull() {
  decisionMade_ = 4;
  waitForKey_ = true;
  cleared_ = true;
  pFramesSinceKey_ = 0;
}

SlowLinkActions SlowLinkRules::BeforeSend(bool keyFrame, int queued) {
  SlowLinkShared& g = *g_shared;
  SlowLinkActions a;
  const int maxThreshold = 4 * fps_;

  // 1. A cleared queue counts as a backlog until it has refilled or a while passed.
  if (cleared_) {
    if (queued >= queueThreshold_) {
      cleared_ = false;
    } else if (++clearedWaitCount_ > 10 * fps_) {
      cleared_ = false;
    }
  }

  // 2. The slow-link sleep.
  if ((slowLink_ && queued >= queueThreshold_) || cleared_) {
    int ms = SleepBaseFor(g.slowLinkCount.load()) + (keyFrame ? 2000 : 0);
    ms /= fps_;
    if (halfPause_ == 1) ms /= 2;
    a.sleepMs += DWORD(ms);
  }

  // 3. Let the others catch up.
  if (slowLink_) {
    if (g.statusTimeoutSender.load() != kNoSender) a.sleepMs += 100;
    int delayed = g.delayedSender.load();
    if (delayed != kNoSender && delayed != self_) {
      raising_ = 0;
      decisionMade_ = 1;
      a.sleepMs += 100;
    }
  }

  // 4. No backlog: relax the threshold.
  if (queued < queueThreshold_ && !cleared_ && pFrameThreshold_ < maxThreshold) {
    int minT = g.minThreshold.load();
    if (minT <= pFrameThreshold_) g.minThreshold = std::min(minT + 5, maxThreshold);
    pFrameThreshold_ = std::min(pFrameThreshold_ + 5, maxThreshold);
  }
  return a;
}

void SlowLinkRules::OnPacketQueueTime(DWORD q) {
  if (!slowLink_) return;
  SlowLinkShared& g = *g_shared;
  int delayed = g.delayedSender.load();
  if (delayed == self_) {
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
  if (TickDiff(newest, q) > 1500) {
    g.delayedSender = self_;
    g.delayTarget = newest;
  }
}

SlowLinkActions SlowLinkRules::OnFailedSend(DWORD now) {
  pFrameThreshold_ -= 4;
  raising_ = 0;
  EnterSlowLink();
  FloorRule(0);
  RatioRule();
  MinimumRule();
  pFramesSinceKey_ = 0;
  waitForKey_ = true;
  clearedWaitCount_ = 0;
  cleared_ = true;
  decisionMade_ = 1;
  lastChangeTick_ = now;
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
  if (int64_t(f) - r > 2 && r < 6 && queued > (linkClass_ == 2 ? 0 : 3)) {
    cleanReports_ = 0;
    pFrameThreshold_ -= 4;
    halfPause_ = 0;
    EnterSlowLink();
    cutCount_++;
    FloorRule(-1);
    RatioRule();
    decisionMade_ = 1;
    g.statusTimeoutSender = self_;
    lastChangeTick_ = now;
    if (pFrameThreshold_ < g.minThreshold.load()) {
      g.minThreshold = pFrameThreshold_;
      g.minHolder = self_;
    }
  } else if (int64_t(f) <= r && f > 0) {
    // 2. A clean report.
    bool low = (n < 3 && pFrameThreshold_ < 5) || (n == 3 && pFrameThreshold_ < 2) || (n == 4 && pFrameThreshold_ < 0);
    raiseAfter_ = low ? 5 : 20;
    cleanReports_++;
    if (cleanReports_ > 5) {
      halfPause_ = 1;
      if (g.statusTimeoutSender.load() == self_) g.statusTimeoutSender = kNoSender;
    }
  }

  // 3. What kind of link this is.
  if (f < 8 || lostFrames > 1) {
    goodLinkReports_ = 0;
  } else {
    lossReports_ = 0;
    goodLinkReports_++;
  }
  if (lostFrames > 3 || (f < 3 && lostFrames == 1)) lossReports_++;
  if (goodLinkReports_ > 20) {
    linkClass_ = 1;
  } else if (linkClass_ == 1) {
    if (lossReports_ > lossReportLimit_) {
      linkClass_ = 2;
      lossReportLimit_ = 10;
    }
  } else if ((lossReports_ > 3 && lossReportLimit_ <= 10) || lossReports_ > lossReportLimit_) {
    linkClass_ = 2;
  }
}

void SlowLinkRules::OnStop() {
  SlowLinkShared& g = *g_shared;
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
