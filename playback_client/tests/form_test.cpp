// The main form on the offscreen platform over the recording fakes:
// channel labels, view layouts and the enlarge cycle, the quality walk, the
// mode switch, the local search through the form, language messages, and
// what closing writes and posts.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "form_widgets.h"
#include "lumora_fixture.h"
#include "platform/ini.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "video_panel.h"
#include "window_channel.h"

namespace lumora::test {
namespace {

// Drives the form by calling its handlers directly and by finding child widgets by object name,
// then checks the form's state and the calls its fakes recorded. Files a test needs in the home
// folder are written before MakeForm, because the form takes its settings from them as it is
// built.
class FormTest : public ClientTest {
 protected:
  QRect PanelRect(int port) { return form_->port(port).panel->geometry(); }
  template <typename W>
  W* Child(const char* name) {
    W* w = form_->findChild<W*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and so cannot stand
    // in a function that returns a pointer.
    EXPECT_TRUE(w) << name;
    return w;
  }
  // Label indexes count from 0 and channels from 1, so a count of 4 picks channels 1 to 4. A click
  // on a picked label releases it, so calling this twice undoes the picks.
  void PickChannels(int count) {
    for (int i = 0; i < count; ++i) form_->labChnClick(i);
  }
  // Indexes 0, 1 and 2 stand for 4, 9 and 16 views. Qt signals a change only when the index
  // differs, so setting the current index again does nothing.
  void SetMaxView(int index) { Child<QComboBox>("CmbMaxViewSel")->setCurrentIndex(index); }
};

TEST_F(FormTest, FourViewsAt740x576) {
  MakeForm();
  ASSERT_EQ(form_->video_area()->size(), QSize(740, 576));
  PickChannels(4);
  EXPECT_EQ(form_->view_count(), 4);
  // Panels start one pixel in and keep one pixel between them: the second column is at 1 + 368 + 1
  // = 370 and the second row at 1 + 286 + 1 = 288.
  EXPECT_EQ(PanelRect(0), QRect(1, 1, 368, 286));
  EXPECT_EQ(PanelRect(1), QRect(370, 1, 368, 286));
  EXPECT_EQ(PanelRect(2), QRect(1, 288, 368, 286));
  EXPECT_EQ(PanelRect(3), QRect(370, 288, 368, 286));
  for (int p = 0; p < 4; ++p) EXPECT_TRUE(form_->port(p).panel->isVisible());
  EXPECT_FALSE(form_->port(4).panel->isVisible());
  EXPECT_EQ(form_->port(2).channel, 3);
}

TEST_F(FormTest, NineViewsAndTheLabelsThatStayFree) {
  MakeForm();
  SetMaxView(1);
  PickChannels(9);
  for (int p = 0; p < 9; ++p) EXPECT_EQ(PanelRect(p).size(), QSize(245, 190)) << p;
  // Port 4 is the middle of the 3 x 3 block: 1 + 245 + 1 = 247 across and 1 + 190 + 1 = 192 down.
  EXPECT_EQ(PanelRect(4).topLeft(), QPoint(247, 192));
  // With all nine views taken a free label is disabled, but the label of a picked channel stays
  // enabled so that it can be released.
  EXPECT_FALSE(Child<QLabel>("labChn10")->isEnabled());
  EXPECT_TRUE(Child<QLabel>("labChn1")->isEnabled());
  // Back to four releases every channel.
  SetMaxView(0);
  EXPECT_EQ(form_->view_count(), 0);
  for (int p = 0; p < kPorts; ++p) EXPECT_EQ(form_->port(p).channel, 0);
  EXPECT_TRUE(Child<QLabel>("labChn10")->isEnabled());
}

TEST_F(FormTest, ReleasingALabelFreesTheOthers) {
  MakeForm();
  PickChannels(4);
  EXPECT_FALSE(Child<QLabel>("labChn5")->isEnabled());
  EXPECT_FALSE(Child<QLabel>("labChn36")->isEnabled());
  // Label 2 belongs to channel 3, which was on port 2. Its release takes the count below the
  // maximum, and that enables the unpicked labels again.
  form_->labChnClick(2);
  EXPECT_EQ(form_->view_count(), 3);
  EXPECT_EQ(form_->port(2).channel, 0);
  EXPECT_TRUE(Child<QLabel>("labChn5")->isEnabled());
  auto* grid = Child<StateGridView>("StringGridState");
  // The first index is the port plus one, as row 0 is the head row, so port 2's cleared head is
  // looked up at 3.
  EXPECT_EQ(grid->Cell(1, 0), "CH-01");
  EXPECT_EQ(grid->Cell(3, 0), "");
}

TEST_F(FormTest, DoubleClickCyclesEnlargedWholeAndBack) {
  MakeForm();
  PickChannels(4);
  form_->VideoFrameDblClick(1);
  EXPECT_EQ(form_->enlarged(), 1);
  EXPECT_EQ(form_->selected_port(), 1);
  // 553 x 430 is three quarters of the whole-area size 738 x 574, truncated, and centred in the
  // 740 x 576 area. The other panels hide while one port is enlarged.
  EXPECT_EQ(PanelRect(1), QRect(94, 74, 553, 430));
  EXPECT_FALSE(form_->port(0).panel->isVisible());
  form_->VideoFrameDblClick(1);
  EXPECT_EQ(form_->enlarged(), 2);
  EXPECT_EQ(PanelRect(1), QRect(1, 1, 738, 574));
  form_->VideoFrameDblClick(1);
  // The third double-click closes the cycle, so the panel must be back at its place in the
  // four-view layout and its neighbours shown again.
  EXPECT_EQ(form_->enlarged(), 0);
  EXPECT_EQ(PanelRect(1), QRect(370, 1, 368, 286));
  EXPECT_TRUE(form_->port(0).panel->isVisible());
  EXPECT_TRUE(form_->seek_timer1().isActive());
}

TEST_F(FormTest, RightClickFillsTheFormAndReturns) {
  MakeForm();
  PickChannels(4);
  form_->VideoFrameRightClick(0);
  EXPECT_TRUE(form_->full_screen());
  // The area now covers the whole 1024 x 768 form, and the four views are laid out anew in it:
  // port 3 starts at 1 + 510 + 1 = 512 across and 1 + 382 + 1 = 384 down.
  EXPECT_EQ(form_->video_area()->geometry(), QRect(0, 0, 1024, 768));
  EXPECT_EQ(PanelRect(3), QRect(512, 384, 510, 382));
  form_->VideoFrameRightClick(0);
  // The normal place is the one NormalVideoArea gives for a 1024 x 768 screen.
  EXPECT_EQ(form_->video_area()->geometry(), QRect(5, 5, 740, 576));
  EXPECT_EQ(PanelRect(3), QRect(370, 288, 368, 286));
}

TEST_F(FormTest, QualityWalkLowersFromPortFifteen) {
  MakeForm();
  SetMaxView(2);
  PickChannels(16);
  const std::vector<std::string> kWalk = {"SetPicQuality", "ThrowBFrameNum"};
  player_.Clear();
  // Three scripted loads lower two ports: 95 and 93 are answered on ports 15 and 14, and at 90 no
  // further port is touched.
  player_.ScriptLoads({95, 93, 90});
  // The test calls Timer2Timer by hand; a tick from the running timer could use up a scripted
  // load.
  form_->timer2().stop();
  form_->Timer2Timer();
  ASSERT_TRUE(form_->quality_walk().Walking());
  // A second tick while the walk pauses does not start another.
  form_->quality_walk().Tick();
  while (form_->quality_walk().Walking()) {
    // Stops the real timer and raises its timeout at once, so the walk goes through its pauses
    // without waiting. The direct connection runs the slots before the call returns, which lets
    // the loop test Walking() again straight away.
    form_->quality_walk().step_timer()->stop();
    QMetaObject::invokeMethod(form_->quality_walk().step_timer(), "timeout", Qt::DirectConnection);
  }
  EXPECT_EQ(player_.Calls(kWalk), (std::vector<std::string>{"SetPicQuality(15,0)", "ThrowBFrameNum(15,2)",
                                                             "SetPicQuality(14,0)", "ThrowBFrameNum(14,2)"}));
  player_.Clear();
  // A load of 85 lies between lowering and raising: no walk starts and no quality call is made.
  player_.ScriptLoads({85});
  form_->Timer2Timer();
  EXPECT_FALSE(form_->quality_walk().Walking());
  EXPECT_TRUE(player_.Calls(kWalk).empty());
}

TEST_F(FormTest, QualityWalkRaisesAndStopsWhenAPortIsEnlarged) {
  MakeForm();
  PickChannels(2);
  player_.Clear();
  // A low load raises quality instead, and this walk begins at port 0, where the lowering one
  // begins at the highest port. One tick reaches one port, as the next waits for the step timer.
  player_.ScriptLoads({50});
  form_->Timer2Timer();
  EXPECT_EQ(player_.Calls({"SetPicQuality", "ThrowBFrameNum"}),
            (std::vector<std::string>{"SetPicQuality(0,4)", "ThrowBFrameNum(0,0)"}));
  // Enlarging ends the walk under way, and the later tick does not even ask for the CPU load.
  form_->VideoFrameDblClick(0);
  EXPECT_FALSE(form_->quality_walk().Walking());
  player_.Clear();
  form_->Timer2Timer();
  EXPECT_TRUE(player_.Calls({"SetPicQuality", "ThrowBFrameNum", "GetCPUUsage"}).empty());
}

TEST_F(FormTest, SwitchModeShowsEachModesControls) {
  MakeForm();
  // Without an ini file client mode is off, and the form then starts on the time line.
  EXPECT_EQ(form_->mode(), PlayMode::kTimeLine);
  EXPECT_TRUE(Child<QWidget>("StringGridState")->isVisible());
  EXPECT_FALSE(Child<QWidget>("PanelListMode")->isVisible());
  form_->SwitchMode(PlayMode::kFileList);
  EXPECT_FALSE(Child<QWidget>("StringGridState")->isVisible());
  EXPECT_FALSE(Child<QWidget>("LabTime")->isVisible());
  EXPECT_TRUE(Child<QWidget>("PanelListMode")->isVisible());
  EXPECT_TRUE(Child<QWidget>("TimeLinePanel")->isVisible());
  EXPECT_FALSE(Child<QWidget>("BtnOpenFile")->isVisible());  // OpenFileMode off
}

TEST_F(FormTest, ClientModeStartsInFileListMode) {
  // Client mode is read while the form is built, so the file has to be there before MakeForm.
  WriteHomeFile("Lumora.ini", "[PlayMode]\nClient=1\n");
  MakeForm();
  EXPECT_EQ(form_->mode(), PlayMode::kFileList);
  EXPECT_FALSE(Child<QWidget>("CmbServer")->isVisible());
  EXPECT_TRUE(Child<QWidget>("PanelLocalServer")->isVisible());
  EXPECT_TRUE(Child<QWidget>("PanelRomotePlay")->isVisible());
}

// The message hook is a plain function pointer and cannot capture, so the texts go to a global
// that the test clears before use.
std::vector<std::string> g_messages;
void RecordMessage(const char* text, const char*, UINT, void*) { g_messages.push_back(text); }

TEST_F(FormTest, SearchWithoutChannelSaysSo) {
  g_messages.clear();
  DvrMessageBoxQuiet(TRUE);
  DvrSetMessageBoxHook(&RecordMessage, nullptr);
  MakeForm();
  form_->BtnSearchClick();
  // Taken off before the checks, since a failing ASSERT returns early and would leave the hook in
  // place for later tests.
  DvrSetMessageBoxHook(nullptr, nullptr);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], "请先选择录像通道！");
}

TEST_F(FormTest, LocalSearchFillsTheListInTextOrder) {
  const QDate today = QDate::currentDate();
  // The names carry a date in 2009 but lie in today's folder, and are still found, because the
  // search takes just the time from the name. The third file lasts 10:00:00 to 10:00:04 after the
  // two-second slack and is too short to be listed.
  MakeRecordFile(today, 2, "20090301100000_M_01.avi", 11 * 3600, 4096);
  MakeRecordFile(today, 10, "20090301120000_A_01.avi", 13 * 3600, 2048);
  MakeRecordFile(today, 10, "20090301100000_M_01.avi", 10 * 3600 + 6);  // 4 s
  MakeForm();
  form_->labChnClick(1);
  form_->labChnClick(9);
  form_->SwitchMode(PlayMode::kFileList);
  // The picked times are the wrong way round on purpose; SearchRange swaps them into 06:00 to
  // 18:00, which holds both longer files.
  Child<QTimeEdit>("DateTimePickerFTime")->setTime(QTime(18, 0));
  Child<QTimeEdit>("DateTimePickerTTime")->setTime(QTime(6, 0));
  form_->BtnSearchClick();
  auto* list = Child<QTreeWidget>("ListViewFile");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Channel 10 comes before channel 2 because the list is sorted as text.
  EXPECT_EQ(list->topLevelItem(0)->text(0), "10");
  EXPECT_EQ(list->topLevelItem(0)->text(1), "报警");
  EXPECT_EQ(list->topLevelItem(0)->text(4), "2KB");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "2");
  EXPECT_EQ(Child<QLabel>("LabListNum")->text(), "2");
  EXPECT_TRUE(Child<QWidget>("GroupBoxFileList")->isVisible());
  // Column 2 is the start time, so the 10:00:00 file of channel 2 moves to the top and channel
  // 10's file becomes row 1, the one played below.
  form_->ListViewFileColumnClick(2);
  EXPECT_EQ(list->topLevelItem(0)->text(2), "10:00:00");

  // Playing a row opens it on the selected port.
  player_.Clear();
  // The double-click handler gets no row, so the current item has to be set first.
  list->setCurrentItem(list->topLevelItem(1));
  form_->ListViewFileDblClick();
  EXPECT_TRUE(form_->port(0).open);
  // The path stays in its drive-letter form, as ListLocalFiles stores the folder unresolved.
  EXPECT_EQ(form_->port(0).file.path, "C:\\VideoFiles\\" + today.toString("yyyyMMdd").toStdString() +
                                          "\\10\\20090301120000_A_01.avi");
  EXPECT_EQ(player_.Calls({"OpenFile", "Play(", "SetFileEndMsg"}).size(), 3u);
}

TEST_F(FormTest, CalendarMarksDaysWithRecordFolders) {
  const QDate today = QDate::currentDate();
  MakeRecordFile(today, 3, "20090301100000_M_01.avi", 11 * 3600);
  MakeForm();
  const DayGridCells& cells = form_->day_cells();
  // `cells` refers to the form's own grid, so a second call sees what the label click changed.
  auto marked = [&] {
    for (const auto& week : cells.cells)
      for (const DayCell& c : week)
        if (c.day == today.day()) return c.marked;
    return false;
  };
  EXPECT_FALSE(marked());
  // Label 2 is channel 3, the one with a folder today. Before the click no channel is picked and
  // the day is unmarked, although the folder exists.
  form_->labChnClick(2);
  EXPECT_TRUE(marked());
}

TEST_F(FormTest, LanguageMessageAppliesTheNewFile) {
  WriteHomeFile("Lumora.ini", "[LanguageINI]\n2052=chs.ini\n1031=deu.ini\n");
  WriteHomeFile("chs.ini", "[String Table]\n1=全\n1020=查询\n");
  WriteHomeFile("deu.ini", "[String Table]\n1=Alle\n1020=Suchen\n1012=Kanal\n");
  MakeForm(true, "2052");
  EXPECT_EQ(Child<QPushButton>("BtnSearch")->text(), "查询");
  // Language 0 must change nothing. The message is flushed and the events are run before the
  // check, which would otherwise pass simply because the message had not arrived.
  PostMessage(form_->window(), kWmLanguageChanged, 0, 0);
  DvrFlushMessages(form_->window());
  QApplication::processEvents();
  EXPECT_EQ(Child<QPushButton>("BtnSearch")->text(), "查询");
  PostMessage(form_->window(), kWmLanguageChanged, 1031, 0);
  // The change arrives through the event loop, so the test polls for the new text instead of
  // reading it once.
  ASSERT_TRUE(SpinUntil([&] { return Child<QPushButton>("BtnSearch")->text() == "Suchen"; }));
  EXPECT_EQ(Child<QComboBox>("CmbType")->itemText(0), "Alle");
  EXPECT_EQ(Child<QTreeWidget>("ListViewFile")->headerItem()->text(0), "Kanal");
  // To a language without a file: the built-in texts, not the old ones.
  PostMessage(form_->window(), kWmLanguageChanged, 1041, 0);
  ASSERT_TRUE(SpinUntil([&] { return !form_->language().from_file; }));
  EXPECT_EQ(form_->language().table.Text(6), "请先选择录像通道！");
  EXPECT_EQ(form_->language().table.Text(1020), "");
}

TEST_F(FormTest, CloseSavesAddressesAndTellsTheRecorder) {
  WindowChannel recorder(QString::fromLatin1(kRecorderWindowClass));
  // The recorder's window class must be claimed before the form closes, so that the closing
  // message has a receiver.
  ASSERT_EQ(recorder.ClaimOrPost(0), WindowChannel::Claim::kFirst);
  std::vector<uint32_t> received;
  recorder.on_message = [&](uint32_t m, uint32_t, uint32_t) { received.push_back(m); };

  std::string ini = "[NetVicinage]\n";
  for (int i = 0; i < 12; ++i) ini += "10.0.0." + std::to_string(i) + "=\n";
  ini += "[Kelvaro]\n10.9.9.9=\n";
  WriteHomeFile("Lumora.ini", ini);
  MakeForm();
  SetMaxView(1);
  // The spaces check that the typed address is trimmed before it is saved.
  Child<QComboBox>("CmbServer")->setCurrentText(" 192.168.7.7 ");
  form_->close();
  const std::string file = dvr::ResolvePath("Lumora.ini");
  std::vector<std::string> servers = dvr::ini::KeyNames(file, "NetVicinage");
  ASSERT_EQ(servers.size(), 10u);
  EXPECT_EQ(servers[0], "192.168.7.7");
  EXPECT_EQ(servers[1], "10.0.0.0");
  EXPECT_EQ(servers[9], "10.0.0.8");
  EXPECT_EQ(dvr::ini::KeyNames(file, "Kelvaro"), (std::vector<std::string>{"10.9.9.9"}));
  // The default of -1 tells a missing key from a written one.
  EXPECT_EQ(dvr::ini::ReadInt(file, "Default", "MaxView", -1), 1);
  EXPECT_FALSE(form_->timer2().isActive());
  EXPECT_EQ(player_.Calls({"Free"}).size(), 1u);
  // Delivery needs the event loop to run, so the test waits for the message.
  ASSERT_TRUE(SpinUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0], kWmPlayerClosed);
}

TEST_F(FormTest, TimeLineModeScreenshot) {
  MakeForm();
  PickChannels(3);
  form_->VideoFrameClick(1);
  EXPECT_EQ(Child<StateGridView>("StringGridState")->Cell(2, 0), "CH-02");
  // Checks that a picture was written, not what it shows.
  EXPECT_TRUE(QFile::exists(SaveScreenshot(form_.get(), "lumora_time_line")));
}

TEST_F(FormTest, RegistersBothReceiveCallbacks) {
  MakeForm(false);
  // Both the transfer callback and the custom-payload callback must be set by the time the form is
  // built.
  EXPECT_EQ(tcp_.callbacks_set, 2);
  EXPECT_EQ(player_.Calls({"Init"}).size(), 1u);
}

}  // namespace
}  // namespace lumora::test
