// Four channels previewed on a real X display (an Xvfb server started for
// the test): the windows show the board's moving pictures with date and
// title. ImageMagick takes two screenshots of the display; the second is
// kept in the build folder as a PNG for a person to look at.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "capture_control.h"
#include "card_stage.h"
#include "device_manager.h"
#include "image_tool.h"
#include "platform/ddraw.h"
#include "platform/window.h"
#include "preview_control.h"
#include "testkit.h"

// Handed to the spawned server, so that it runs with the test's own environment.
extern char** environ;

namespace grabon::test {
namespace {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

// An X server of its own on the first free display number.
class Xvfb {
 public:
  // Xvfb picks a free display itself and writes its number and a newline to the pipe's write end,
  // which the child inherits. The read loop blocks until that arrives, so the server is up once
  // the constructor returns; display_ stays empty if no number came.
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                          nullptr};
    // The pid cannot be relied on after a failed spawn; -1 makes the read loop and the destructor
    // skip it.
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    // With this copy left open, the read below would never see the end of the pipe if the server
    // exited without writing a number.
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

std::string Shot(const std::string& display, const std::string& path) {
  return RunTool("import -display " + display + " -window root '" + path + "'");
}

// Text without a leading number gives 0, which fails both greater-than checks of the test.
double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(PreviewScreen, FourChannelsShowMovingPicturesWithDateAndTitle) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // SDL reads these variables when its video starts, so they are set before the first window is
  // made.
  setenv("DISPLAY", x.display().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  dvr::testkit::TempHome home;

  FreshCards(4);
  RECT screen{0, 0, kScreenWidth, kScreenHeight};
  HWND parent = DvrCreateWindow("RecorderMain", "recorder", &screen, TRUE, nullptr, nullptr);
  ASSERT_EQ(InitDsps(parent), 1);
  DeviceManager& m = *_pDevMgr;
  HWND windows[4];
  for (int ch = 0; ch < 4; ++ch) {
    dvr::OsdSettings osd{};
    osd.dateShown = 1;
    osd.dateX = 120;
    osd.dateY = 12;
    osd.titleShown = 1;
    osd.titleX = 12;
    osd.titleY = 250;
    std::snprintf(osd.title, sizeof osd.title, "CAMERA %d", ch + 1);
    m.slots[ch].overlay_settings = osd;
    ASSERT_EQ(SetVideoCaptureSizeFps(m, ch, 352, 288, 25, 1), 1);
    ASSERT_EQ(StartVideoCapture(m, ch), 1);
    // Two by two tiles fill the screen: channel 3 gets left 512, top 384, right 1024, bottom 768.
    RECT quarter{(ch % 2) * 512, (ch / 2) * 384, (ch % 2) * 512 + 512, (ch / 2) * 384 + 384};
    windows[ch] = DvrCreateWindow("PreviewPanel", "channel", &quarter, TRUE, nullptr, nullptr);
    ASSERT_EQ(StartVideoPreview(m, ch, windows[ch]), 1);
  }
  auto presented_all = [&](uint64_t at_least) {
    return WaitUntil([&] {
      for (HWND w : windows)
        if (dvr::PresentedBlits(w) < at_least) return false;
      return true;
    });
  };
  // The slowest window decides. Five blits put pictures in each tile before the first shot, and
  // asking for 30 before the second gives them time to move.
  ASSERT_TRUE(presented_all(5));
  dvr::testkit::TempDir dir;
  const std::string first = dir.path() + "/first.png";
  const std::string second = dir.path() + "/second.png";
  Shot(x.display(), first);
  ASSERT_TRUE(presented_all(30));
  Shot(x.display(), second);
  EXPECT_EQ(Identify(second).substr(0, 12), "PNG 1024x768");

  for (int ch = 0; ch < 4; ++ch) {
    // The same tile as the channel's window, +512+0 for channel 1; +repage drops the crop's offset
    // from the image.
    const std::string crop = " -crop 512x384+" + std::to_string((ch % 2) * 512) + "+" +
                             std::to_string((ch / 2) * 384) + " +repage ";
    // ImageMagick's fx values run from 0 to 1; a tile of one flat colour has a deviation of 0.
    const double spread =
        Number(RunTool(std::string(GRABON_CONVERT) + " '" + second + "'" + crop + "-format '%[fx:standard_deviation]' info:"));
    EXPECT_GT(spread, 0.05) << "channel " << ch << " shows a picture";
    // Both shots are read before the crop, so the same tile is cut from each; identical tiles have
    // a mean difference of 0.
    const double change = Number(RunTool(std::string(GRABON_CONVERT) + " '" + first + "' '" + second + "'" + crop +
                                         "-compose Difference -composite -format '%[fx:mean]' info:"));
    EXPECT_GT(change, 0.0) << "channel " << ch << " moves";
  }
  // Kept for a person to look at; renamed into place so that a reader never
  // sees half a file.
  const std::string kept = std::string(GRABON_BUILD_DIR) + "/grabon_preview_4ch.png";
  // The process id keeps runs at the same time from sharing a part file, and staying in one folder
  // keeps the rename within one filesystem.
  const std::string part = kept + "." + std::to_string(getpid());
  std::filesystem::copy_file(second, part, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(part, kept);
  for (int ch = 0; ch < 4; ++ch) StopVideoPreview(m, ch);
  DeInitDsps();
  for (HWND w : windows) DestroyWindow(w);
  DestroyWindow(parent);
  DvrCardSimReset();
}

}  // namespace
}  // namespace grabon::test
