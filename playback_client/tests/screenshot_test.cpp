// The main form with four ports playing real record files through the
// player, saved as a PNG into the build folder for a person to look at.
#include <QCheckBox>
#include <QFile>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "lumora_fixture.h"
#include "platform/paths.h"
#include "ravelo_player.h"
#include "record_file.h"
#include "video_panel.h"

namespace lumora::test {
namespace {

// Drives the main form as a user would, with a real player in place of the fake. It writes one
// record file for each of four channels, lists them through the form's search, opens each in its
// own port, waits for decoded pictures and saves the window as a PNG. The checks prove that the
// files open and show something; how it looks is left to a person.
class ScreenshotTest : public ClientTest {};

TEST_F(ScreenshotTest, FourPortsPlaying) {
  WriteHomeFile("Lumora.ini", "[PlayMode]\nATM=1\n");
  const QDate today = QDate::currentDate();
  const char* kNames[] = {"000001_M_01.avi", "000001_S_01.avi", "000001_A_01.avi",
                          "000001_E_01_6222001_6222002_1250_123_0101.avi"};
  for (int c = 1; c <= 4; ++c) {
    char folder[64];
    std::snprintf(folder, sizeof(folder), "VideoFiles/%s/%.2d", today.toString("yyyyMMdd").toLatin1().constData(), c);
    const std::string dir = dvr::JoinPath(home_.path(), folder);
    dvr::MakeDirectories(dir);
    const std::string path = dvr::JoinPath(dir, today.toString("yyyyMMdd").toStdString() + kNames[c - 1]);
    dvr::testkit::RecordFileShape shape;
    shape.frames = 250;
    // One large picture beside three small ones puts both sizes in the same screenshot.
    shape.width = c == 1 ? 704 : 352;
    shape.height = c == 1 ? 576 : 288;
    ASSERT_EQ(dvr::testkit::WriteRecordFile(path, shape), "");
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The search takes a record's end from its last write. Left alone, that would be the moment of
    // the run, and just after midnight the records would be too short to list.
    f.setFileTime(QDateTime(today, QTime(23, 0)), QFileDevice::FileModificationTime);
  }

  std::unique_ptr<Player> ravelo = MakeRaveloPlayer();
  FormDeps deps;
  deps.player = ravelo.get();
  deps.tcp = &tcp_;
  deps.screen = QSize(1024, 768);
  form_ = std::make_unique<TMainForm>(deps);
  form_->show();
  QApplication::processEvents();
  form_->SwitchMode(PlayMode::kFileList);
  for (int i = 0; i < 4; ++i) form_->labChnClick(i);
  form_->findChild<QCheckBox*>("CheckBankSub3")->setChecked(true);
  form_->findChild<QCheckBox*>("CheckBankSub4")->setChecked(true);
  form_->findChild<QCheckBox*>("CheckBankSub3")->setChecked(false);
  form_->BtnSearchClick();
  auto* list = form_->findChild<QTreeWidget*>("ListViewFile");
  ASSERT_EQ(list->topLevelItemCount(), 4);
  for (int p = 0; p < 4; ++p) {
    // Clicking a frame first makes it the port that the next double click opens its file in.
    form_->VideoFrameClick(p);
    list->setCurrentItem(list->topLevelItem(p));
    form_->ListViewFileDblClick();
    EXPECT_TRUE(form_->port(p).open) << p;
  }
  form_->VideoFrameClick(0);
  // Generous: four decoders under the sanitizers on a loaded machine.
  const bool all_pictures = SpinUntil([&] {
    for (int p = 0; p < 4; ++p)
      if (form_->port(p).panel->Picture().isNull()) return false;
    return true;
  }, 180000);
  // Checked port by port before the assertion stops the test, so a timeout names the ports without
  // a picture.
  for (int p = 0; p < 4; ++p) EXPECT_FALSE(form_->port(p).panel->Picture().isNull()) << "port " << p;
  ASSERT_TRUE(all_pictures);
  // A second of playing, so the pictures are past the first frame.
  SpinUntil([] { return false; }, 1000);
  const QString path = SaveScreenshot(form_.get(), "lumora_main_form");
  EXPECT_TRUE(QFile::exists(path));
  std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
  form_->close();
  // The form holds a bare pointer to ravelo, and form_ is a fixture member that outlives this
  // function's locals, so it must go first.
  form_.reset();
}

}  // namespace
}  // namespace lumora::test
