// The library's worker threads: video-source and audio-source polling
// threads (5 ms) that drive the capture sources, callback threads (10 ms,
// woken by every queued frame) that call the stream callbacks, and assist
// threads (200 ms cycle) that feed black frames to channels without signal
// and ask stalled sources to restart. Each thread waits on a wake event and
// a stop event, the platform's kernel events: the audio thread hands its
// wake event to the driver and the frame queue signals the callback threads'.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/types.h"

namespace corvak {

class SourceBase;
struct FrameBuffer;

class WorkerThread {
 public:
  explicit WorkerThread(uint32_t period_ms);
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // 1 when the thread runs.
  virtual int Start();
  // Asks the loop to end and waits at most timeout_ms (0xFFFFFFFF: no limit);
  // 1 when the thread has ended.
  virtual int Stop(uint32_t timeout_ms);
  virtual void ResetInstanceCount() {}
  virtual void OnThreadStart() {}
  // 0 ends the thread before its loop.
  virtual int Prepare() { return 1; }
  virtual int Work() { return 0; }
  virtual uint32_t RunLoop();
  virtual int OnLoopEnd() { return 0; }
  bool StopRequested();
  virtual void AddSource(SourceBase*) {}

  // Ends the loop's current wait early.
  void Wake();
  bool Running();
  HANDLE WakeEvent() const { return wake_; }

 protected:
  // Waits for the wake or the stop event up to ms; false when the loop ends.
  bool Wait(uint32_t ms);

  uint32_t period_ms_;

 private:
  void Body();

  std::thread thread_;
  std::mutex lock_;
  HANDLE wake_ = nullptr;
  HANDLE stop_ = nullptr;
  bool stopped_ = true;
  bool finished_ = true;
};

// A thread that serves a list of sources dealt to it.
class SourceListThread : public WorkerThread {
 public:
  using WorkerThread::WorkerThread;
  void AddSource(SourceBase* source) override {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
  }
  const std::vector<SourceBase*>& Sources() const { return sources_; }

 protected:
  std::vector<SourceBase*> sources_;
};

// One pass over a polling thread's sources: finished frames, delivery,
// requests and the state machine.
void PollSources(const std::vector<SourceBase*>& sources);

class VideoSourceThread : public SourceListThread {
 public:
  VideoSourceThread();
  void ResetInstanceCount() override;
  void OnThreadStart() override;
  int Work() override;
  uint32_t RunLoop() override;
  int Instance() const { return instance_; }

 private:
  int instance_;
};

class AudioSourceThread : public SourceListThread {
 public:
  AudioSourceThread();
  void ResetInstanceCount() override;
  void OnThreadStart() override;
  int Work() override;
  uint32_t RunLoop() override;
  int Instance() const { return instance_; }

 private:
  int instance_;
};

// Drains both frame queues into the stream callbacks.
void DeliverQueuedFrames();

class CallbackThread : public WorkerThread {
 public:
  CallbackThread();
  void ResetInstanceCount() override;
  void OnThreadStart() override;
  int Prepare() override;
  int Work() override;
  int Instance() const { return instance_; }

 private:
  int instance_;
};

// The assist thread's substitute frame: 0xD8000 bytes of YUY2 black.
int MakeSubstituteFrame(FrameBuffer* frame);
// One visit of a source in the assist cycle at time now: the signal check,
// then the stall check or black frames as the source's state asks.
void AssistVisit(SourceBase* source, uint32_t now, const FrameBuffer& substitute);

class AssistThread : public SourceListThread {
 public:
  AssistThread() : SourceListThread(200) {}
  uint32_t RunLoop() override;
};

// Deals sources to threads: group size S / N (S when that is 0), source j to
// thread min(j / g, N - 1).
template <typename Thread>
void DealSources(const std::vector<SourceBase*>& sources, const std::vector<Thread*>& threads) {
  if (threads.empty()) return;
  size_t n = threads.size();
  size_t g = sources.size() / n;
  if (g == 0) g = sources.size();
  for (size_t j = 0; j < sources.size(); ++j) threads[std::min(j / g, n - 1)]->AddSource(sources[j]);
}

}  // namespace corvak
