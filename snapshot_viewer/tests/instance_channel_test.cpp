// One browser per user: a second start posts WM_PREVIEW_SHOW_INSTANCE to
// the first and ends, in one process and across two real programs.
#include "instance_channel.h"

#include <QFile>
#include <QProcess>

#include "platform/paths.h"
#include "testkit.h"
#include "viewer_fixture.h"

namespace tindle::test {
namespace {

// A first instance listening in a folder of its own, counting the
// WM_PREVIEW_SHOW_INSTANCE messages it receives.
class InstanceChannelTest : public testing::Test {
 protected:
  void SetUp() override { App(); }
  void ClaimFirst() {
    first_.on_show_instance = [this] { ++shown_; };
    ASSERT_EQ(first_.ClaimOrPost(), InstanceChannel::Claim::kFirst);
  }

  dvr::testkit::TempDir dir_;
  const QString name_ = QString::fromStdString(dir_.path()) + "/TindleClass";
  InstanceChannel first_{name_};
  int shown_ = 0;
};

TEST_F(InstanceChannelTest, SecondClaimPostsToTheFirst) {
  ClaimFirst();
  for (int start = 1; start <= 2; ++start) {
    InstanceChannel second(name_);
    EXPECT_EQ(second.ClaimOrPost(), InstanceChannel::Claim::kPosted);
    EXPECT_TRUE(SpinUntil([&] { return shown_ == start; }));
  }
}

TEST_F(InstanceChannelTest, LeftOverSocketFileDoesNotBlockTheFirstStart) {
  {
    QFile stale(name_);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  ClaimFirst();
}

TEST_F(InstanceChannelTest, OtherMessagesAreIgnored) {
  ClaimFirst();
  QLocalSocket socket;
  socket.connectToServer(name_);
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write("\x3b\x79\x00\x00\x3a\x79", 6);  // another number, then half a message
  ASSERT_TRUE(socket.waitForBytesWritten(5000));
  socket.disconnectFromServer();
  InstanceChannel second(name_);
  ASSERT_EQ(second.ClaimOrPost(), InstanceChannel::Claim::kPosted);
  EXPECT_TRUE(SpinUntil([&] { return shown_ == 1; }));
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(shown_, 1);
}

// Two real programs: the second ends at once with success while the first
// keeps running.
TEST(InstanceChannel, SecondProgramEndsAtOnce) {
  App();
  dvr::testkit::TempDir runtime;
  dvr::testkit::TempHome home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
  env.insert("DVR_HOME", QString::fromStdString(home.path()));
  const QString program = QString::fromStdString(dvr::JoinPath(dvr::testkit::BinFolder(), "Tindle"));

  QProcess first;
  first.setProcessEnvironment(env);
  first.start(program, {});
  ASSERT_TRUE(first.waitForStarted(20000));
  const QString socket = QString::fromStdString(runtime.path()) + "/TindleClass";
  ASSERT_TRUE(SpinUntil([&] { return QFile::exists(socket); }, 60000)) << "the first program never listened";

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(program, {});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);

  first.terminate();
  if (!first.waitForFinished(20000)) {
    first.kill();
    first.waitForFinished(20000);
  }
}

}  // namespace
}  // namespace tindle::test
