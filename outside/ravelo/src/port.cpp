// A player port: its session (one opening), the worker thread that decodes,
// paces and shows pictures, and the thread that builds the frame index.

#include "port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include "display.h"
#include "frame_index.h"
#include "media_reader.h"
#include "picture.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "sound_out.h"
#include "source_buffer.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace ravelo {
namespace {

// Longest wait between two looks at the clock while a picture is due (the
// clock may be replaced and move by itself or not).
constexpr int kClockPollMs = 10;
// A drained stream input calls its re-armed callback again after this.
constexpr int kDrainedRecallMs = 100;

// Set on Ravelo's own threads: waiting there for another Ravelo thread
// could close a circle (a callback closing or seeking a port whose worker
// is itself inside a callback), so calls made there never wait.
thread_local bool t_ravelo_thread = false;

void JoinOrDetach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (t_ravelo_thread) {
    thread.detach();  // it sees the session closing and ends by itself
  } else {
    thread.join();
  }
}

}  // namespace

// One request from a call to the worker. Issue numbers it and, when awaited is set, sleeps until
// the worker reports a result under that number.
struct Port::Command {
  enum class Kind { kSeek, kStepForward, kStepBack, kRewind, kRestart, kRefresh };
  Kind kind;
  uint32_t frame = 0;
  uint64_t sequence = 0;
  bool awaited = false;
};

// State of one opening, shared by the calls, the worker and the indexer. Each thread holds a
// shared_ptr to it, so a detached thread can finish after the port has dropped the session. The
// port's mutex_ guards the changing fields; path and mode are set before the threads start and
// stay as they are.
struct Port::Session {
  Mode mode = Mode::kFile;
  std::string path;
  std::unique_ptr<MediaReader> reader;  // the opened file, until the worker takes it
  SourceBuffer source{kSourceBufferBytes};
  std::thread worker;
  std::thread indexer;
  std::atomic<bool> cancel_index{false};
  bool closing = false;
  bool worker_done = false;

  // Playback, set by the calls.
  HWND window = nullptr;
  bool playing = false;
  bool paused = false;
  int speed_step = 0;
  DWORD clock_base = 0;  // the clock when the pacing last (re)started
  // Added to clock_base, this is when the next picture is due. A double, so frame lengths such as
  // 33.37 ms do not lose their fraction at each picture.
  double due_offset_ms = 0;
  bool restart_pending = false;  // a stopped stream is read anew from its head

  std::deque<Command> commands;
  uint64_t issued = 0;
  uint64_t done = 0;
  std::map<uint64_t, bool> results;  // of the commands a caller waits for

  // What the worker reports.
  bool reader_open = false;
  // Holds NextStep back from opening the same bad data again and again.
  bool stream_failed = false;
  bool at_end = false;
  bool end_posted = false;
  uint32_t current_frame = 0;
  std::shared_ptr<const Picture> last;
  std::optional<FrameIndex> index;
  int width = 0;
  int height = 0;
  double frame_ms = 40;
  double duration_seconds = 0;
};

// What the worker owns: only its thread touches these.
struct Port::Worker {
  std::unique_ptr<MediaReader> reader;
  PictureMaker maker;
  Display display;
  AVFrame* frame = av_frame_alloc();
  // What the current reader was last told; Run compares these two with the port's settings. They
  // go back to false with each new reader, which starts with both off.
  bool skip_b = false;
  bool fast = false;
  ~Worker() { av_frame_free(&frame); }
};

namespace {

// Pacing starts again from now: at play, pause, resume, a speed step and a
// seek. Taken on the caller's thread, so a clock that moves right after the
// call counts.
template <typename Session>
void RebaseClock(Session& s) {
  s.clock_base = timeGetTime();
  s.due_offset_ms = 0;
}

}  // namespace

// NextStep picks a step under the lock and Run carries it out after the lock is released, so
// decoding and callbacks do not block the calls.
struct Port::Step {
  enum class Kind { kClose, kCommand, kOpenStream, kShowNext };
  Kind kind;
  Command command{};
};

Port::~Port() { Reset(); }

// --- Settings ----------------------------------------------------------------

bool Port::SetFileEndMessage(HWND window, UINT message) {
  // These settings belong to the port, not the session: they may be set before an opening and last
  // until Reset.
  std::lock_guard<std::mutex> lock(mutex_);
  end_window_ = window;
  end_message_ = message;
  return true;
}

bool Port::SetFileRefCallback(RaveloFileRefCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  ref_callback_ = callback;
  ref_user_ = user;
  return true;
}

bool Port::SetDrawCallback(RaveloDrawCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  draw_callback_ = callback;
  draw_user_ = user;
  return true;
}

bool Port::SetSourceBufferCallback(DWORD threshold, RaveloSourceBufCallBack callback, void* user) {
  std::lock_guard<std::mutex> lock(mutex_);
  source_callback_ = callback;
  source_user_ = user;
  source_threshold_ = threshold;
  // Registering arms the callback and wakes ReadStream, which may be asleep on an empty buffer; a
  // null callback disarms it.
  source_armed_ = callback != nullptr;
  cv_.notify_all();
  return true;
}

bool Port::ResetSourceBufferFlag() {
  std::lock_guard<std::mutex> lock(mutex_);
  source_armed_ = source_callback_ != nullptr;
  cv_.notify_all();
  return true;
}

// Both modes (0 file-like, 1 real-time stream) read the input front to back
// at the pictures' own pace, so the mode is only checked.
bool Port::SetStreamOpenMode(DWORD mode) { return mode <= 1; }

bool Port::SetQuality(int quality) {
  if (quality != 0 && quality != 4 && quality != 6) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  quality_ = quality;
  return true;
}

bool Port::SetThrowBFrames(DWORD count) {
  if (count != 0 && count != 2) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  throw_b_ = count == 2;
  return true;
}

bool Port::SetColour(const Colour& colour) {
  if (!Colour::InRange(colour.brightness) || !Colour::InRange(colour.contrast) ||
      !Colour::InRange(colour.saturation) || !Colour::InRange(colour.hue)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  colour_ = colour;
  return true;
}

Colour Port::colour() {
  std::lock_guard<std::mutex> lock(mutex_);
  return colour_;
}

// --- Opening and closing -----------------------------------------------------

bool Port::OpenFile(const std::string& path) {
  {
    // An early refusal that spares opening the file. The lock is not kept during the open, which
    // may be slow, so StartSession checks again in case another thread opened the port meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) return false;
  }
  auto reader = std::make_unique<MediaReader>();
  if (!reader->OpenFile(path)) return false;
  auto s = std::make_shared<Session>();
  s->mode = Mode::kFile;
  s->path = path;
  s->width = reader->width();
  s->height = reader->height();
  s->frame_ms = reader->frame_ms();
  s->duration_seconds = reader->duration_seconds();
  s->reader = std::move(reader);
  return StartSession(std::move(s));
}

bool Port::OpenStream(const uint8_t* head, size_t length) {
  // An AVI starts with "RIFF", a four-byte size and "AVI ", twelve bytes in all; the size is not
  // compared with anything.
  if (!head || length < 12 || !std::equal(head, head + 4, "RIFF") || !std::equal(head + 8, head + 12, "AVI ")) {
    return false;
  }
  auto s = std::make_shared<Session>();
  s->mode = Mode::kStream;
  s->source.SetHead(head, length);
  return StartSession(std::move(s));
}

// The lock is held until the thread objects are stored, so CloseSession cannot see a half-started
// session. The threads capture s by value, which keeps the session alive as long as they run.
bool Port::StartSession(std::shared_ptr<Session> s) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (session_) return false;
  session_ = s;
  s->worker = std::thread([this, s] { Run(s); });
  if (s->mode == Mode::kFile) s->indexer = std::thread([this, s] { BuildIndex(s); });
  return true;
}

bool Port::CloseSession(Mode mode) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || session_->mode != mode) return false;
    // Emptying session_ makes further calls fail at once and leaves the port free for another
    // opening, even while the old threads are still ending.
    s = std::move(session_);
    s->closing = true;
    s->cancel_index = true;
    cv_.notify_all();
  }
  // The joins wait with the lock released, because both threads need it to finish.
  JoinOrDetach(s->worker);
  JoinOrDetach(s->indexer);
  return true;
}

bool Port::CloseFile() { return CloseSession(Mode::kFile); }
bool Port::CloseStream() { return CloseSession(Mode::kStream); }

void Port::Reset() {
  if (!CloseSession(Mode::kFile)) CloseSession(Mode::kStream);
  std::lock_guard<std::mutex> lock(mutex_);
  end_window_ = nullptr;
  end_message_ = 0;
  ref_callback_ = nullptr;
  ref_user_ = nullptr;
  draw_callback_ = nullptr;
  draw_user_ = nullptr;
  source_callback_ = nullptr;
  source_user_ = nullptr;
  source_threshold_ = 0;
  source_armed_ = false;
  quality_ = 6;
  throw_b_ = false;
  colour_ = Colour{};
}

// --- Playback control --------------------------------------------------------

bool Port::Issue(std::unique_lock<std::mutex>& lock, Session& s, const Command& command) {
  Command c = command;
  c.sequence = ++s.issued;
  // A stream's worker may be waiting inside the demuxer for more input, so
  // only a stop (which ends that wait) is awaited there.
  c.awaited = !t_ravelo_thread && (s.mode == Mode::kFile || c.kind == Command::Kind::kRestart);
  s.commands.push_back(c);
  cv_.notify_all();
  // True here means queued, not carried out.
  if (!c.awaited) return true;
  // Also ends when the session closes or the worker is gone, so a caller is not left asleep for a
  // command that will not run.
  cv_.wait(lock, [&] { return s.done >= c.sequence || s.closing || s.worker_done; });
  auto result = s.results.find(c.sequence);
  if (result == s.results.end()) return false;
  const bool ok = result->second;
  s.results.erase(result);
  return ok;
}

bool Port::Play(HWND window) {
  if (window && !IsWindow(window)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return false;
  Session& s = *session_;
  s.window = window;
  s.playing = true;
  s.paused = false;
  RebaseClock(s);
  cv_.notify_all();
  return true;
}

bool Port::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!session_) return false;
  std::shared_ptr<Session> s = session_;
  s->playing = false;
  s->paused = false;
  if (s->mode == Mode::kStream) {
    // Set before the command is queued: it makes ReadStream return AVERROR_EXIT, freeing a worker
    // that waits for input, and keeps NextStep from opening the stream again until kRestart has
    // run.
    s->restart_pending = true;
    return Issue(lock, *s, Command{Command::Kind::kRestart});
  }
  return Issue(lock, *s, Command{Command::Kind::kRewind});
}

bool Port::Refresh() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!session_) return false;
  std::shared_ptr<Session> s = session_;
  return Issue(lock, *s, Command{Command::Kind::kRefresh});
}

bool Port::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return false;
  session_->paused = pause;
  // Resuming must not count the time spent paused, or the pictures missed by the clock would be
  // shown in a burst.
  RebaseClock(*session_);
  cv_.notify_all();
  return true;
}

bool Port::Fast() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->speed_step >= kMaxSpeedStep) return false;
  ++session_->speed_step;
  RebaseClock(*session_);
  cv_.notify_all();
  return true;
}

bool Port::Slow() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->speed_step <= -kMaxSpeedStep) return false;
  --session_->speed_step;
  RebaseClock(*session_);
  cv_.notify_all();
  return true;
}

bool Port::StepForward() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!session_) return false;
  std::shared_ptr<Session> s = session_;
  s->paused = true;
  return Issue(lock, *s, Command{Command::Kind::kStepForward});
}

bool Port::StepBack() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!session_ || session_->mode != Mode::kFile) return false;
  std::shared_ptr<Session> s = session_;
  s->paused = true;
  return Issue(lock, *s, Command{Command::Kind::kStepBack});
}

bool Port::Seek(uint32_t frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!session_ || session_->mode != Mode::kFile) return false;
  std::shared_ptr<Session> s = session_;
  // Before the index exists the number cannot be checked here; Execute then takes it as a time
  // stamp.
  if (s->index && frame >= s->index->frames()) return false;
  return Issue(lock, *s, Command{Command::Kind::kSeek, frame});
}

// --- Position and picture ----------------------------------------------------

uint32_t Port::TotalFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ && session_->index ? session_->index->frames() : 0;
}

uint32_t Port::CurrentFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ ? session_->current_frame : 0;
}

uint32_t Port::FileSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return 0;
  // Frames times frame length, cut to whole seconds: 260 frames of 40 ms make 10.4 s and give 10.
  // Until the index is ready, the duration reported by the opened reader serves.
  if (session_->index) return uint32_t(session_->index->frames() * session_->frame_ms / 1000.0);
  return uint32_t(session_->duration_seconds);
}

uint32_t Port::PlayedSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || !session_->last) return 0;
  return uint32_t(session_->current_frame * session_->frame_ms / 1000.0);
}

bool Port::CapturePicture(const std::string& path) {
  std::shared_ptr<const Picture> picture;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || !session_->last) return false;
    // The shared picture outlives the lock, so writing the file does not hold up the worker, and a
    // newer picture does not change this one.
    picture = session_->last;
  }
  return WriteBmp24(path, *picture);
}

bool Port::PictureSize(LONG* width, LONG* height) {
  if (!width || !height) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->width <= 0) return false;
  *width = session_->width;
  *height = session_->height;
  return true;
}

// --- Stream input ------------------------------------------------------------

bool Port::InputData(const uint8_t* data, size_t length) {
  if (!data || length == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->mode != Mode::kStream) return false;
  if (!session_->source.Put(data, length)) return false;
  cv_.notify_all();
  return true;
}

uint32_t Port::SourceRemain() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->mode != Mode::kStream) return 0;
  return uint32_t(session_->source.Remain());
}

bool Port::ResetSourceBuffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_ || session_->mode != Mode::kStream) return false;
  session_->source.Clear();
  session_->stream_failed = false;
  cv_.notify_all();
  return true;
}

// Runs on the worker, inside the demuxer's reads.
int Port::ReadStream(Session& s, uint8_t* out, int length) {
  // Blocks until it can give the demuxer at least one byte; lack of data is a wait, not an end of
  // file. A close or a stop breaks it off with AVERROR_EXIT, which NextPicture turns into kError.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (s.closing || s.restart_pending) return AVERROR_EXIT;
    size_t n = s.source.Take(out, size_t(length));
    if (n > 0) {
      FireSourceCallback(lock, s);
      return int(n);
    }
    // The callback was called on an empty buffer. If it re-armed itself without supplying data,
    // the timed wait spaces the next call by 100 ms instead of looping at full speed.
    if (FireSourceCallback(lock, s)) {
      cv_.wait_for(lock, std::chrono::milliseconds(kDrainedRecallMs),
                   [&] { return s.closing || s.restart_pending || s.source.Remain() > 0; });
    } else {
      cv_.wait(lock, [&] { return s.closing || s.restart_pending || s.source.Remain() > 0 || source_armed_; });
    }
  }
}

// Returns with the lock held again, but the callback ran without it, since it may call InputData,
// which takes the same lock. The session may have changed by then.
bool Port::FireSourceCallback(std::unique_lock<std::mutex>& lock, Session& s) {
  if (!source_callback_ || !source_armed_ || s.source.Remain() >= source_threshold_) return false;
  // Disarmed before the call, so that a ResetSourceBufFlag made inside the callback is kept.
  source_armed_ = false;
  RaveloSourceBufCallBack callback = source_callback_;
  void* user = source_user_;
  DWORD remain = DWORD(s.source.Remain());
  lock.unlock();
  callback(number_, remain, user, nullptr);
  lock.lock();
  return true;
}

// --- The index thread --------------------------------------------------------

void Port::BuildIndex(std::shared_ptr<Session> s) {
  t_ravelo_thread = true;
  std::optional<FrameIndex> index = FrameIndex::Build(s->path, s->cancel_index);
  RaveloFileRefCallBack callback;
  void* user;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A closed session or a failed build gives no callback; after a failed build TotalFrames stays
    // 0.
    if (s->closing || !index) return;
    s->index = std::move(index);
    callback = ref_callback_;
    user = ref_user_;
    cv_.notify_all();
  }
  if (callback) callback(number_, user);
}

// --- The worker thread -------------------------------------------------------

void Port::Run(std::shared_ptr<Session> s) {
  t_ravelo_thread = true;
  Worker w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    w.reader = std::move(s->reader);
    s->reader_open = w.reader != nullptr;
  }
  for (;;) {
    Step step = NextStep(*s);
    if (step.kind == Step::Kind::kClose) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (w.reader && (w.skip_b != throw_b_ || w.fast != (quality_ == 0))) {
        w.skip_b = throw_b_;
        w.fast = quality_ == 0;
        w.reader->SetSkipBFrames(w.skip_b);
        w.reader->SetFastDecode(w.fast);
      }
    }
    switch (step.kind) {
      case Step::Kind::kCommand: {
        const bool ok = Execute(*s, step.command, w);
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before done rises, under one lock, so a woken caller finds it. Results nobody
        // waits for are left out, as no one would erase them.
        if (step.command.awaited) s->results[step.command.sequence] = ok;
        s->done = step.command.sequence;
        cv_.notify_all();
        break;
      }
      case Step::Kind::kOpenStream: {
        auto reader = std::make_unique<MediaReader>();
        // This can block in ReadStream until enough of the AVI has arrived, so the lock is taken
        // after it.
        bool ok = reader->OpenStream([this, raw = s.get()](uint8_t* out, int length) {
          return ReadStream(*raw, out, length);
        });
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
          w.reader = std::move(reader);
          w.skip_b = w.fast = false;
          s->reader_open = true;
          s->width = w.reader->width();
          s->height = w.reader->height();
          s->frame_ms = w.reader->frame_ms();
        } else if (!s->restart_pending && !s->closing) {
          s->stream_failed = true;  // not an AVI we can read; a reset or a stop tries again
        }
        cv_.notify_all();
        break;
      }
      case Step::Kind::kShowNext:
        ShowNext(*s, w);
        break;
      case Step::Kind::kClose:
        break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  s->worker_done = true;
  cv_.notify_all();
}

// Order of precedence: closing, queued commands, opening a stream, then the next picture. A
// command therefore goes ahead of playback even when a picture is overdue.
Port::Step Port::NextStep(Session& s) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (s.closing) return Step{Step::Kind::kClose};
    if (!s.commands.empty()) {
      Step step{Step::Kind::kCommand, s.commands.front()};
      s.commands.pop_front();
      return step;
    }
    if (s.mode == Mode::kStream && s.playing && !s.reader_open && !s.stream_failed && !s.restart_pending) {
      return Step{Step::Kind::kOpenStream};
    }
    if (s.playing && !s.paused && !s.at_end && s.reader_open) {
      const DWORD now = timeGetTime();
      // The subtraction is modulo 2^32 and read as signed, so it survives the wrap of timeGetTime:
      // due at 5 and now at 0xFFFFFFFB gives 10 ms.
      const int32_t wait = int32_t(s.clock_base + DWORD(s.due_offset_ms) - now);
      if (wait <= 0) {
        // Advances from the due time, not from now, so one late picture does not delay the rest.
        // At 40 ms a frame, step 1 adds 20 ms and step -1 adds 80 ms.
        s.due_offset_ms += s.frame_ms / std::ldexp(1.0, s.speed_step);
        return Step{Step::Kind::kShowNext};
      }
      cv_.wait_for(lock, std::chrono::milliseconds(std::min(wait, kClockPollMs)));
      continue;
    }
    cv_.wait(lock);
  }
}

bool Port::Execute(Session& s, const Command& command, Worker& w) {
  using Kind = Command::Kind;
  switch (command.kind) {
    case Kind::kSeek:
    case Kind::kStepBack: {
      if (!w.reader) return false;
      int64_t target;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t frame = command.frame;
        if (command.kind == Kind::kStepBack) {
          if (!s.last || s.current_frame == 0) return false;
          frame = s.current_frame - 1;
        }
        // The index maps a frame number to its time stamp. Without it the number itself is used,
        // as AVI time stamps count frames.
        target = s.index && frame < s.index->frames() ? s.index->TimestampOf(frame) : int64_t(frame);
      }
      if (w.reader->SeekExact(target, w.frame) != MediaReader::Result::kPicture) return false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Playback may go on after a seek away from the end, and the end message may be sent
        // again.
        s.at_end = false;
        s.end_posted = false;
        RebaseClock(s);
      }
      return Show(s, w);
    }
    case Kind::kStepForward: {
      if (!w.reader) return false;
      MediaReader::Result r = w.reader->NextPicture(w.frame, nullptr);
      if (r == MediaReader::Result::kPicture) return Show(s, w);
      if (r == MediaReader::Result::kEnd) ReachEnd(s);
      return false;
    }
    case Kind::kRewind: {
      auto reader = std::make_unique<MediaReader>();
      const bool ok = reader->OpenFile(s.path);
      // The old reader stays in place if the file cannot be opened again; the position is reset
      // either way.
      if (ok) {
        w.reader = std::move(reader);
        w.skip_b = w.fast = false;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      s.current_frame = 0;
      s.at_end = false;
      s.end_posted = false;
      return ok;
    }
    case Kind::kRestart: {
      w.reader.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      s.reader_open = false;
      s.stream_failed = false;
      s.restart_pending = false;
      s.current_frame = 0;
      s.source.RewindHead();
      return true;
    }
    case Kind::kRefresh: {
      std::shared_ptr<const Picture> last;
      RaveloDrawCallBack draw;
      void* user;
      HWND window;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last = s.last;
        draw = draw_callback_;
        user = draw_user_;
        window = s.window;
      }
      return !last || w.display.Show(*last, number_, draw, user, window);
    }
  }
  return false;
}

void Port::ShowNext(Session& s, Worker& w) {
  int speed_step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    speed_step = s.speed_step;
  }
  // Sound plays at normal speed only.
  MediaReader::AudioFn audio;
  // Otherwise audio stays empty and NextPicture leaves the sound packets undecoded.
  if (speed_step == 0 && SoundOut::Instance().Audible(number_)) {
    audio = [this](const uint8_t* samples, int count) { SoundOut::Instance().Queue(number_, samples, count); };
  }
  MediaReader::Result r = w.reader->NextPicture(w.frame, audio);
  if (r == MediaReader::Result::kPicture) {
    Show(s, w);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The read was broken off by a close or a stop, which is not the end of the data.
    if (s.closing || s.restart_pending) return;
    if (r == MediaReader::Result::kError && s.mode == Mode::kStream) {
      // Data the demuxer cannot follow: a reset or a stop reads it anew.
      s.stream_failed = true;
      s.reader_open = false;
      w.reader.reset();
      return;
    }
  }
  ReachEnd(s);
}

void Port::ReachEnd(Session& s) {
  HWND window = nullptr;
  UINT message = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.at_end = true;
    // Streams halt without a message; for a file, end_posted keeps the message to one per arrival
    // at the end.
    if (s.mode != Mode::kFile || s.end_posted || s.closing) return;
    s.end_posted = true;
    window = end_window_;
    message = end_message_;
  }
  // Posted, not sent: the window's thread may itself be waiting in Issue or in a join, and a
  // SendMessage to it could then block both.
  if (window) PostMessage(window, message, WPARAM(number_), 0);
}

// Converts w.frame, records it as the current picture and draws it. Settings are copied under the
// lock first, so one picture is made with one consistent set.
bool Port::Show(Session& s, Worker& w) {
  Colour colour;
  int quality;
  RaveloDrawCallBack draw;
  void* user;
  HWND window;
  uint32_t frame_number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    colour = colour_;
    quality = quality_;
    draw = draw_callback_;
    user = draw_user_;
    window = s.window;
    const int64_t ts = w.reader->TimestampOf(w.frame);
    frame_number = s.index ? s.index->FrameAt(ts) : uint32_t(std::max<int64_t>(ts, 0));
  }
  // A new Picture each time: Refresh or CapturePicture may still hold the previous one.
  auto picture = std::make_shared<Picture>();
  const bool made = w.maker.Make(w.frame, colour, quality, picture.get());
  av_frame_unref(w.frame);
  if (!made) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s.closing) return false;
    s.current_frame = frame_number;
    s.last = picture;
  }
  // Outside the lock, because the draw callback may call back into the port.
  w.display.Show(*picture, number_, draw, user, window);
  return true;
}

}  // namespace ravelo
