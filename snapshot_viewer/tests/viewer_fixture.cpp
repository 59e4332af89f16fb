// Test application and pictures for the viewer's widget tests.
#include "viewer_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include "platform/paths.h"

// fontconfig keeps its configuration caches until the process ends, and Qt
// never hands them back; they are not the viewer's leaks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tindle::test {

QApplication* App() {
  // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
  static int argc = 1;
  static char name[] = "tindle_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // The platform is read when the QApplication is constructed, so it has to be set before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

QImage TestPicture(int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  QPainter p(&picture);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(70, 130, 200));
  sky.setColorAt(1, QColor(230, 190, 90));
  p.fillRect(picture.rect(), sky);
  p.setPen(QColor(255, 255, 255, 140));
  // The + 1 keeps the step above zero for pictures narrower than 8 pixels, where the loop would
  // otherwise not end.
  for (int x = 0; x < width; x += width / 8 + 1) p.drawLine(x, 0, x, height);
  for (int y = 0; y < height; y += height / 6 + 1) p.drawLine(0, y, width, y);
  p.setBrush(QColor(200, 40, 40));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPoint(width / 3, height / 2), width / 8 + 1, width / 8 + 1);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(20, 20, 20), std::max(2, width / 100)));
  // Drawn last, so neither the grid nor the disc breaks the dark edge that InkBox looks for.
  p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
  return picture;
}

void SavePicture(const QImage& picture, const QString& path) {
  // Any extension other than .bmp is written as JPEG.
  const char* format = path.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive) ? "BMP" : "JPG";
  ASSERT_TRUE(picture.save(path, format, 92)) << path.toStdString();
}

QString SaveScreenshot(QWidget* widget, const char* name) {
  QDir().mkpath(QStringLiteral(TINDLE_SCREENSHOT_DIR));
  const QString path = QStringLiteral(TINDLE_SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(name));
  EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
  return path;
}

bool SpinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  // `done` is tested before the clock, so a condition that already holds succeeds without handling
  // any events, even with `ms` at 0.
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void ViewerTest::SetUp() {
  App();
  // On failure this leaves only this function; a derived SetUp carries on.
  ASSERT_TRUE(QDir().mkpath(Pics()));
}

QString ViewerTest::Pics() const { return QString::fromStdString(home_.File("Pics")); }

}  // namespace tindle::test
