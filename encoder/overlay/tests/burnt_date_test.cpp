// The burnt-in date survives encoding: decoded through FFmpeg, the encoded
// picture differs from the encoded unmarked one exactly in the 8x8 blocks
// where the layer's own rendering of the date has text pixels, and its text
// pixels decode to the text grey.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "overlay_fixture.h"
#include "testkit.h"
#include "velkenc.h"

namespace encoril::test {
namespace {

// A file that cannot be opened reads as an empty string, which later gives zero planes and fails
// the test's size check.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decodes an MPEG-4 part 2 file with libavcodec (through ffmpeg) to its
// luma planes.
std::vector<std::string> DecodeLuma(const std::string& input, int w, int h, const std::string& folder) {
  // Gray rawvideo is one byte per pixel without padding or headers, so the output can be cut into
  // pictures by size alone.
  const std::string decode = "ffmpeg -nostdin -loglevel error -y " + input + " -f rawvideo -pix_fmt gray '" + folder +
                             "/out.gray'";
  if (std::system(decode.c_str()) != 0) return {};
  const std::string all = ReadAll(folder + "/out.gray");
  const size_t plane = size_t(w) * h;
  std::vector<std::string> planes;
  // A trailing partial picture is dropped. At 352 x 288 a plane is 101376 bytes, so 202752 bytes
  // give two planes.
  for (size_t at = 0; at + plane <= all.size(); at += plane) planes.push_back(all.substr(at, plane));
  return planes;
}

// The recorder's own encoder: intra frames at quantiser 2.
std::vector<std::string> EncodeAndDecode(const std::vector<const Picture*>& pictures, const std::string& folder) {
  // The first picture sizes the encoder and the output buffer, so the list must not be empty and
  // all pictures must share that size.
  const int w = pictures[0]->width, h = pictures[0]->height;
  zrh264_gbl_init_t init{};
  init.version = ZRH264_VERSION;
  if (ZRH264_global(nullptr, ZRH264_GBL_INIT, &init, nullptr) < 0) return {};
  zrh264_enc_create_t create{};
  create.version = ZRH264_VERSION;
  create.profile = ZRH264_PROFILE_AS_L4;
  create.width = w;
  create.height = h;
  create.fincr = 1;
  create.fbase = 25;
  // Together with the forced I-VOP below, every picture is coded without reference to the one
  // before, so the marked picture carries nothing over from the plain one.
  create.max_key_interval = 1;
  if (ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &create, nullptr) < 0 || !create.handle) return {};
  std::string stream;
  std::vector<uint8_t> out(size_t(w) * h * 3 + 16);
  bool ok = true;
  for (const Picture* p : pictures) {
    zrh264_enc_frame_t frame{};
    frame.version = ZRH264_VERSION;
    frame.vop_flags = ZRH264_VOP_HALFPEL;
    frame.input.csp = ZRH264_CSP_YUY2;
    frame.input.plane[0] = const_cast<uint8_t*>(p->bytes.data());
    frame.input.stride[0] = w * 2;
    frame.type = ZRH264_TYPE_IVOP;
    frame.quant = 2;
    frame.bitstream = out.data();
    frame.length = int(out.size());
    const int length = ZRH264_encore(create.handle, ZRH264_ENC_ENCODE, &frame, nullptr);
    if (length <= 0) ok = false;
    // Leaves the loop instead of returning, so the encoder handle is still destroyed below.
    if (!ok) break;
    stream.append(reinterpret_cast<const char*>(out.data()), size_t(length));
  }
  ZRH264_encore(create.handle, ZRH264_ENC_DESTROY, nullptr, nullptr);
  if (!ok) return {};
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(folder + "/out.m4v", std::ios::binary) << stream;
  return DecodeLuma("-f m4v -i '" + folder + "/out.m4v'", w, h, folder);
}
constexpr const char* kEncoderName = "Velkenc";

class BurntDateTest : public OverlayTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(BurntDateTest, DecodedDateDiffersExactlyInTheTextBlocks) {
  const auto [w, h] = GetParam();
  // The column tables start at 0 and a move of 60 is below the jump limit of 61, so the first
  // frame still shades for luma 0. Both 0 and 60 are below 76, so full text pairs get luma 0xB5
  // (181), 121 above the background.
  constexpr int kBackground = 60;
  // Positions are in the 352 x 288 frame: at 704 x 576 the text lands at 160, 20.
  const int date_x = 80, date_y = 10;
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(Settings(true, date_x, date_y, false, 0, 0), w, h), 1);
  Picture plain(w, h, kBackground);
  Picture marked = plain;
  overlay.DrawMain(marked.data(), w, h);

  const Rendering date(FontForPicture(w, h), kFixedDate);
  const TextArea area = PlaceText(date_x, date_y, date.extent.cx, date.extent.cy, w, h);
  ASSERT_FALSE(area.empty());
  // Coordinates outside the area, even negative ones, count as no text, so the neighbour search
  // below needs no bounds checks.
  auto is_text = [&](int x, int y) {
    const int r = y - area.y, c = x - area.x;
    return r >= 0 && r < area.height && c >= 0 && c < area.width && date.Text(r, c);
  };

  dvr::testkit::TempDir folder;
  // The order matters: plane 0 is the plain picture, plane 1 the marked one.
  const auto decoded = EncodeAndDecode({&plain, &marked}, folder.path());
  ASSERT_EQ(decoded.size(), 2u) << kEncoderName << " and ffmpeg could not encode and decode";
  {
    // The decoded picture, for a look by eye.
    std::ofstream pgm(std::string(DVR_BUILD_DIR) + "/burnt_date_" + std::to_string(w) + "x" + std::to_string(h) + ".pgm",
                      std::ios::binary);
    pgm << "P5\n" << w << " " << h << "\n255\n" << decoded[1];
  }
  // Where char is signed, 0xB5 would read as -75 without the cast.
  auto Y = [&](int frame, int x, int y) { return int(uint8_t(decoded[size_t(frame)][size_t(y) * w + x])); };

  int text_blocks = 0, full_text_pixels = 0, far_from_grey = 0;
  for (int by = 0; by < h / 8; ++by) {
    for (int bx = 0; bx < w / 8; ++bx) {
      bool text = false;
      int max_diff = 0;
      for (int y = by * 8; y < by * 8 + 8; ++y) {
        for (int x = bx * 8; x < bx * 8 + 8; ++x) {
          text |= is_text(x, y);
          max_diff = std::max(max_diff, std::abs(Y(1, x, y) - Y(0, x, y)));
        }
      }
      if (text) {
        ++text_blocks;
        EXPECT_GT(max_diff, 40) << "block " << bx << "," << by << " holds text";
      } else {
        // Exact equality can hold because blending rewrites whole pixel pairs, which start on even
        // columns and so never straddle two blocks.
        EXPECT_EQ(max_diff, 0) << "block " << bx << "," << by << " holds no text";
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      // Only pairs with both pixels set receive the exact text word; a lone text pixel goes
      // through RGB instead.
      if (!is_text(x, y) || !is_text(x + 1, y)) continue;
      for (int k = 0; k < 2; ++k) {
        ++full_text_pixels;
        far_from_grey += std::abs(Y(1, x + k, y) - 0xB5) > 40;
      }
    }
  }
  // A strong change away from text happens only right beside a stroke.
  int stray_changes = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // 60 is about half the step of 121 from background to text.
      if (std::abs(Y(1, x, y) - Y(0, x, y)) <= 60) continue;
      bool near_text = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) near_text |= is_text(x + dx, y + dy);
      stray_changes += !near_text;
    }
  }
  EXPECT_EQ(stray_changes, 0);
  // These minimums keep the checks above from passing on an empty or nearly empty date.
  EXPECT_GT(text_blocks, 20);
  EXPECT_GT(full_text_pixels, 200);
  // Lossy coding blurs stroke edges; the strokes themselves stay text grey.
  EXPECT_LT(far_from_grey * 20, full_text_pixels) << far_from_grey << " of " << full_text_pixels;
  std::printf("%s, %dx%d: %d text blocks, %d of %d full text pixels far from the grey\n", kEncoderName, w, h,
              text_blocks, far_from_grey, full_text_pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BurntDateTest,
                         ::testing::Values(std::make_pair(352, 288), std::make_pair(704, 576)),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, as in 352x288.
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace encoril::test
