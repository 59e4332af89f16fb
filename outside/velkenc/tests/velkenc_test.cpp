// Velkenc's own promises: the interface version, the once-only global
// initialisation, checked records and handles, the block-map check, the cost
// word and the speed bits.
#include "velkenc.h"

#include <gtest/gtest.h>
#include <xvid.h>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "mpeg4_check.h"
#include "camera_scene.h"
#include "speed_flags.h"

namespace {

using dvr::testkit::Scene;

// A creation record that is valid as it stands, together with the zone and plug-in records it
// points to. Tests change one field to get the case they need, and the object must outlive the
// creation call.
struct Creation {
  // A quantiser zone is increment / base: 500 / 100 fixes the quantiser at 5 from frame 0 on, so
  // the bit rate below does not steer these streams.
  zrh264_enc_zone_t zone = {0, ZRH264_ZONE_QUANT, 500, 100};
  zrh264_plugin_single_t single = {ZRH264_VERSION, 393216, 16, 5, 100};
  zrh264_enc_plugin_t plugin = {ZRH264_plugin_single, &single};
  zrh264_enc_create_t create = {};
  Creation(int w, int h) {
    create.version = ZRH264_VERSION;
    create.profile = ZRH264_PROFILE_AS_L4;
    create.width = w;
    create.height = h;
    create.num_zones = 1;
    create.zones = &zone;
    create.num_plugins = 1;
    create.plugins = &plugin;
    create.fincr = 1;
    create.fbase = 25;
    create.max_key_interval = 25;
    create.bquant_ratio = 150;
    create.bquant_offset = 100;
  }
  // create and plugin hold pointers to members of this same object; a copy would still point into
  // the original.
  Creation(const Creation&) = delete;
};

// One YUY2 picture and its statistics record, ready for an encode call. It keeps pointers to the
// picture and to the output buffer, so both must outlive it.
struct Frame {
  zrh264_enc_frame_t frame = {};
  zrh264_enc_stats_t stats = {};
  Frame(const uint8_t* yuy2, int w, std::vector<uint8_t>* out, bool key) {
    frame.version = ZRH264_VERSION;
    frame.vop_flags = ZRH264_VOP_HALFPEL | ZRH264_VOP_INTER4V;
    // 0x53 sets the advanced diamond search and the half-pixel refinement, each for both 16x16 and
    // 8x8 vectors.
    frame.motion = 0x53;
    frame.input.csp = ZRH264_CSP_YUY2;
    // The record's plane pointer is not const, although the picture is only an input here.
    frame.input.plane[0] = const_cast<uint8_t*>(yuy2);
    frame.input.stride[0] = 2 * w;
    frame.type = key ? ZRH264_TYPE_IVOP : ZRH264_TYPE_AUTO;
    frame.bitstream = out->data();
    // A length of -1 means unknown: the core then writes straight into the buffer, which has to be
    // large enough for the frame.
    frame.length = -1;
    stats.version = ZRH264_VERSION;
  }
};

TEST(VelkencVersion, StockLibraryRefusesWhatVelkencAccepts) {
  // The core itself refuses Encoril's interface version.
  xvid_enc_create_t stock = {};
  // The rest of the record is plausible, so that the version is what the core objects to.
  stock.version = ZRH264_VERSION;
  stock.width = 352;
  stock.height = 288;
  stock.fincr = 1;
  stock.fbase = 25;
  EXPECT_EQ(xvid_encore(nullptr, XVID_ENC_CREATE, &stock, nullptr), XVID_ERR_VERSION);

  Creation c(352, 288);
  ASSERT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
  ASSERT_NE(c.create.handle, nullptr);
  EXPECT_EQ(ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr), 0);

  // And Velkenc refuses any other version, in every record.
  Creation other(352, 288);
  other.create.version = XVID_VERSION;
  EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &other.create, nullptr), ZRH264_ERR_VERSION);
  Creation plugin(352, 288);
  // Here the creation record itself is right and only the plug-in's parameter record is wrong,
  // which shows that nested records are checked as well.
  plugin.single.version = XVID_VERSION;
  EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &plugin.create, nullptr), ZRH264_ERR_VERSION);
  zrh264_gbl_init_t init = {XVID_VERSION, 0, 0};
  EXPECT_EQ(ZRH264_global(nullptr, ZRH264_GBL_INIT, &init, nullptr), ZRH264_ERR_VERSION);
  zrh264_gbl_info_t info = {};
  info.version = ZRH264_VERSION;
  EXPECT_GE(ZRH264_global(nullptr, ZRH264_GBL_INFO, &info, nullptr), 0);
  // The value is copied from the core's answer, so it is the core's version and not the interface
  // version the caller put in the record.
  EXPECT_EQ(info.actual_version, XVID_VERSION);
}

// Each case starts from a valid Creation and spoils one field, so the expected code belongs to
// that field alone.
TEST(VelkencCreate, MalformedRecordsAreRefused) {
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*spoil)(Creation*);
    int expected;
  };
  const Case cases[] = {
      {"no width", [](Creation* c) { c->create.width = 0; }, ZRH264_ERR_FORMAT},
      {"huge height", [](Creation* c) { c->create.height = 100000; }, ZRH264_ERR_FORMAT},
      {"no frame rate", [](Creation* c) { c->create.fbase = 0; }, ZRH264_ERR_FORMAT},
      {"zones missing", [](Creation* c) { c->create.zones = nullptr; }, ZRH264_ERR_FORMAT},
      {"negative zones", [](Creation* c) { c->create.num_zones = -1; }, ZRH264_ERR_FORMAT},
      {"plug-ins missing", [](Creation* c) { c->create.plugins = nullptr; }, ZRH264_ERR_FORMAT},
      {"too many plug-ins", [](Creation* c) { c->create.num_plugins = 1000; }, ZRH264_ERR_FORMAT},
      {"foreign plug-in", [](Creation* c) { c->plugin.func = xvid_plugin_single; },
       ZRH264_ERR_FORMAT},
      {"plug-in without parameters", [](Creation* c) { c->plugin.param = nullptr; },
       ZRH264_ERR_FORMAT},
  };
  for (const Case& k : cases) {
    Creation c(352, 288);
    k.spoil(&c);
    EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), k.expected) << k.what;
    // A refused creation must leave no handle behind, so there is nothing to destroy in this loop.
    EXPECT_EQ(c.create.handle, nullptr) << k.what;
  }
  EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, nullptr, nullptr), ZRH264_ERR_FAIL);
  // An unknown operation is refused by the switch before its null parameters are looked at.
  EXPECT_EQ(ZRH264_encore(nullptr, 99, nullptr, nullptr), ZRH264_ERR_FAIL);
}

// Odd zones must neither fail the creation nor push a frame's quantiser out of the range 1 to 31.
// An increment of 10000 over a base of 100 asks for 100, for example, and the frames must still
// report at most 31.
TEST(VelkencCreate, UnusualZonesStillEncode) {
  const zrh264_enc_zone_t zones[] = {
      {0, 0, 0, 0},                       // a "keep" creation with nothing to keep: left out
      {0, ZRH264_ZONE_QUANT, 0, 100},     // quantiser 0
      {0, ZRH264_ZONE_QUANT, 10000, 100},  // quantiser 100
      {0, ZRH264_ZONE_WEIGHT, 0, 100},    // weight 0
      {0, ZRH264_ZONE_WEIGHT, 100000, 1},
      {0, 7, 100, 100},  // unknown mode: left out
  };
  Scene scene(176, 144);
  std::vector<uint8_t> out(176 * 144 * 3 + 16);
  for (const zrh264_enc_zone_t& zone : zones) {
    SCOPED_TRACE(testing::Message() << "mode " << zone.mode << " increment " << zone.increment);
    Creation c(176, 144);
    // create.zones already points at this member, so replacing its value is enough to change the
    // zone the encoder sees.
    c.zone = zone;
    ASSERT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> picture = scene.Frame(i);
      // Only the first frame is forced to be a key frame; the other two leave the type to the
      // core.
      Frame f(picture.data(), 176, &out, i == 0);
      EXPECT_GT(ZRH264_encore(c.create.handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats), 0);
      EXPECT_GE(f.stats.quant, 1);
      EXPECT_LE(f.stats.quant, 31);
    }
    EXPECT_EQ(ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr), 0);
  }
}

// The first plug-in in the list is valid in every case, so the result depends on the second one.
// The failing cases also show that one bad entry refuses the whole list.
TEST(VelkencCreate, OwnPluginsAreTranslated) {
  zrh264_plugin_lumimasking_t masking = {ZRH264_VERSION, 0};
  // The version is right and the file name is null, so this record passes the version check and
  // fails on the name.
  zrh264_plugin_2pass1_t pass1 = {ZRH264_VERSION, nullptr};
  struct Case {
    const char* what;
    zrh264_enc_plugin_t second;
    int expected;
  };
  const Case cases[] = {
      {"luminance masking", {ZRH264_plugin_lumimasking, &masking}, 0},
      {"luminance masking, defaults", {ZRH264_plugin_lumimasking, nullptr}, 0},
      {"dump", {ZRH264_plugin_dump, nullptr}, 0},
      {"first pass without a file", {ZRH264_plugin_2pass1, &pass1}, ZRH264_ERR_FORMAT},
      {"second pass without parameters", {ZRH264_plugin_2pass2, nullptr}, ZRH264_ERR_FORMAT},
  };
  for (const Case& k : cases) {
    Creation c(176, 144);
    // A local array will do, because the list is translated into the core's records during the
    // creation call.
    zrh264_enc_plugin_t list[2] = {c.plugin, k.second};
    c.create.plugins = list;
    c.create.num_plugins = 2;
    EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), k.expected) << k.what;
    // The cases that are meant to fail leave the handle null and have no encoder to destroy.
    if (c.create.handle != nullptr) {
      EXPECT_EQ(ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr), 0);
    }
  }
}

TEST(VelkencGlobal, ConvertsPictures) {
  // The core converts from planar YV12 (one buffer: Y, then V, then U).
  const int w = 32, h = 32;
  // For 32x32 the planar picture takes 1024 luma and 512 chroma bytes, 1536 in all, and the packed
  // one 2048. The chroma stays at 128, which is neutral grey.
  std::vector<uint8_t> yv12(w * h * 3 / 2, 128), yuy2(w * h * 2, 0);
  // The luma runs from 16 to 215, inside the nominal video range, and must come through unchanged.
  for (int i = 0; i < w * h; ++i) yv12[size_t(i)] = uint8_t(16 + i % 200);
  zrh264_gbl_convert_t convert = {};
  convert.version = ZRH264_VERSION;
  convert.input.csp = ZRH264_CSP_YV12;
  // Plane 0 alone is enough for a planar picture held in one buffer; the other planes and strides
  // stay zero.
  convert.input.plane[0] = yv12.data();
  convert.input.stride[0] = w;
  convert.output.csp = ZRH264_CSP_YUY2;
  convert.output.plane[0] = yuy2.data();
  convert.output.stride[0] = 2 * w;
  convert.width = w;
  convert.height = h;
  EXPECT_EQ(ZRH264_global(nullptr, ZRH264_GBL_CONVERT, &convert, nullptr), 0);
  // YUY2 stores Y, U, Y, V, so pixel i has its luma at byte 2 * i and byte 1 is the first U
  // sample.
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(yuy2[size_t(2 * i)], uint8_t(16 + i % 200)) << i;
  EXPECT_EQ(yuy2[1], 128);
  convert.width = 0;
  EXPECT_EQ(ZRH264_global(nullptr, ZRH264_GBL_CONVERT, &convert, nullptr), ZRH264_ERR_FORMAT);
  // The width is put back first, so that the missing output plane is the only reason for the next
  // refusal.
  convert.width = w;
  convert.output.plane[0] = nullptr;
  EXPECT_EQ(ZRH264_global(nullptr, ZRH264_GBL_CONVERT, &convert, nullptr), ZRH264_ERR_FORMAT);
  // The plane is still missing here, yet the version error is expected: the version must be
  // checked before the rest of the record.
  convert.version = 0;
  EXPECT_EQ(ZRH264_global(nullptr, ZRH264_GBL_CONVERT, &convert, nullptr), ZRH264_ERR_VERSION);
  EXPECT_EQ(ZRH264_global(nullptr, 42, &convert, nullptr), ZRH264_ERR_FAIL);
}

// A handle is good from creation to destruction. Afterwards the same value must be refused for
// both destroying and encoding, as must an address that was never handed out.
TEST(VelkencHandles, StaleAndForeignHandlesAreRefused) {
  Creation c(176, 144);
  ASSERT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
  void* handle = c.create.handle;
  Scene scene(176, 144);
  std::vector<uint8_t> picture = scene.Frame(0), out(176 * 144 * 3 + 16);
  Frame f(picture.data(), 176, &out, true);
  EXPECT_GT(ZRH264_encore(handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats), 0);
  EXPECT_EQ(ZRH264_encore(handle, ZRH264_ENC_DESTROY, nullptr, nullptr), 0);
  EXPECT_EQ(ZRH264_encore(handle, ZRH264_ENC_DESTROY, nullptr, nullptr), ZRH264_ERR_FAIL);
  EXPECT_EQ(ZRH264_encore(handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats), ZRH264_ERR_FAIL);
  // A readable address that is no instance: the refusal has to come from the registry lookup, not
  // from what the memory holds.
  int local = 0;
  EXPECT_EQ(ZRH264_encore(&local, ZRH264_ENC_ENCODE, &f.frame, &f.stats), ZRH264_ERR_FAIL);
  EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_ENCODE, &f.frame, &f.stats), ZRH264_ERR_FAIL);
}

// Gives each test a fresh 352x288 encoder with a matching scene and output buffer.
class VelkencEncode : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c_.create, nullptr), 0);
  }
  void TearDown() override {
    // This also runs when SetUp has failed; the handle is then null and the call is simply
    // refused.
    ZRH264_encore(c_.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
  }
  int Encode(Frame* f) {
    return ZRH264_encore(c_.create.handle, ZRH264_ENC_ENCODE, &f->frame, &f->stats);
  }

  static constexpr int kW = 352, kH = 288;
  Creation c_{kW, kH};
  Scene scene_{kW, kH};
  // A default member initialiser cannot use parentheses directly, and braces would make a vector
  // holding that one number, so the sized vector is built on the right-hand side.
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kW * kH * 3 + 16);
};

TEST_F(VelkencEncode, KeyFrameRecordsAndCostWord) {
  std::vector<uint8_t> picture = scene_.Frame(0);
  Frame f(picture.data(), kW, &out_, true);
  const int length = Encode(&f);
  ASSERT_GT(length, 0);
  EXPECT_NE(f.frame.out_flags & ZRH264_KEYFRAME, 0);
  EXPECT_EQ(f.stats.type, ZRH264_TYPE_IVOP);
  // 500 / 100 from the zone in Creation.
  EXPECT_EQ(f.stats.quant, 5);  // the quantiser zone
  EXPECT_EQ(f.stats.length, length);
  // An MPEG-4 stream opens with the visual object sequence start code. memcmp with a fixed length
  // is used because the code contains zero bytes.
  EXPECT_EQ(std::memcmp(out_.data(), "\x00\x00\x01\xB0", 4), 0);
  // The cost word: the encode call's time spread over the processors; one
  // small frame stays well inside lo.
  EXPECT_GT(f.stats.sse_v, 0);
  EXPECT_LE(f.stats.sse_v, 99999);
  // Without statistics the frame still encodes.
  std::vector<uint8_t> next = scene_.Frame(1);
  // The type is left to the core, and the check on out_flags below expects a predicted frame.
  Frame g(next.data(), kW, &out_, false);
  EXPECT_GT(ZRH264_encore(c_.create.handle, ZRH264_ENC_ENCODE, &g.frame, nullptr), 0);
  EXPECT_EQ(g.frame.out_flags & ZRH264_KEYFRAME, 0);
}

// Rounds down to whole microseconds, so the difference of two readings can be almost one
// microsecond short.
int64_t Microseconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The cost word is the encode call's wall time in microseconds x 4 over
// the online processors: never more than the wall time the caller saw
// around the call, never less than the processor time the call took.
TEST(VelkencCost, WordIsTheCallsWallTimeSpreadOverTheProcessors) {
  const int w = 704, h = 576;
  Creation c(w, h);
  ASSERT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
  // The processors the process may run on, as Velkenc counts them.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  // Must be counted in the same way as the library does it, since both bounds below divide by this
  // number.
  const int64_t cpus = CPU_COUNT(&set);
  Scene scene(w, h);
  std::vector<uint8_t> out(w * h * 3 + 16);
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> picture = scene.Frame(i);
    Frame f(picture.data(), w, &out, i == 0);
    // The wall clock is read first here and last after the call, so the wall interval encloses the
    // processor-time interval.
    const int64_t wall0 = Microseconds(CLOCK_MONOTONIC), cpu0 = Microseconds(CLOCK_THREAD_CPUTIME_ID);
    ASSERT_GT(ZRH264_encore(c.create.handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats), 0);
    const int64_t cpu = Microseconds(CLOCK_THREAD_CPUTIME_ID) - cpu0, wall = Microseconds(CLOCK_MONOTONIC) - wall0;
    // hi * 100000 + lo is the figure itself until hi reaches its cap.
    const int64_t units = f.stats.sse_v;
    SCOPED_TRACE(testing::Message() << "frame " << i << " units " << units << " wall " << wall << " cpu " << cpu);
    EXPECT_GT(units, 0);
    // The 1 added to wall makes up for rounding, and the final 1 allows for the rule that a cost
    // is at least 1. With 8 processors and 5000 microseconds the word can be 2500, and the bound
    // is 5001 * 4 / 8 + 1 = 2501.
    EXPECT_LE(units, (wall + 1) * 4 / cpus + 1);
    // The records around the core's call cost a few microseconds at most.
    EXPECT_GE(units, (cpu - 200) * 4 / cpus - 1);
  }
  ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
}

// The same figures in a process pinned to one processor (as under taskset
// or a container's limit): the cost word then spreads over that one, not
// over every processor online.
TEST(VelkencCost, PinnedProcessCountsOnlyItsOwnProcessors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // _exit leaves at once, without running the exit handlers the child shares with its parent.
    if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(3);
    execl("/proc/self/exe", "velkenc_test",
          "--gtest_filter=VelkencCost.WordIsTheCallsWallTimeSpreadOverTheProcessors", static_cast<char*>(nullptr));
    // Reached only if execl failed, since it does not return on success. Codes 3 and 4 tell the
    // two set-up failures apart from a failed test.
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so this must hold before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The output buffer's length is honoured: a frame longer than it is
// refused and nothing is written; one that fits comes out as it would into
// a buffer of unknown length.
TEST(VelkencLength, FrameLongerThanTheBufferIsRefusedUntouched) {
  const int w = 64, h = 48;
  Scene scene(w, h, dvr::testkit::SceneKind::kBusy);
  const std::vector<uint8_t> picture = scene.Frame(0);
  // Each call makes a new encoder, so the frame is the first of its stream every time and the
  // results can be compared byte by byte.
  auto encode_key_frame = [&](std::vector<uint8_t>* out, int length) {
    Creation c(w, h);
    c.zone.increment = 100;  // quantiser 1
    // EXPECT is used because ASSERT returns without a value, which a lambda returning int does not
    // allow.
    EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
    Frame f(picture.data(), w, out, true);
    f.frame.length = length;
    const int result = ZRH264_encore(c.create.handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats);
    ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
    return result;
  };
  std::vector<uint8_t> unknown(size_t(w) * h * 8, 0);
  const int length = encode_key_frame(&unknown, -1);
  ASSERT_GT(length, 0);

  std::vector<uint8_t> exact(size_t(length), 0);
  // A buffer with no byte to spare must be accepted, and the copy from the scratch buffer must
  // match the frame written directly.
  EXPECT_EQ(encode_key_frame(&exact, length), length);
  EXPECT_EQ(std::memcmp(exact.data(), unknown.data(), size_t(length)), 0);

  // The vector really holds length bytes but is declared one shorter. The fill pattern would show
  // a write even if it stayed within the vector.
  std::vector<uint8_t> short_by_one(size_t(length), 0x5A);
  EXPECT_EQ(encode_key_frame(&short_by_one, length - 1), ZRH264_ERR_LENGTH);
  EXPECT_EQ(short_by_one, std::vector<uint8_t>(size_t(length), 0x5A));

  std::vector<uint8_t> any(16, 0);
  // -1 is the only negative length with a meaning.
  EXPECT_EQ(encode_key_frame(&any, -2), ZRH264_ERR_FORMAT);
}

TEST_F(VelkencEncode, BlockMapLengthIsChecked) {
  std::vector<uint8_t> picture = scene_.Frame(0);
  // One entry per 8x8 block: 352 * 288 / 64 = 1584 entries, or 3168 bytes.
  std::vector<uint16_t> map(kW * kH / 64, 500);
  struct Case {
    int map_bytes;
    bool accepted;
  };
  // The accepted length is 3168 bytes; one entry fewer (3166) or more (3170) is refused, and so
  // are an empty and a negative length.
  const Case cases[] = {{kW * kH * 2 / 64, true},
                        {kW * kH * 2 / 64 - 2, false},
                        {kW * kH * 2 / 64 + 2, false},
                        {0, false},
                        {-1, false}};
  for (const Case& k : cases) {
    Frame f(picture.data(), kW, &out_, false);
    f.frame.input.plane[2] = map.data();
    // The stride field carries the length plus 1, so 3168 bytes are passed as 3169 and the -1 case
    // as 0.
    f.frame.input.stride[1] = k.map_bytes + 1;
    const int result = Encode(&f);
    if (k.accepted) {
      EXPECT_GT(result, 0) << k.map_bytes;
    } else {
      EXPECT_EQ(result, ZRH264_ERR_FORMAT) << k.map_bytes;
    }
  }
}

// Bytes of frames 1..9 (predicted) coded with the given map, or none.
size_t PredictedBytes(const std::vector<uint16_t>* map) {
  const int w = 352, h = 288;
  Creation c(w, h);
  EXPECT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
  Scene scene(w, h);
  std::vector<uint8_t> out(w * h * 3 + 16);
  size_t bytes = 0;
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> picture = scene.Frame(i);
    Frame f(picture.data(), w, &out, i == 0);
    // The key frame gets no map and is left out of the sum.
    if (map != nullptr && i > 0) {
      f.frame.input.plane[2] = const_cast<uint16_t*>(map->data());
      f.frame.input.stride[1] = int(map->size() * 2 + 1);
    }
    const int n = ZRH264_encore(c.create.handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats);
    EXPECT_GT(n, 0);
    if (i > 0) bytes += size_t(n);
  }
  ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
  return bytes;
}

TEST(VelkencBlockHint, AMapOfTheRightLengthLeavesTheStreamAsItIs) {
  // The values lie on either side of the still limit of 320: one map calls every block still, the
  // other calls none still.
  const std::vector<uint16_t> still(352 * 288 / 64, 0), changed(352 * 288 / 64, 1000);
  const size_t without = PredictedBytes(nullptr);
  // Encode checks the map's length and then clears it from the core's record, so all three byte
  // counts must be equal.
  EXPECT_EQ(PredictedBytes(&changed), without);
  EXPECT_EQ(PredictedBytes(&still), without);
}

// Runs at the top of the quantiser range with a map that marks every block still, and proves the
// stream by decoding it rather than by its size.
TEST(VelkencBlockHint, CoarsestQuantiserStaysDecodable) {
  const int w = 176, h = 144;
  Creation c(w, h);
  c.zone.increment = 3100;  // quantiser 31: still blocks cannot go coarser
  ASSERT_EQ(ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr), 0);
  const std::vector<uint16_t> still(w * h / 64, 0);
  Scene scene(w, h);
  std::vector<uint8_t> out(w * h * 3 + 16);
  dvr::testkit::Mpeg4Decoder decoder;
  std::vector<dvr::testkit::DecodedPicture> pictures;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> picture = scene.Frame(i);
    Frame f(picture.data(), w, &out, i == 0);
    f.frame.input.plane[2] = const_cast<uint16_t*>(still.data());
    // 176 * 144 / 64 = 396 entries make 792 bytes, passed as 793.
    f.frame.input.stride[1] = int(still.size() * 2 + 1);
    const int n = ZRH264_encore(c.create.handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats);
    ASSERT_GT(n, 0);
    EXPECT_LE(f.stats.quant, 31);
    EXPECT_TRUE(decoder.Decode(out.data(), size_t(n), &pictures));
  }
  decoder.Flush(&pictures);
  // Counted after Flush, so pictures the decoder hands over only at the end are included: four
  // frames in, four pictures out.
  EXPECT_EQ(pictures.size(), 4u);
  ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
}

// Every record is built afresh with one fault, so no refusal can be caused by an earlier one.
// These checks come before the core is called.
TEST_F(VelkencEncode, MalformedFramesAreRefused) {
  std::vector<uint8_t> picture = scene_.Frame(0);
  Frame wrong_version(picture.data(), kW, &out_, true);
  wrong_version.frame.version = XVID_VERSION;
  EXPECT_EQ(Encode(&wrong_version), ZRH264_ERR_VERSION);
  Frame wrong_stats(picture.data(), kW, &out_, true);
  // The frame record is valid here; a statistics record with a wrong version must stop the call
  // before anything is coded.
  wrong_stats.stats.version = 0;
  EXPECT_EQ(Encode(&wrong_stats), ZRH264_ERR_VERSION);
  Frame no_output(picture.data(), kW, &out_, true);
  no_output.frame.bitstream = nullptr;
  EXPECT_EQ(Encode(&no_output), ZRH264_ERR_FORMAT);
  Frame no_plane(picture.data(), kW, &out_, true);
  no_plane.frame.input.plane[0] = nullptr;
  EXPECT_EQ(Encode(&no_plane), ZRH264_ERR_FORMAT);
}

// Eight threads ask for the initialisation at about the same time, then each creates and runs its
// own encoder. Whoever arrives first initialises the core and the others wait for it, so all eight
// must succeed.
TEST(VelkencGlobal, ConcurrentCreationsShareOneInitialisation) {
  constexpr int kThreads = 8;
  // The threads only count their successes; the main thread checks the totals once they have
  // ended.
  std::atomic<int> created{0}, encoded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      zrh264_gbl_init_t init = {ZRH264_VERSION, 0, 0};
      ZRH264_global(nullptr, ZRH264_GBL_INIT, &init, nullptr);
      Creation c(176, 144);
      // A failed creation ends this thread and shows up as a total below 8.
      if (ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &c.create, nullptr) != 0) return;
      ++created;
      Scene scene(176, 144);
      std::vector<uint8_t> out(176 * 144 * 3 + 16);
      bool ok = true;
      for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> picture = scene.Frame(i);
        Frame f(picture.data(), 176, &out, i == 0);
        // After one failure the short-circuit skips the remaining encode calls, and the thread is
        // not counted as encoded.
        ok = ok && ZRH264_encore(c.create.handle, ZRH264_ENC_ENCODE, &f.frame, &f.stats) > 0;
      }
      if (ok) ++encoded;
      ZRH264_encore(c.create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
    });
  }
  // The lambdas capture the counters by reference, so every thread must end before the counters
  // are read or go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), kThreads);
  EXPECT_EQ(encoded.load(), kThreads);
}

// Runs the mapping without an encoder: each row gives the words a preset passes and the core flags
// they must become.
TEST(VelkencSpeedFlags, PresetWordsMapOntoCoreFlags) {
  struct Case {
    int vop, motion;
    int core_vop, core_motion;
  };
  const int hp = XVID_VOP_HALFPEL, i4 = XVID_VOP_INTER4V;
  // Rows that combine speed bits also check the order of the steps. With 0xC002 the cheap
  // refinement first adds its own motion flag and the quick search then clears it, so the motion
  // word ends as 0 while half-pixel stays in the VOP word.
  const Case cases[] = {
      // preset 5: the core's flags as they are
      {0x6, 0x53, hp | i4, 0x53},
      // preset 4: cheap 16x16 refinement, 8x8 vectors plain and unrefined
      {0x4006, 0x53, hp | i4,
       XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_FASTREFINE16},
      // preset 3: one vector per macroblock
      {0x4002, 0x53, hp,
       XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_FASTREFINE16},
      // preset 2: plain diamond, no refinement
      {0xC002, 0x11, hp, 0},
      // preset 1: whole pixels
      {0x8802, 0x11, 0, 0},
      // presets 6..9 use only the core's bits
      {0x8E, 0x3853, 0x8E, 0x3853},
  };
  for (const Case& k : cases) {
    const velkenc::CoreFlags core = velkenc::ToCoreFlags(k.vop, k.motion);
    // The preset's VOP word is printed in hexadecimal to tell which row failed.
    EXPECT_EQ(core.vop_flags, k.core_vop) << std::hex << k.vop;
    EXPECT_EQ(core.motion, k.core_motion) << std::hex << k.vop;
  }
}

}  // namespace
