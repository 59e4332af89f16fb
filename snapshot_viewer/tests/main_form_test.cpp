// The browser's main form on the offscreen platform: start folder, lists,
// fitting, zoom clicks, failed loads and bringing the window to the front.
#include "main_form.h"

#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include "platform/paths.h"
#include "testkit.h"
#include "view_zoom.h"
#include "viewer_fixture.h"

namespace tindle::test {
namespace {

// Drives the real form through its child widgets, found by object name, and checks the results
// through the form's accessors. Tests that depend on settings write them under the home folder
// before they construct the form, because the start folder is already set when the constructor
// returns. The picture tests save generated images, open their folder, select a file by name and
// compare the image control's rectangle with exact pixel figures. Those figures hold for a view of
// 614 x 524, so a change to the form's default layout changes them too.
class MainFormTest : public ViewerTest {
 protected:
  QToolButton* Button(TForm_Tindle& form, const char* name) {
    return form.findChild<QToolButton*>(QString::fromLatin1(name));
  }
  // Clicks close to the control's corner, a point that still lies inside the smallest zoomed size,
  // 122 x 91.
  void Click(TForm_Tindle& form, Qt::MouseButton button) {
    QWidget* image = form.findChild<QWidget*>(QStringLiteral("Image1"));
    QTest::mouseClick(image, button, {}, QPoint(1, 1));
  }
};

TEST_F(MainFormTest, StartsAtTheSavedPhotoFolder) {
  // Drive D stands for a folder of the program folder; the setting names a
  // folder on it in another spelling.
  ASSERT_TRUE(dvr::MakeDirectories(home_.File("d/VARaruv/Day1")));
  // D is mapped to a folder inside the one that C stands for, so both drives live in the test's
  // own home.
  ASSERT_TRUE(dvr::testkit::WriteFile(home_.File("drives.ini"),
                                      "[C]\nFolder=" + home_.path() + "\n[D]\nFolder=" + home_.File("d") + "\n"));
  ASSERT_TRUE(dvr::testkit::WriteFile(home_.File("SysSet.ext"), "[Photo Options]\nSavePhotoPath=D:\\varaRUV\n"));
  TForm_Tindle form;
  ASSERT_TRUE(form.folder());
  // The path comes back in the spelling on disk, not the "varaRUV" of the setting.
  EXPECT_EQ(WindowsPath(*form.folder()), QStringLiteral("D:\\VARaruv"));
  auto* drives = form.findChild<QComboBox*>(QStringLiteral("DriveComboBox1"));
  EXPECT_EQ(drives->count(), 2);
  EXPECT_EQ(drives->currentText(), QStringLiteral("d:"));
  // The folder list: the drive's root, the open folder, its sub-folder.
  auto* folders = form.findChild<QTreeWidget*>(QStringLiteral("DirectoryListBox1"));
  ASSERT_EQ(folders->topLevelItemCount(), 1);
  QTreeWidgetItem* root = folders->topLevelItem(0);
  EXPECT_EQ(root->text(0), QStringLiteral("d:\\"));
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), QStringLiteral("VARaruv"));
  ASSERT_EQ(root->child(0)->childCount(), 1);
  EXPECT_EQ(root->child(0)->child(0)->text(0), QStringLiteral("Day1"));
  // The open folder is the current item, neither the root nor the sub-folder listed below it.
  EXPECT_EQ(folders->currentItem(), root->child(0));
}

TEST_F(MainFormTest, MissingPhotoFolderFallsBackToDriveC) {
  struct Case {
    const char* settings;  // SysSet.ext, or none
  };
  // The first and third cases end at the default folder, the second at one the setting names; none
  // of them exists, so each start falls back to "C:".
  const Case cases[] = {{nullptr}, {"[Photo Options]\nSavePhotoPath=D:\\Nowhere\n"}, {"[Photo Options]\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no SysSet.ext");
    // The cases share one home folder, so a file left by an earlier case would give the case
    // without settings the wrong input.
    QFile::remove(QString::fromStdString(home_.File("SysSet.ext")));
    if (c.settings) {
      ASSERT_TRUE(dvr::testkit::WriteFile(home_.File("SysSet.ext"), c.settings));
    }
    TForm_Tindle form;
    ASSERT_TRUE(form.folder());
    EXPECT_EQ(WindowsPath(*form.folder()), QStringLiteral("C:\\"));
    EXPECT_EQ(form.folder()->local, QString::fromStdString(home_.path()));
  }
}

TEST_F(MainFormTest, ListsJpegAndBitmapFilesOnly) {
  const QImage picture = TestPicture(64, 48);
  // Covers an upper-case extension, a picture type outside the mask, the longer "jpeg" spelling
  // and a name with ".jpg" in the middle. "b.jpg" is saved before "A.JPG", so the expected order
  // cannot come from the order of creation.
  for (const char* name : {"b.jpg", "A.JPG", "c.bmp", "d.png", "e.jpeg", "f.jpg.txt"})
    SavePicture(picture, Pics() + QLatin1Char('/') + QString::fromLatin1(name));
  TForm_Tindle form;
  ASSERT_TRUE(form.OpenFolder(Pics()));
  auto* files = form.findChild<QListWidget*>(QStringLiteral("FileListBox1"));
  QStringList names;
  for (int i = 0; i < files->count(); ++i) names << files->item(i)->text();
  EXPECT_EQ(names, (QStringList{"A.JPG", "b.jpg", "c.bmp"}));
}

TEST_F(MainFormTest, LargePictureIsFittedAndCentred) {
  SavePicture(TestPicture(1600, 1200), Pics() + "/big.jpg");
  SavePicture(TestPicture(320, 240), Pics() + "/small.bmp");
  TForm_Tindle form;
  form.show();
  // The rectangles below are worked out from this size; a mismatch stops the test here instead of
  // failing each later figure.
  ASSERT_EQ(form.ViewSize(), (Size{614, 524}));
  EXPECT_FALSE(Button(form, "ToolButton_Print")->isEnabled());
  EXPECT_FALSE(Button(form, "ToolButton_PrintSetup")->isEnabled());
  ASSERT_TRUE(form.OpenFolder(Pics()));

  ASSERT_TRUE(form.SelectFile("big.jpg"));
  EXPECT_EQ(form.picture().size(), QSize(1600, 1200));
  // The width is the tighter side: 1200 * 614 / 1600 gives 460 after truncation, and (524 - 460) /
  // 2 = 32 is the top edge.
  EXPECT_EQ(form.ImageRect(), (Rect{0, 32, 614, 460}));
  EXPECT_TRUE(Button(form, "ToolButton_Print")->isEnabled());
  EXPECT_TRUE(Button(form, "ToolButton_PrintSetup")->isEnabled());
  SaveScreenshot(&form, "main_form_1600x1200");

  ASSERT_TRUE(form.SelectFile("small.bmp"));
  EXPECT_EQ(form.picture().size(), QSize(320, 240));
  // A picture smaller than the view keeps its own size; only its place is worked out, (614 - 320)
  // / 2 = 147 and (524 - 240) / 2 = 142.
  EXPECT_EQ(form.ImageRect(), (Rect{147, 142, 320, 240}));

  // A resized view centres the picture again without zooming it.
  form.resize(form.width() + 100, form.height() + 60);
  // Waits for the layout to reach the view before the rectangle is read.
  ASSERT_TRUE(SpinUntil([&] { return form.ViewSize() == Size{714, 584}; }));
  EXPECT_EQ(form.ImageRect(), (Rect{197, 172, 320, 240}));
}

TEST_F(MainFormTest, MouseClicksZoomInAndOut) {
  SavePicture(TestPicture(320, 240), Pics() + "/small.jpg");
  TForm_Tindle form;
  form.show();
  ASSERT_TRUE(form.OpenFolder(Pics()));
  ASSERT_TRUE(form.SelectFile("small.jpg"));

  // The widths grow by a fifth of the fitted width, 614 / 5 = 122.8, with the fraction dropped:
  // 320, 442, 564. The next step would pass the view, so it stops at the fitted size, and the
  // repeated last entry checks that another click changes nothing.
  const Rect in_path[] = {{86, 96, 442, 331}, {25, 50, 564, 423}, {0, 32, 614, 460}, {0, 32, 614, 460}};
  for (const Rect& expected : in_path) {
    Click(form, Qt::LeftButton);
    EXPECT_EQ(form.ImageRect(), expected);
  }
  SaveScreenshot(&form, "main_form_zoomed_in");
  // Going down, the same step gives 614 - 122.8 = 491, then 368, 245 and 122. One more step would
  // leave no width, so the last click keeps 122 x 91.
  const Size out_path[] = {{491, 368}, {368, 276}, {245, 183}, {122, 91}, {122, 91}};
  for (const Size& expected : out_path) {
    Click(form, Qt::RightButton);
    EXPECT_EQ(form.ImageRect(), PlaceInView(expected, form.ViewSize()));
  }
}

TEST_F(MainFormTest, DamagedPictureShowsTheDecodersMessage) {
  SavePicture(TestPicture(320, 240), Pics() + "/good.jpg");
  QFile bad(Pics() + "/bad.jpg");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("this is not a picture");
  bad.close();
  QFile cut(Pics() + "/cut.bmp");
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  // Only six bytes that begin like a bitmap, so the reader is chosen by extension and then fails
  // on the cut header.
  cut.write("BM\x10\x00\x00\x00", 6);
  cut.close();

  TForm_Tindle form;
  form.show();
  ASSERT_TRUE(form.OpenFolder(Pics()));
  ASSERT_TRUE(form.SelectFile("good.jpg"));
  for (const char* name : {"bad.jpg", "cut.bmp"}) {
    SCOPED_TRACE(name);
    // SelectFile reports whether the name is listed, not whether the picture loads, so it is true
    // for a damaged file as well.
    ASSERT_TRUE(form.SelectFile(QString::fromLatin1(name)));
    // The failed load also clears the picture shown before it.
    EXPECT_TRUE(form.picture().isNull());
    QList<QMessageBox*> boxes = form.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    // A modal box run in its own event loop would hold the test inside SelectFile.
    EXPECT_FALSE(boxes.first()->isModal());
    EXPECT_FALSE(boxes.first()->text().isEmpty());
    // Removed by hand so that the next damaged file again finds exactly one box.
    delete boxes.first();
    // Zoom clicks on the empty control do nothing.
    Click(form, Qt::LeftButton);
  }
  // A later good picture shows normally.
  ASSERT_TRUE(form.SelectFile("good.jpg"));
  // The picture is back at its own size, so the clicks made on the empty control left no zoom
  // behind.
  EXPECT_EQ(form.ImageRect(), (Rect{147, 142, 320, 240}));
}

TEST_F(MainFormTest, NoSelectionDisablesPrinting) {
  SavePicture(TestPicture(320, 240), Pics() + "/small.jpg");
  TForm_Tindle form;
  ASSERT_TRUE(form.OpenFolder(Pics()));
  ASSERT_TRUE(form.SelectFile("small.jpg"));
  EXPECT_TRUE(Button(form, "ToolButton_Print")->isEnabled());
  // Clearing the selection must reach the form's handler, which turns both print buttons off.
  form.findChild<QListWidget*>(QStringLiteral("FileListBox1"))->clearSelection();
  EXPECT_FALSE(Button(form, "ToolButton_Print")->isEnabled());
  EXPECT_FALSE(Button(form, "ToolButton_PrintSetup")->isEnabled());
  // The picture stays until another file is chosen.
  EXPECT_EQ(form.picture().size(), QSize(320, 240));
}

TEST_F(MainFormTest, ShowInstanceRestoresAndRaises) {
  TForm_Tindle form;
  form.show();
  // A known position away from the corner lets the later comparison show whether raising the
  // window moved it.
  form.move(40, 30);
  ASSERT_TRUE(SpinUntil([&] { return form.isVisible(); }));
  const QRect before = form.geometry();

  form.WMShowInstance();
  EXPECT_TRUE(form.isVisible());
  // Being brought to the front must not leave the window permanently above the others.
  EXPECT_FALSE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form.geometry(), before);

  // The second half starts from a minimized window, where raising alone would not be enough; the
  // state must change as well.
  form.showMinimized();
  ASSERT_TRUE(SpinUntil([&] { return form.isMinimized(); }));
  form.WMShowInstance();
  EXPECT_TRUE(SpinUntil([&] { return !form.isMinimized(); }));
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainFormTest, ExitButtonClosesTheForm) {
  TForm_Tindle form;
  form.show();
  ASSERT_TRUE(form.isVisible());
  Button(form, "ToolButton3")->click();
  // click() runs the handler before it returns, so the form is already hidden here without waiting
  // for events.
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Button(form, "ToolButton3")->toolTip(), QStringLiteral("Exit"));
}

}  // namespace
}  // namespace tindle::test
