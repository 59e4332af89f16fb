// The walk as a small state machine: Tick starts it, each Step handles one
// port and arms the pause, AfterPause reads the load again and goes on.
#include "quality_walk.h"

namespace lumora {

// Adjusts picture quality one visible port at a time, with a timer pause between ports. Tick fixes
// the direction for the whole walk, while the load is read again after each pause. A walk ends
// when the load no longer calls for it, when the ports run out or when the view is halted.
QualityWalk::QualityWalk(Player* player, FormView view, QObject* parent)
    : QObject(parent), player_(player), view_(std::move(view)) {
  step_timer_.setSingleShot(true);
  step_timer_.setInterval(kStepMs);
  connect(&step_timer_, &QTimer::timeout, this, &QualityWalk::AfterPause);
}

void QualityWalk::Tick() {
  if (Walking() || view_.halted()) return;
  load_ = player_->GetCPUUsage();
  direction_ = load_ > kHighLoad ? Direction::kDown : Direction::kUp;
  next_port_ = direction_ == Direction::kDown ? kPorts - 1 : 0;
  Step();
}

void QualityWalk::Stop() {
  step_timer_.stop();
  direction_ = Direction::kNone;
}

// A load of 85 picks the upward direction in Tick but fails here, so between 80 and 90 nothing
// changes.
bool QualityWalk::LoadAllows() const { return direction_ == Direction::kDown ? load_ > kHighLoad : load_ < kLowLoad; }

int QualityWalk::NextVisiblePort() {
  const int step = direction_ == Direction::kDown ? -1 : 1;
  for (int port = next_port_; port >= 0 && port < kPorts; port += step) {
    if (view_.visible(port)) {
      next_port_ = port + step;
      return port;
    }
  }
  return -1;
}

void QualityWalk::Step() {
  if (view_.halted() || !LoadAllows()) return Stop();
  const int port = NextVisiblePort();
  if (port < 0) return Stop();
  const int speed = view_.speed_steps();
  if (direction_ == Direction::kDown) {
    player_->SetPicQuality(port, 0);
    if (port != view_.selected_port() && (port >= 4 || speed > 0)) player_->ThrowBFrameNum(port, 2);
  } else {
    const int views = view_.view_count();
    // One view gets 6, or 4 when sped up; two to four views get 4, and nine get 0.
    const int quality = views == 1 ? (speed > 0 ? 4 : 6) : views >= 2 && views <= 4 ? 4 : 0;
    player_->SetPicQuality(port, quality);
    player_->ThrowBFrameNum(port, 0);
  }
  step_timer_.start();
}

void QualityWalk::AfterPause() {
  if (!Walking()) return;
  if (view_.halted()) return Stop();
  load_ = player_->GetCPUUsage();
  Step();
}

}  // namespace lumora
