// recorder_host: the sample recorder application. It drives the recorder
// side as a real host would and prints what went through it.
//
// Today's road: synthetic camera pictures -> encoder channels (Encoril) ->
// stream packets -> the live-stream server (Castrel) and a record file per
// channel; two viewers (Vantorcore) log in over TCP and UDP and receive the
// main and the sub stream. The capture cards, the capture library and the
// Recorder API take over the first and middle steps as they are built.
//
//   recorder_host [--channels N] [--seconds S] [--size WxH] [--port P]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Castrel.h"
#include "Encoril.h"
#include "camera_scene.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "stream_header.h"
#include "vantorcore.h"

namespace {

struct Options {
  int channels = 4;
  int seconds = 10;
  int width = 352;
  int height = 288;
  int port = 5050;
  int fps = 25;
};

// Encoder ids of board type 6: its capture library answers the channel count
// until the capture-card library of type 9 is built.
constexpr int kBoardBase = 6100;

// Filled by OnStream and the producer threads while main waits, hence the atomics. The record
// pointer is guarded by record_lock instead, so that closing the file cannot overlap a write; null
// means nothing is recorded.
struct ChannelStats {
  std::atomic<uint64_t> frames_fed{0}, queue_full{0};
  std::atomic<uint64_t> main_key{0}, main_other{0}, skips{0}, sub_key{0}, sub_other{0}, motion{0};
  std::atomic<uint64_t> bytes{0};
  FILE* record = nullptr;
  std::mutex record_lock;
};

Options g_options;
// Indexed by channel number. main adds every handle before it starts the server and the producers,
// so those threads read the vector without a lock.
std::vector<ZRHANDLE> g_handles;
std::vector<ChannelStats> g_stats(32);
std::string g_user = "viewer";
std::string g_password;

// Sorts each encoder packet by the top byte of frame_type, counts it, passes stream packets to the
// server and appends main stream pictures to the record file. For example, 0x10000000 gives type
// 0x10, a sub stream key frame.
int __stdcall OnStream(int channel, const void* data, int length, unsigned int frame_type) {
  if (channel < 0 || channel >= g_options.channels) return 0;
  ChannelStats& s = g_stats[size_t(channel)];
  const unsigned type = frame_type >> 24;
  // A skipped frame is a type 0x01 packet of exactly four zero bytes. It is counted apart and
  // still goes to the server.
  const bool skip = type == 0x01 && length == 4 && std::memcmp(data, "\0\0\0\0", 4) == 0;
  // Counted before the type is examined, so the printed kbit/s covers both streams and the motion
  // packets together.
  s.bytes += uint64_t(length);
  switch (type) {
    case 0x00: ++s.main_key; break;
    case 0x01: skip ? ++s.skips : ++s.main_other; break;
    case 0x10: ++s.sub_key; break;
    case 0x11: ++s.sub_other; break;
    case 0x08: ++s.motion; return 0;
    default: return 0;
  }
  // Maps packet type to the server's write type: 0x00 to 0, 0x01 to 1, 0x10 to 2 and 0x11 to 3.
  // The -1 entries fill the gap between the main and sub stream types.
  static const int kWriteType[0x12] = {0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3};
  if (type < 0x12 && kWriteType[type] >= 0) MP4_ServerWriteData(channel, data, length, kWriteType[type], 0);
  // The record file holds the main stream as it left the encoder; skipped
  // frames carry no picture.
  if ((type == 0x00 || type == 0x01) && !skip) {
    std::lock_guard<std::mutex> lock(s.record_lock);
    if (s.record) std::fwrite(data, 1, size_t(length), s.record);
  }
  return 0;
}

// Returns 0 to accept a login and -1 to refuse it. The lengths bound strnlen, so a field that
// fills its buffer without a terminator is not read past its end.
int __stdcall CheckPassword(int, char* user, int userLength, char* password, int passwordLength) {
  std::string u(user, strnlen(user, size_t(userLength)));
  std::string p(password, strnlen(password, size_t(passwordLength)));
  return (u == g_user && p == g_password) ? 0 : -1;
}

int __stdcall CheckAddress(int, char* address) {
  // The sample host serves this machine only.
  return std::strncmp(address, "127.", 4) == 0 ? 0 : -1;
}

// Forwards a request for a key frame to the channel's encoder; a non-zero sub_stream selects the
// sub stream. The range check matters because the channel number indexes g_handles directly.
void __stdcall OnKeyFrameRequest(int channel, int sub_stream) {
  if (channel < 0 || channel >= g_options.channels) return;
  if (sub_stream)
    ZRCaptureSubIFrame(g_handles[size_t(channel)]);
  else
    ZRCaptureIFrame(g_handles[size_t(channel)]);
}

void __stdcall OnSubStreamSetup(int channel, int on, int divisor, int fps, int quant, int kbit, int key) {
  if (channel < 0 || channel >= g_options.channels) return;
  ZRSetupSubChannelEx(g_handles[size_t(channel)], on, divisor, fps, quant, kbit, key);
}

// Makes a fresh password for each run, which the viewers and CheckPassword both read from
// g_password. The alphabet has exactly 32 characters, so the modulo favours none of them; l, o, 0
// and 1 are left out.
std::string RandomPassword() {
  std::random_device rd;
  const char* alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string p;
  for (int i = 0; i < 16; ++i) p += alphabet[rd() % 32];
  return p;
}

// Takes options as name and value pairs; an unknown name, a missing value or a size that is not
// two numbers prints the usage. atoi turns text such as "abc" into 0, which the range check then
// refuses for channels, seconds and port.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--channels" && v) {
      o->channels = std::atoi(v);
      ++i;
    } else if (a == "--seconds" && v) {
      o->seconds = std::atoi(v);
      ++i;
    } else if (a == "--port" && v) {
      o->port = std::atoi(v);
      ++i;
    } else if (a == "--size" && v && std::sscanf(v, "%dx%d", &o->width, &o->height) == 2) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--channels N] [--seconds S] [--size WxH] [--port P]\n", argv[0]);
      return false;
    }
  }
  // main also uses port + 1000, so the limit of 60000 keeps that second port at 61000 or less,
  // within 16 bits.
  if (o->channels < 1 || o->channels > 16 || o->seconds < 1 || o->width < 16 || o->height < 16 || o->port < 1024 ||
      o->port > 60000) {
    std::fprintf(stderr, "options out of range (1-16 channels, port 1024-60000)\n");
    return false;
  }
  return true;
}

// One client session and its counters. The library gets this object's address as callback data, so
// a Viewer must stay in place until its session is closed.
struct Viewer {
  VcSession* session = nullptr;
  std::atomic<uint64_t> units{0}, keys{0};
  // Counts unit types 0 and 1 as frames, and type 0 also as a key frame; other units are ignored.
  static void OnUnit(void* user, const VcUnit* unit) {
    auto* v = static_cast<Viewer*>(user);
    if (unit->unitType == 0 || unit->unitType == 1) {
      ++v->units;
      if (unit->unitType == 0) ++v->keys;
    }
  }
  int Connect(uint8_t type, int channel) {
    VcLoginParams p{};
    p.serverAddress = "127.0.0.1";
    p.port = uint16_t(g_options.port);
    p.connectType = type;
    p.channel = uint8_t(channel);
    p.clientId = type == VC_CONNECT_TCP ? 1 : 2;
    p.user = g_user.c_str();
    p.password = g_password.c_str();
    p.localAddress = "127.0.0.1";
    VcCallbacks cb{&Viewer::OnUnit, nullptr, this};
    return VcConnect(&p, &cb, &session, nullptr);
  }
};

// The server's accept results name the path it granted; below 0 are the
// viewer library's own failures.
const char* LoginText(int result) {
  static const char* const kAccept[] = {"accepted over UDP", "accepted over TCP", "accepted over multicast",
                                        "refused: no such channel", "refused: channel full",
                                        "refused: address", "refused: password"};
  static const char* const kClient[] = {"bad parameters", "no connection", "no answer", "unexpected answer"};
  if (result >= 0 && result < int(std::size(kAccept))) return kAccept[result];
  // Client errors count down from -1, so -1 picks entry 0 and -3 picks entry 2, "no answer".
  if (result < 0 && -result <= int(std::size(kClient))) return kClient[-result - 1];
  return "unknown";
}

// Has ffprobe decode the whole record and report its frame count. The input format is forced
// because the file is a bare video stream without a container. Returns -1 if no output arrives, as
// when ffprobe is not installed; main treats only 0 as a failure.
int CountDecodedFrames(const std::string& file) {
  std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                    "-of csv=p=0 -f m4v '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {0};
  int n = -1;
  if (std::fgets(buf, sizeof(buf), p)) n = std::atoi(buf);
  pclose(p);
  return n;
}

}  // namespace

// Starts the encoders, then the server, the producers and the viewers, waits, and takes them down
// before printing the results. Exits with 2 for bad options, 1 for a failed start or a failed run,
// and 0 otherwise.
int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv, &g_options)) return 2;
  const Options& o = g_options;
  g_password = RandomPassword();
  const std::string record_dir = dvr::JoinPath(dvr::ProgramFolder(), "Rec");
  dvr::MakeDirectories(record_dir);
  std::printf("recorder_host: %d channels of %dx%d at %d fps for %d s, server port %d, records in %s\n", o.channels,
              o.width, o.height, o.fps, o.seconds, o.port, record_dir.c_str());

  // Encoder channels.
  for (int ch = 0; ch < o.channels; ++ch) {
    ZRHANDLE h = ZRChannelOpen(kBoardBase + ch);
    if (!h) {
      std::fprintf(stderr, "encoder channel %d does not open\n", ch);
      return 1;
    }
    g_handles.push_back(h);
    ZRSetVidCapSize(h, o.width, o.height);
    // The first value is two seconds' worth of frames, 50 at 25 fps.
    ZRSetIBPMode(h, 2 * o.fps, 0, 0, o.fps);
    ZRSetupBitrateControl(h, o.width > 400 ? 1024 : 512);
    ZRRegisterStreamReadCallback(h, OnStream);
    char name[32];
    std::snprintf(name, sizeof(name), "ch%02d.m4v", ch + 1);
    // Opened before capture starts, so the first packet already finds its file. If opening fails
    // the pointer stays null and the channel runs without a record.
    g_stats[size_t(ch)].record = std::fopen(dvr::JoinPath(record_dir, name).c_str(), "wb");
    if (ZRStartVideoCaptureEx(h, 0, o.channels) != 0) {
      std::fprintf(stderr, "encoder channel %d does not start\n", ch);
      return 1;
    }
  }

  // Live-stream server.
  MP4_ServerSetNetPort(o.port, o.port + 1000);
  // The callbacks are registered before the server starts, so they are in place for the first
  // login.
  MP4_ServerCheckPasswordEx(CheckPassword);
  MP4_ServerCheckIP(CheckAddress);
  MP4_ServerSetCapIFrameEx(OnKeyFrameRequest);
  MP4_ServerSetIBPSubStreamEx(OnSubStreamSetup);
  ServerStartParams start{};
  start.channelCount = o.channels;
  start.clientTimeout = 60;
  if (!MP4_ServerStart(&start)) {
    std::fprintf(stderr, "the live-stream server does not start on port %d\n", o.port);
    return 1;
  }
  // Each channel's header is written before the producers start, so it precedes the pictures they
  // feed.
  for (int ch = 0; ch < o.channels; ++ch) {
    dvr::SystemHeader header = dvr::BuildSystemHeader(o.width, o.height, o.fps, dvr::kCompressModeZ264, false);
    MP4_ServerWriteData(ch, &header, int(sizeof(header)), MP4_SERVER_HEADER, 0);
  }

  // One producer per channel, paced to the frame rate.
  std::atomic<bool> running{true};
  std::vector<std::thread> producers;
  for (int ch = 0; ch < o.channels; ++ch) {
    // ch is captured by value because the loop changes it. running and o are references, which
    // hold because main joins the threads before leaving.
    producers.emplace_back([ch, &running, &o] {
      const dvr::testkit::Scene scene(o.width, o.height, dvr::testkit::SceneKind::kSurveillance, uint32_t(ch + 1));
      std::vector<uint8_t> frame(size_t(o.width) * o.height * 2);
      auto next = std::chrono::steady_clock::now();
      for (int n = 0; running.load(); ++n) {
        scene.Render(n, frame.data());
        int r = ZRWriteYUVFrame(g_handles[size_t(ch)], frame.data(), int(frame.size()));
        ++g_stats[size_t(ch)].frames_fed;
        // A result of 2 is counted as a full queue. The frame is not offered again, yet it stays
        // in frames_fed.
        if (r == 2) ++g_stats[size_t(ch)].queue_full;
        // The deadline advances from the previous deadline, not from the current time, so
        // rendering and encoding delays do not add up. At 25 fps the step is 40000 microseconds; a
        // late thread skips the sleep until it has caught up.
        next += std::chrono::microseconds(1000000 / o.fps);
        std::this_thread::sleep_until(next);
      }
    });
  }

  // Two viewers of channel 0: the main stream over TCP, the sub stream over UDP.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Viewer tcp, udp;
  int tcp_result = tcp.Connect(VC_CONNECT_TCP, 0);
  int udp_result = udp.Connect(VC_CONNECT_UDP, 0);
  std::printf("viewers: TCP login %s (%d), UDP login %s (%d)\n", LoginText(tcp_result), tcp_result, LoginText(udp_result),
              udp_result);

  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  // Producers are joined first because they write to the encoder handles. The server stops before
  // those handles are closed, since its key frame and sub stream callbacks use them too.
  running = false;
  for (auto& t : producers) t.join();
  if (tcp.session) VcClose(tcp.session);
  if (udp.session) VcClose(udp.session);
  MP4_ServerStop();
  for (ZRHANDLE h : g_handles) {
    ZRStopVideoCapture(h);
    ZRChannelClose(h);
  }

  std::printf("\n%-4s %8s %6s %8s %8s %6s %6s %6s %6s %10s %8s\n", "ch", "fed", "full", "key", "other", "skip",
              "subkey", "subP", "motion", "kbit/s", "decoded");
  // The run passes if the TCP viewer received a frame and no record decodes to 0 frames. The UDP
  // viewer's counts are printed but do not affect the result.
  bool ok = tcp.units > 0;
  for (int ch = 0; ch < o.channels; ++ch) {
    ChannelStats& s = g_stats[size_t(ch)];
    {
      // Closing the file flushes buffered data to disk, so the frame count below sees the complete
      // record.
      std::lock_guard<std::mutex> lock(s.record_lock);
      if (s.record) std::fclose(s.record);
      s.record = nullptr;
    }
    char name[32];
    std::snprintf(name, sizeof(name), "ch%02d.m4v", ch + 1);
    int decoded = CountDecodedFrames(dvr::JoinPath(record_dir, name));
    if (decoded == 0) ok = false;
    // The rate is bytes * 8 / 1000 / seconds: 640000 bytes over 10 seconds print as 512.0.
    std::printf("%-4d %8llu %6llu %8llu %8llu %6llu %6llu %6llu %6llu %10.1f %8d\n", ch + 1,
                (unsigned long long)s.frames_fed.load(), (unsigned long long)s.queue_full.load(),
                (unsigned long long)s.main_key.load(), (unsigned long long)s.main_other.load(),
                (unsigned long long)s.skips.load(), (unsigned long long)s.sub_key.load(),
                (unsigned long long)s.sub_other.load(), (unsigned long long)s.motion.load(),
                double(s.bytes.load()) * 8 / 1000.0 / o.seconds, decoded);
  }
  std::printf("\nTCP viewer (main stream): %llu frames, %llu key frames\n", (unsigned long long)tcp.units.load(),
              (unsigned long long)tcp.keys.load());
  std::printf("UDP viewer (sub stream):  %llu frames, %llu key frames\n", (unsigned long long)udp.units.load(),
              (unsigned long long)udp.keys.load());
  std::printf("%s\n", ok ? "recorder_host: ok" : "recorder_host: FAILED");
  return ok ? 0 : 1;
}
