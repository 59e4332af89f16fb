// Shared pieces of the viewer's widget tests: the offscreen application, a
// program folder with a picture folder, test pictures, and screenshots.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace tindle::test {

// The one QApplication of the test program, on Qt's offscreen platform.
QApplication* App();

// A camera-like test picture: a gradient, a grid and a dark frame, so the
// picture's edges can be found again on paper.
QImage TestPicture(int width, int height);
// Writes `picture` as ".jpg" or ".bmp" by the path's extension.
void SavePicture(const QImage& picture, const QString& path);

// Saves a screenshot of a widget into the build folder and returns its path.
QString SaveScreenshot(QWidget* widget, const char* name);

// Runs the event loop until `done` holds or `ms` pass; true when it held.
bool SpinUntil(const std::function<bool()>& done, int ms = 10000);

// A program folder (DVR_HOME) whose drive C holds a "Pics" folder.
class ViewerTest : public testing::Test {
 protected:
  void SetUp() override;
  QString Pics() const;

  dvr::testkit::TempHome home_;
};

}  // namespace tindle::test
