// One running picture browser per user. The first start listens on a local
// socket named after the window class "TindleClass" in the user's runtime
// folder; a second start finds it, posts WM_PREVIEW_SHOW_INSTANCE (the 4-byte
// message number 0x793A, no parameters) to it and ends. A lock file beside
// the socket makes the look-up and the listening one step, so two programs
// started at once cannot both become the first.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tindle {

inline constexpr uint32_t kWmPreviewShowInstance = 0x793A;
inline constexpr const char* kWindowClass = "TindleClass";

class InstanceChannel {
 public:
  enum class Claim { kFirst, kPosted, kFailed };

  // `name`: the socket's full path; empty gives the user's one.
  explicit InstanceChannel(QString name = {});
  ~InstanceChannel();

  // Posts to the running instance when there is one, else starts listening.
  Claim ClaimOrPost();

  // Runs on the GUI thread for every WM_PREVIEW_SHOW_INSTANCE received.
  std::function<void()> on_show_instance;

  const QString& name() const { return name_; }
  // $XDG_RUNTIME_DIR/TindleClass, or the temporary folder with the user id.
  static QString UserChannelName();

 private:
  bool Post();
  bool Listen();
  void TakeConnection();
  void ReadMessages(QLocalSocket* socket);

  QString name_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace tindle
