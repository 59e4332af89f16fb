// One running client per user: a second start posts 0x18EA to the first
// and ends without a window.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "lumora_fixture.h"
#include "window_channel.h"

namespace lumora::test {
namespace {

// Checks who gets a main window's name and who only posts to its holder. A WindowChannel claims
// the name or, finding it held, sends its message to the holder, first inside one process and then
// from a separately started program. Messages arrive through the event loop, so a test sets
// on_message before the second start and spins until one is in.
class InstanceTest : public ClientTest {};

TEST_F(InstanceTest, SecondChannelPostsToTheFirst) {
  WindowChannel first(QString::fromLatin1(kMainWindowClass));
  ASSERT_EQ(first.ClaimOrPost(kWmShowInstance), WindowChannel::Claim::kFirst);
  std::vector<uint32_t> got;
  first.on_message = [&](uint32_t m, uint32_t w, uint32_t l) { got.push_back(m); };
  WindowChannel second(QString::fromLatin1(kMainWindowClass));
  EXPECT_EQ(second.ClaimOrPost(kWmShowInstance), WindowChannel::Claim::kPosted);
  ASSERT_TRUE(SpinUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], kWmShowInstance);
}

TEST_F(InstanceTest, NoWindowNoPost) {
  EXPECT_FALSE(PostToWindowClass(QString::fromLatin1(kRecorderWindowClass), kWmPlayerClosed, 0, 0));
}

TEST_F(InstanceTest, SecondProgramStartEndsAfterPosting) {
  WindowChannel first(QString::fromLatin1(kMainWindowClass));
  ASSERT_EQ(first.ClaimOrPost(kWmShowInstance), WindowChannel::Claim::kFirst);
  std::vector<uint32_t> got;
  first.on_message = [&](uint32_t m, uint32_t, uint32_t) { got.push_back(m); };

  QProcess program;
  // The child must have the same runtime folder as this process, or it would not find the window
  // held here and would open its own.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path()));
  env.insert("DVR_HOME", QString::fromStdString(home_.path()));
  program.setProcessEnvironment(env);
  program.start(QString::fromStdString(dvr::testkit::BinFolder() + "/Lumora"), {"2052"});
  ASSERT_TRUE(program.waitForStarted(30000));
  // Spinning rather than blocking keeps this process handling events while the child posts to it.
  ASSERT_TRUE(SpinUntil([&] { return program.state() == QProcess::NotRunning; }, 120000));
  // Checked before the exit code, which means nothing after a crash.
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  ASSERT_TRUE(SpinUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], kWmShowInstance);
  // It never became the window: the first still holds the name.
  EXPECT_TRUE(PostToWindowClass(QString::fromLatin1(kMainWindowClass), kWmShowInstance, 0, 0));
}

}  // namespace
}  // namespace lumora::test
