#include "worker_threads.h"

#include <atomic>
#include <system_error>

namespace corvak {
namespace {

std::atomic<int> video_source_instances{0};
std::atomic<int> audio_source_instances{0};
std::atomic<int> callback_instances{0};

}  // namespace

WorkerThread::~WorkerThread() { Stop(0xFFFFFFFFu); }

int WorkerThread::Start() {
  std::unique_lock<std::mutex> guard(mutex_);
  if (thread_.joinable()) return finished_ ? 0 : 1;
  stopped_ = false;
  finished_ = false;
  wake_ = false;
  try {
    thread_ = std::thread([this] { Body(); });
  } catch (const std::system_error&) {
    stopped_ = true;
    finished_ = true;
    return 0;
  }
  return 1;
}

void WorkerThread::Body() {
  OnThreadStart();
  RunLoop();
  std::lock_guard<std::mutex> guard(mutex_);
  finished_ = true;
  signal_.notify_all();
}

uint32_t WorkerThread::RunLoop() {
  if (!Prepare()) return 1;
  while (!StopRequested()) {
    Work();
    if (!WaitPeriod(period_ms_)) break;
  }
  OnLoopEnd();
  return 0;
}

bool WorkerThread::WaitPeriod(uint32_t ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  signal_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return wake_ || stopped_; });
  wake_ = false;
  return !stopped_;
}

int WorkerThread::Stop(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (!thread_.joinable()) return 1;
  stopped_ = true;
  signal_.notify_all();
  auto done = [this] { return finished_; };
  if (timeout_ms == 0xFFFFFFFFu)
    signal_.wait(guard, done);
  else if (!signal_.wait_for(guard, std::chrono::milliseconds(timeout_ms), done))
    return 0;
  guard.unlock();
  thread_.join();
  return 1;
}

bool WorkerThread::StopRequested() {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopped_;
}

void WorkerThread::Wake() {
  std::lock_guard<std::mutex> guard(mutex_);
  wake_ = true;
  signal_.notify_all();
}

bool WorkerThread::Running() {
  std::lock_guard<std::mutex> guard(mutex_);
  return thread_.joinable() && !finished_;
}

VideoSourceThread::VideoSourceThread() : SourceListThread(5), instance_(video_source_instances++) {}
void VideoSourceThread::ResetInstanceCount() { video_source_instances = 0; }

AudioSourceThread::AudioSourceThread() : SourceListThread(5), instance_(audio_source_instances++) {}
void AudioSourceThread::ResetInstanceCount() { audio_source_instances = 0; }

CallbackThread::CallbackThread() : WorkerThread(10), instance_(callback_instances++) {}
void CallbackThread::ResetInstanceCount() { callback_instances = 0; }

}  // namespace corvak
