// The fixture's application, fakes and files.
#include "lumora_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include "platform/paths.h"

#ifndef LUMORA_SCREENSHOT_DIR
#error LUMORA_SCREENSHOT_DIR must name the screenshot folder
#endif

// Fontconfig keeps its font cache for the life of the process and never
// hands it back; that is not the client's leak.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name, which is why it has default visibility. Leaks with
  // libfontconfig.so in their stack are dropped; the others are still reported.
  return "leak:libfontconfig.so\n";
}

namespace lumora::test {

namespace {

// Made by the first App() call and deleted in AppEnvironment::TearDown; null before and after.
QApplication* g_app = nullptr;

// The application goes before the process ends, so Qt has handed its fonts
// back when the text layer's exit handler closes fontconfig.
class AppEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
  }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
const testing::Environment* const kAppEnvironment = testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

QApplication* App() {
  if (!g_app) {
    // Must be set before the QApplication is built, because that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv later, so both must outlive this call.
    static int argc = 1;
    static char name[] = "lumora_test";
    static char* argv[] = {name, nullptr};
    g_app = new QApplication(argc, argv);
  }
  return g_app;
}

// Tests the condition before the time, so it is asked at least once even with a limit of 0. Events
// are handled in slices of up to 20 ms between the checks.
bool SpinUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Returns the path whether or not the save worked; the caller checks that the file is there.
QString SaveScreenshot(QWidget* widget, const char* name) {
  QDir().mkpath(QStringLiteral(LUMORA_SCREENSHOT_DIR));
  const QString path = QStringLiteral(LUMORA_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
  widget->grab().save(path, "PNG");
  return path;
}

int FakePlayer::GetCPUUsage() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back("GetCPUUsage()");
  if (loads_.empty()) return 50;
  const int load = loads_.front();
  // The last load stays and repeats: a script of 90, 20 answers 90, 20, 20 and so on.
  if (loads_.size() > 1) loads_.pop_front();
  return load;
}

void FakePlayer::ScriptLoads(std::vector<int> loads) {
  std::lock_guard<std::mutex> guard(lock_);
  loads_.assign(loads.begin(), loads.end());
}

// Returns a copy made under the lock, so the caller can walk it while other threads add calls.
std::vector<std::string> FakePlayer::Calls() {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

// Takes the lock only inside Calls(); holding it here as well would deadlock. "Play" also picks up
// "PlaySound(0)", while "Play(" does not.
std::vector<std::string> FakePlayer::Calls(const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& c : Calls())
    for (const std::string& p : prefixes)
      if (c.rfind(p, 0) == 0) {
        out.push_back(c);
        // A call that fits two prefixes is listed once.
        break;
      }
  return out;
}

void FakePlayer::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

std::string FakePlayer::Call(const char* name, int a) { return std::string(name) + "(" + std::to_string(a) + ")"; }
std::string FakePlayer::Call(const char* name, int a, int b) {
  return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

bool FakePlayer::Note(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
  return true;
}

ClientTest::ClientTest() {
  App();
  old_runtime_ = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", runtime_.path().c_str());
}

ClientTest::~ClientTest() {
  // The form goes while its runtime folder variable is still set and the fakes it points to still
  // exist.
  form_.reset();
  if (old_runtime_.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
  else qputenv("XDG_RUNTIME_DIR", old_runtime_);
}

void ClientTest::WriteHomeFile(const std::string& relative, const std::string& text) {
  const std::string path = dvr::ResolvePath(relative);
  dvr::MakeDirectories(path.substr(0, path.find_last_of('/')));
  ASSERT_TRUE(dvr::testkit::WriteFile(path, text)) << path;
}

// form_ owns the result, so the pointer is good until the next MakeForm or the end of the test.
TMainForm* ClientTest::MakeForm(bool show, const std::string& language_override) {
  FormDeps deps;
  deps.player = &player_;
  deps.tcp = &tcp_;
  deps.screen = QSize(1024, 768);
  deps.language_override = language_override;
  form_ = std::make_unique<TMainForm>(deps);
  if (show) {
    form_->show();
    QApplication::processEvents();
  }
  return form_.get();
}

std::string ClientTest::MakeRecordFile(const QDate& day, int channel, const std::string& name, int end_secs,
                                       uint64_t size) {
  char folder[64];
  std::snprintf(folder, sizeof(folder), "VideoFiles/%s/%.2d", day.toString("yyyyMMdd").toLatin1().constData(),
                channel);
  const std::string dir = dvr::JoinPath(home_.path(), folder);
  dvr::MakeDirectories(dir);
  const std::string path = dvr::JoinPath(dir, name);
  QFile f(QString::fromStdString(path));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  if (size) f.resize(qint64(size));
  f.close();
  // The time is set in a second opening, after the resize is finished, since changing the size
  // would itself move the last write time.
  f.open(QIODevice::ReadWrite);
  f.setFileTime(QDateTime(day, QTime(0, 0)).addSecs(end_secs), QFileDevice::FileModificationTime);
  f.close();
  return path;
}

}  // namespace lumora::test
