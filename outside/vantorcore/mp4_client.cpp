// Vantorcore's live-view streams: one ClientStream per handle, each with a
// worker thread that logs in, then decodes the frames the session's receive
// thread queues and hands the pictures to the stream's callback.
#include "mp4_client.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantorcore.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDefaultBufferNum = 8;
constexpr uint16_t kDefaultPort = 5050;

// Process-wide settings for the following starts.
struct Settings {
  // Starts copy these values, so a change here leaves streams that already run as they are.
  uint16_t port = kDefaultPort;
  uint16_t port2 = 6050;
  int answer_timeout_ms = 3000;
  int status_interval_ms = 1000;
  int decode_mode = 0;
  int show_reserved = 0;
};

// Filled on the caller's thread and moved into the stream, which then owns the texts. The login
// happens later on the worker thread, so pointers into the caller's buffers could dangle by then.
struct LoginValues {
  std::string server, user, password, local;
  uint8_t channel = 0;
  uint8_t connect_type = 1;
  uint8_t client_id = 0;
  uint16_t port = kDefaultPort;
  bool request_over_udp = false;
  bool holds_header = false;
  int answer_timeout_ms = 3000;
  int status_interval_ms = 1000;
  int decode_mode = 0;
  HWND window = nullptr;
};

// MPEG-4 part 2 frames into contiguous I420 pictures.
class Decoder {
 public:
  // A missing codec or a failed allocation or open leaves context_ null, and Decode then returns
  // at once. Nothing is thrown to the worker thread.
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!codec) return;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_ || avcodec_open2(context_, codec, nullptr) < 0) Release();
  }
  ~Decoder() { Release(); }
  bool ok() const { return context_ != nullptr; }

  // Every picture the frame completes goes to `show`.
  template <typename Show>
  void Decode(const std::vector<uint8_t>& data, Show&& show) {
    if (!context_) return;
    // The packet only borrows the frame's bytes, so `data` must stay alive during the call. The
    // cast is needed because AVPacket has no const data pointer.
    packet_->data = const_cast<uint8_t*>(data.data());
    packet_->size = int(data.size());
    if (avcodec_send_packet(context_, packet_) < 0) return;
    // One packet may complete no picture or several, so the decoder is drained until it has
    // nothing more to give.
    while (avcodec_receive_frame(context_, frame_) == 0) {
      if (frame_->format == AV_PIX_FMT_YUV420P && frame_->width > 0 && frame_->height > 0) {
        Pack();
        show(picture_, frame_->width, frame_->height);
      }
      av_frame_unref(frame_);
    }
  }

 private:
  void Pack() {
    // Chroma sizes round up so an odd edge keeps its colour. A 5x3 picture has 3x2 chroma planes
    // and takes 15 + 2 * 6 = 27 bytes.
    const int w = frame_->width, h = frame_->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    picture_.resize(size_t(w) * h + 2 * size_t(cw) * ch);
    uint8_t* out = picture_.data();
    auto copy_plane = [&](int plane, int pw, int ph) {
      // Rows are copied one at a time because FFmpeg's linesize may be wider than the picture; the
      // padding must not end up in the packed result.
      for (int y = 0; y < ph; ++y, out += pw) std::memcpy(out, frame_->data[plane] + size_t(y) * frame_->linesize[plane], size_t(pw));
    };
    copy_plane(0, w, h);
    copy_plane(1, cw, ch);
    copy_plane(2, cw, ch);
  }
  void Release() {
    // The FFmpeg free calls accept null and set the pointer to null. That makes this usable after
    // a half-finished constructor and again in the destructor.
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> picture_;
};

class ClientStream {
 public:
  ClientStream(LONG handle, LoginValues login) : handle_(handle), login_(std::move(login)) {}
  ~ClientStream() { Stop(); }

  void Start() { worker_ = std::thread(&ClientStream::Run, this); }

  // The worker is joined before session_ is read, because a login still under way may yet store a
  // session there. An unfinished VcConnect is waited for, so this can take as long as the login's
  // timeouts. Repeating the call finds no worker and no session, which lets the destructor call it
  // again.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    VcSession* session;
    {
      std::lock_guard<std::mutex> guard(lock_);
      session = session_;
      session_ = nullptr;
      queue_.clear();
      state_ = ZR_CLIENT_STOPPED;
    }
    // Outside the lock: closing joins the receive thread, which takes it.
    if (session) VcClose(session);
  }

  int state() {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
  }
  bool stopped() { return state() == ZR_CLIENT_STOPPED; }

  void SetBufferNum(DWORD count) {
    std::lock_guard<std::mutex> guard(lock_);
    buffer_num_ = count == 0 ? kDefaultBufferNum : count;
  }
  void SetPlayDelay(DWORD frames) {
    std::lock_guard<std::mutex> guard(lock_);
    play_delay_ = frames;
  }
  void SetCallback(ZrCapPicCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = callback;
  }
  void SetAudio(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    audio_ = on;
  }

  // The lock is held across the session call. Stop takes session_ away under the same lock before
  // closing it, so a capture call sees either a live session or null.
  BOOL StartCapture(const char* path) {
    std::lock_guard<std::mutex> guard(lock_);
    return session_ && path ? VcStartCaptureFile(session_, path) : FALSE;
  }
  BOOL StopCapture() {
    std::lock_guard<std::mutex> guard(lock_);
    return session_ ? VcStopCapture(session_) : FALSE;
  }

  // One counter for all streams. Each stream adds to it under its own lock only, so it has to be
  // atomic.
  static std::atomic<long> audio_blocks;

 private:
  // Plain function for the session's callback table; `user` is the stream pointer that Run put
  // there.
  static void OnUnit(void* user, const VcUnit* unit) { static_cast<ClientStream*>(user)->Take(*unit); }

  // On the session's receive thread.
  void Take(const VcUnit& unit) {
    std::lock_guard<std::mutex> guard(lock_);
    // Audio never enters the picture queue. It is only counted, and only while this stream is the
    // chosen one.
    if (unit.unitType == 4 || unit.unitType == 5) {
      if (audio_) ++audio_blocks;
      return;
    }
    if (unit.keepAlive || (unit.unitType != 0 && unit.unitType != 1)) return;
    // Counted before frames are dropped, so the number given to the callback covers video frames
    // that are never decoded as well.
    ++received_;
    const bool key = unit.unitType == 0;
    // This comes before the queue check, so in key-frame mode the skipped frames cannot cause the
    // queue to be emptied.
    if (login_.decode_mode == 1 && !key) return;
    // A full queue starts again at the next key frame, so the decoder never
    // sees a frame whose reference it missed.
    if (queue_.size() >= buffer_num_) {
      // With 8 places and 8 frames waiting, a ninth frame discards those 8. If it is a key frame
      // it is queued; otherwise it and its followers are dropped until a key frame comes.
      queue_.clear();
      waiting_for_key_ = true;
    }
    if (waiting_for_key_ && !key) return;
    waiting_for_key_ = false;
    // The bytes are copied because unit.data points into the session's own buffers, which are
    // reused after the callback returns.
    queue_.emplace_back(unit.data, unit.data + unit.length);
    wake_.notify_one();
  }

  void Run() {
    // Set before the login, so picture stamps include the time the login took. Only the worker
    // thread uses this value.
    started_ = Clock::now();
    VcLoginParams p{};
    p.serverAddress = login_.server.c_str();
    p.port = login_.port;
    p.connectType = login_.connect_type;
    p.channel = login_.channel;
    p.clientId = login_.client_id;
    p.requestOverUdp = login_.request_over_udp;
    p.holdsHeader = login_.holds_header;
    p.user = login_.user.c_str();
    p.password = login_.password.c_str();
    p.localAddress = login_.local.empty() ? nullptr : login_.local.c_str();
    p.statusIntervalMs = login_.status_interval_ms;
    p.answerTimeoutMs = login_.answer_timeout_ms;
    // No header callback is wanted. The session keeps a raw pointer to this stream, which is why
    // Stop closes the session before the stream can go.
    VcCallbacks callbacks{&ClientStream::OnUnit, nullptr, this};
    VcSession* session = nullptr;
    // The session's receive thread runs before this returns, so Take may already queue frames
    // while the state still reads connecting.
    const int result = VcConnect(&p, &callbacks, &session, nullptr);
    {
      std::lock_guard<std::mutex> guard(lock_);
      // VcConnect has already freed its session on these paths, so session_ stays null. A negative
      // result means no usable answer, and one above 2 is the server's refusal code.
      if (result < 0 || result > 2) {
        state_ = result < 0 ? ZR_CLIENT_NO_SERVER : ZR_CLIENT_REFUSED;
        return;
      }
      session_ = session;
      state_ = ZR_CLIENT_LOGGED_IN;
    }
    Decoder decoder;
    for (;;) {
      std::vector<uint8_t> frame;
      {
        std::unique_lock<std::mutex> guard(lock_);
        // Nothing signals wake_ when the connection is lost. The 100 ms limit makes the loop come
        // round to check the session's state even when no frames arrive.
        wake_.wait_for(guard, std::chrono::milliseconds(100), [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        // Frames still queued are decoded after the loss. Show raises the state only from logged
        // in, so it does not overwrite this one.
        if (VcGetState(session_) == VC_STATE_LOST) state_ = ZR_CLIENT_LOST;
        if (queue_.empty()) continue;
        // The frame is moved out so decoding runs without the lock and the receive thread can go
        // on queueing.
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      decoder.Decode(frame, [&](std::vector<uint8_t>& picture, int width, int height) { Show(picture, width, height); });
    }
  }

  // The callback runs without the stream's lock, so it may call back in.
  void Show(std::vector<uint8_t>& picture, int width, int height) {
    ZrCapPicCallback callback;
    LONG received;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (state_ == ZR_CLIENT_LOGGED_IN) state_ = ZR_CLIENT_SHOWING;
      callback = callback_;
      received = LONG(received_);
    }
    const LONG stamp =
        LONG(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
    if (callback)
      callback(handle_, reinterpret_cast<char*>(picture.data()), LONG(picture.size()), width, height, stamp,
               ZR_PICTURE_I420, received);
  }

  const LONG handle_;
  // Const after construction, so the worker and receive threads may read it without the lock.
  const LoginValues login_;
  std::thread worker_;
  Clock::time_point started_;

  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  int state_ = ZR_CLIENT_CONNECTING;
  VcSession* session_ = nullptr;
  std::deque<std::vector<uint8_t>> queue_;
  size_t buffer_num_ = kDefaultBufferNum;
  DWORD play_delay_ = 0;
  // True from the start, since a stream joined midway may begin with frames that depend on an
  // earlier one.
  bool waiting_for_key_ = true;
  bool audio_ = false;
  uint64_t received_ = 0;
  ZrCapPicCallback callback_ = nullptr;
};

std::atomic<long> ClientStream::audio_blocks{0};

struct Core {
  // Guards every other member. No function here takes a stream's lock or joins its worker while
  // holding it, so a picture callback may use calls that need this lock.
  std::mutex lock;
  bool started = false;
  UINT message = 0;
  HWND window = nullptr;
  Settings settings;
  DWORD volume = 0;
  // Not reset by cleanup, so an old handle does not come to mean a later stream.
  LONG next_handle = 0;
  LONG audio_handle = -1;
  // A stopped stream stays here until cleanup; that is how its handle can still report the stopped
  // state.
  std::map<LONG, std::shared_ptr<ClientStream>> streams;
};

Core& TheCore() {
  static Core core;
  return core;
}

// The shared pointer keeps the stream alive for the caller even if a cleanup empties the map
// meanwhile. Returning it also lets callers work on the stream with the core's lock released.
std::shared_ptr<ClientStream> Find(LONG handle) {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  auto it = core.streams.find(handle);
  return it == core.streams.end() ? nullptr : it->second;
}

LONG StartStream(LoginValues login) {
  Core& core = TheCore();
  std::shared_ptr<ClientStream> stream;
  LONG handle;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    if (!core.started || login.server.empty() || login.connect_type > VC_CONNECT_MULTICAST) return -1;
    handle = core.next_handle++;
    // A missing id is derived from the handle and stays within 1 to 250: handle 0 gives 1, handle
    // 249 gives 250, and handle 250 gives 1 again. Zero is not used because it means "choose one".
    if (login.client_id == 0) login.client_id = uint8_t(1 + handle % 250);
    stream = std::make_shared<ClientStream>(handle, std::move(login));
    core.streams[handle] = stream;
  }
  stream->Start();
  return handle;
}

// Reads at most `limit` characters, so a fixed-size field without a closing NUL is not read past
// its end.
std::string Text(const char* text, size_t limit) { return text ? std::string(text, strnlen(text, limit)) : std::string(); }

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

DVR_API BOOL __stdcall ZR_MP4_ClientStartup(UINT message, HWND window) {
  // Checked first, so a failed startup leaves the core as it was.
  if (!avcodec_find_decoder(AV_CODEC_ID_MPEG4)) return FALSE;
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  core.started = true;
  core.message = message;
  core.window = window;
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientCleanup(void) {
  Core& core = TheCore();
  std::map<LONG, std::shared_ptr<ClientStream>> streams;
  bool was_started;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    was_started = core.started;
    core.started = false;
    core.audio_handle = -1;
    // The map is emptied under the lock but the streams are stopped outside it. Stop joins workers
    // whose callbacks may themselves need the core's lock. From here on the old handles are
    // unknown.
    streams.swap(core.streams);
  }
  for (auto& [handle, stream] : streams) stream->Stop();
  return was_started ? TRUE : FALSE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientSetNetPort(WORD port, WORD port2) {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  core.settings.port = port;
  core.settings.port2 = port2;
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientSetWait(DWORD answerTimeoutMs, DWORD statusTenths) {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  // Values out of range fall back to the default and are not cut to the limit: 60000 is kept,
  // 60001 gives 3000.
  core.settings.answer_timeout_ms = answerTimeoutMs == 0 || answerTimeoutMs > 60000 ? 3000 : int(answerTimeoutMs);
  // Tenths become milliseconds: 5 gives 500 and 600 gives 60000, while 601 falls back to 1000.
  core.settings.status_interval_ms = statusTenths == 0 || statusTenths > 600 ? 1000 : int(statusTenths) * 100;
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientSetShowMode(DWORD decodeMode, DWORD reserved) {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  core.settings.decode_mode = decodeMode == 1 ? 1 : 0;
  core.settings.show_reserved = int(reserved);
  return TRUE;
}

namespace {
// Takes a snapshot and releases the lock before returning. StartStream locks the same
// non-recursive mutex afterwards.
LoginValues FromSettings() {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  LoginValues v;
  v.port = core.settings.port;
  v.answer_timeout_ms = core.settings.answer_timeout_ms;
  v.status_interval_ms = core.settings.status_interval_ms;
  v.decode_mode = core.settings.decode_mode;
  return v;
}
}  // namespace

DVR_API LONG __stdcall ZR_MP4_ClientStart(const char* serverAddress, BYTE channel, BYTE connectType, LONG userCheck,
                                          HWND showWindow, const char* user, const char* password) {
  LoginValues v = FromSettings();
  v.server = Text(serverAddress, 64);
  v.channel = channel;
  v.connect_type = connectType;
  // Without the check both texts stay empty and the arguments are not read.
  if (userCheck) {
    v.user = Text(user, 50);
    v.password = Text(password, 50);
  }
  v.window = showWindow;
  return StartStream(std::move(v));
}

DVR_API LONG __stdcall ZR_MP4_ClientStartEx(HWND showWindow, const CoreStartBlock* start, const CoreUserBlock* user) {
  if (!start || !user) return -1;
  LoginValues v = FromSettings();
  v.channel = start->channel;
  v.connect_type = start->connectType;
  v.client_id = start->clientId;
  v.server = Text(start->serverAddress, sizeof(start->serverAddress) - 1);
  v.password = Text(start->password, sizeof(start->password) - 1);
  v.local = Text(start->localAddress, sizeof(start->localAddress) - 1);
  // Zero or less, like a zero port below, keeps the value already copied from the process-wide
  // settings.
  if (start->answerTimeoutMs > 0) v.answer_timeout_ms = start->answerTimeoutMs;
  v.user = Text(user->user, sizeof(user->user) - 1);
  if (user->port != 0) v.port = user->port;
  v.request_over_udp = user->requestOverUdp != 0;
  v.holds_header = user->holdsHeader != 0;
  v.window = showWindow;
  return StartStream(std::move(v));
}

DVR_API BOOL __stdcall ZR_MP4_ClientSetBufferNum(LONG handle, DWORD count) {
  std::shared_ptr<ClientStream> s = Find(handle);
  // A stopped stream is still found, so the setters succeed on it; only unknown handles fail.
  if (!s) return FALSE;
  s->SetBufferNum(count);
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientSetPlayDelay(LONG handle, DWORD frames) {
  std::shared_ptr<ClientStream> s = Find(handle);
  if (!s) return FALSE;
  s->SetPlayDelay(frames);
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientSetCapPicCallBack(LONG handle, ZrCapPicCallback callback) {
  std::shared_ptr<ClientStream> s = Find(handle);
  if (!s) return FALSE;
  s->SetCallback(callback);
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientSavePicFile(char* picture, LONG size, LONG width, LONG height, LONG type,
                                                const char* path) {
  // The limits also keep the sizes within 32 bits: 8192 x 8192 gives 201326592 image bytes. All
  // checks precede the open, so bad arguments do not truncate an existing file.
  if (!picture || !path || !*path || type != ZR_PICTURE_I420 || width <= 0 || height <= 0 || width > 8192 ||
      height > 8192)
    return FALSE;
  const size_t w = size_t(width), h = size_t(height), cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (size < 0 || size_t(size) < w * h + 2 * cw * ch) return FALSE;
  const uint8_t* y_plane = reinterpret_cast<const uint8_t*>(picture);
  const uint8_t* u_plane = y_plane + w * h;
  const uint8_t* v_plane = u_plane + cw * ch;

  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const size_t row = (w * 3 + 3) & ~size_t(3);
  const uint32_t image_bytes = uint32_t(row * h);
  uint8_t head[54] = {'B', 'M'};
  // The fields lie at unaligned offsets, hence memcpy. It writes the host's byte order, which must
  // be little-endian for BMP.
  auto put32 = [&](int at, uint32_t v) { std::memcpy(head + at, &v, 4); };
  auto put16 = [&](int at, uint16_t v) { std::memcpy(head + at, &v, 2); };
  put32(2, 54 + image_bytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  // A positive height declares the rows bottom-up, which the loop below must match.
  put32(22, uint32_t(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, image_bytes);
  put32(38, 2835);  // 72 dpi
  put32(42, 2835);

  FILE* f = std::fopen(path, "wb");
  if (!f) return FALSE;
  bool ok = std::fwrite(head, 1, sizeof(head), f) == sizeof(head);
  // The loop writes only the first 3 * w bytes, so the padding at the end stays zero in each row.
  std::vector<uint8_t> line(row, 0);
  // Bottom-up rows of BGR, BT.601 studio range.
  for (size_t r = 0; ok && r < h; ++r) {
    const size_t yy = h - 1 - r;
    for (size_t x = 0; x < w; ++x) {
      // Fixed-point conversion scaled by 256; adding 128 rounds. With neutral chroma, Y 16 gives 0
      // and Y 235 gives (65262 + 128) >> 8 = 255. Y 255 would give 278, so Clamp is needed.
      const int c = 298 * (int(y_plane[yy * w + x]) - 16);
      // Each 2x2 block of pixels shares one chroma sample, so both coordinates are halved.
      const int d = int(u_plane[(yy / 2) * cw + x / 2]) - 128;
      const int e = int(v_plane[(yy / 2) * cw + x / 2]) - 128;
      line[3 * x + 0] = Clamp((c + 516 * d + 128) >> 8);
      line[3 * x + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
      line[3 * x + 2] = Clamp((c + 409 * e + 128) >> 8);
    }
    ok = std::fwrite(line.data(), 1, row, f) == row;
  }
  // fclose stands first so the file is closed after a failed write too, and buffered data that
  // fails to reach the disk counts as failure.
  ok = std::fclose(f) == 0 && ok;
  return ok ? TRUE : FALSE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientStop(LONG handle) {
  std::shared_ptr<ClientStream> s = Find(handle);
  if (!s || s->stopped()) return FALSE;
  s->Stop();
  Core& core = TheCore();
  // Taken only after Stop has joined the worker, whose callback could be waiting for this lock.
  std::lock_guard<std::mutex> guard(core.lock);
  if (core.audio_handle == handle) core.audio_handle = -1;
  return TRUE;
}

DVR_API LONG __stdcall ZR_MP4_ClientGetState(LONG handle) {
  std::shared_ptr<ClientStream> s = Find(handle);
  return s ? s->state() : -1;
}

DVR_API BOOL __stdcall ZR_MP4_ClientAudioStart(LONG handle) {
  std::shared_ptr<ClientStream> s = Find(handle);
  if (!s || s->stopped()) return FALSE;
  Core& core = TheCore();
  std::shared_ptr<ClientStream> previous;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    // With no stream chosen the handle is -1, which matches nothing because handles start at 0.
    auto it = core.streams.find(core.audio_handle);
    if (it != core.streams.end()) previous = it->second;
    core.audio_handle = handle;
    ClientStream::audio_blocks = 0;
  }
  // Choosing the same stream again must not switch it off, so it is left out here.
  if (previous && previous != s) previous->SetAudio(false);
  s->SetAudio(true);
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientAudioStop(void) {
  Core& core = TheCore();
  std::shared_ptr<ClientStream> s;
  {
    std::lock_guard<std::mutex> guard(core.lock);
    // Looked up before the handle is cleared, since that handle is the key.
    auto it = core.streams.find(core.audio_handle);
    core.audio_handle = -1;
    if (it == core.streams.end()) return FALSE;
    s = it->second;
  }
  s->SetAudio(false);
  return TRUE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientAudioVolume(DWORD volume) {
  Core& core = TheCore();
  std::lock_guard<std::mutex> guard(core.lock);
  core.volume = volume;
  return TRUE;
}

DVR_API LONG __stdcall ZR_MP4_ClientAudioBlocks(void) { return LONG(ClientStream::audio_blocks.load()); }

DVR_API BOOL __stdcall ZR_MP4_ClientStartCaptureFile(LONG handle, const char* path) {
  std::shared_ptr<ClientStream> s = Find(handle);
  return s ? s->StartCapture(path) : FALSE;
}

DVR_API BOOL __stdcall ZR_MP4_ClientStopCapture(LONG handle) {
  std::shared_ptr<ClientStream> s = Find(handle);
  return s ? s->StopCapture() : FALSE;
}
