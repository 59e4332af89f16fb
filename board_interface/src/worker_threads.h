// The library's worker threads: video-source and audio-source polling
// threads, callback threads and assist threads. This unit holds the thread
// frame (start, stop, wake, the timed loop, instance numbers and the sources
// dealt to each); each kind's Work is where the capture issue puts the
// polling, the callbacks and the assist cycle.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corvak {

class SourceBase;

class WorkerThread {
 public:
  explicit WorkerThread(uint32_t period_ms) : period_ms_(period_ms) {}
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

 protected:
  // Waits for a wake, a stop or the period; false when stopping.
  bool WaitPeriod(uint32_t ms);

  uint32_t period_ms_;

 private:
  void Body();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable signal_;
  bool wake_ = false;
  bool stopped_ = true;
  bool finished_ = true;
};

// A thread that serves a list of sources dealt to it.
class SourceListThread : public WorkerThread {
 public:
  using WorkerThread::WorkerThread;
  void AddSource(SourceBase* source) override { sources_.push_back(source); }
  const std::vector<SourceBase*>& Sources() const { return sources_; }

 protected:
  std::vector<SourceBase*> sources_;
};

class VideoSourceThread : public SourceListThread {
 public:
  VideoSourceThread();
  void ResetInstanceCount() override;
  int Instance() const { return instance_; }

 private:
  int instance_;
};

class AudioSourceThread : public SourceListThread {
 public:
  AudioSourceThread();
  void ResetInstanceCount() override;
  int Instance() const { return instance_; }

 private:
  int instance_;
};

class CallbackThread : public WorkerThread {
 public:
  CallbackThread();
  void ResetInstanceCount() override;
  int Instance() const { return instance_; }

 private:
  int instance_;
};

class AssistThread : public SourceListThread {
 public:
  AssistThread() : SourceListThread(200) {}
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
