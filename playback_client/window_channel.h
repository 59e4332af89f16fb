// Window messages between programs: each program window that others reach
// listens on a local socket named after its window class in the user's
// runtime folder; a message travels as three 32-bit little-endian words
// (message, wParam, lParam). The "PlayBack" window uses it for its single
// instance (0x18EA) and the language change (0x3401); at close the client
// posts 0x3400 to the recorder application's window the same way.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace lumora {

inline constexpr const char* kMainWindowClass = "PlayBack";
inline constexpr const char* kRecorderWindowClass = "QUenvarixFClass-38259728-38259662";
inline constexpr uint32_t kWmShowInstance = 0x18EA;
inline constexpr uint32_t kWmPlayerClosed = 0x3400;
inline constexpr uint32_t kWmLanguageChanged = 0x3401;

// $XDG_RUNTIME_DIR, or a per-user folder in the temporary folder.
QString RuntimeFolder();
QString WindowSocketPath(const QString& window_class);

// Posts to the window of that class; false when there is none. Never waits
// for the message to be handled.
bool PostToWindowClass(const QString& window_class, uint32_t message, uint32_t wparam, uint32_t lparam);

class WindowChannel {
 public:
  enum class Claim { kFirst, kPosted, kFailed };

  explicit WindowChannel(QString window_class);
  ~WindowChannel();

  // Single instance: posts `message` to a window of the class when one
  // exists, else starts listening as that window.
  Claim ClaimOrPost(uint32_t message);

  // Runs on the GUI thread for each message received.
  std::function<void(uint32_t message, uint32_t wparam, uint32_t lparam)> on_message;

 private:
  bool Listen();
  void TakeConnection();

  QString class_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace lumora
