// Processor-load quality control. Every tick of the form's 500-ms timer reads
// the load; above 90 % it lowers picture quality port by port from port 15
// down, 90 % or less it raises it from port 0 up while the load stays below
// 80 %. One port per step, 200 ms between steps on a single-shot timer, so
// the walk never pumps messages and never runs twice at once; it stops as
// soon as a port is enlarged or the form is hidden.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

#include "player.h"

namespace lumora {

class QualityWalk : public QObject {
 public:
  // What the walk reads from the form, at each step.
  struct FormView {
    std::function<bool(int port)> visible;
    std::function<bool()> halted;  // a port is enlarged or the form is hidden
    std::function<int()> selected_port;
    std::function<int()> view_count;
    std::function<int()> speed_steps;  // time-line speed steps
  };

  static constexpr int kStepMs = 200;
  static constexpr int kHighLoad = 90;
  static constexpr int kLowLoad = 80;

  QualityWalk(Player* player, FormView view, QObject* parent = nullptr);

  // The timer tick; ignored while a walk is under way.
  void Tick();
  void Stop();
  bool Walking() const { return direction_ != Direction::kNone; }
  // The timer between steps (tests fire it themselves).
  QTimer* step_timer() { return &step_timer_; }

 private:
  enum class Direction { kNone, kDown, kUp };

  void Step();
  void AfterPause();
  bool LoadAllows() const;
  int NextVisiblePort();

  Player* player_;
  FormView view_;
  QTimer step_timer_;
  Direction direction_ = Direction::kNone;
  int next_port_ = 0;
  int load_ = 0;
};

}  // namespace lumora
