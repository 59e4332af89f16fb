// A lock file beside the socket makes "is there a window?" and "become the
// window" one step, so two starts at once cannot both become the first.
#include "window_channel.h"

#include <QByteArray>
#include <QDir>
#include <QLocalSocket>
#include <QtEndian>

#include <unistd.h>

namespace lumora {
namespace {

constexpr int kMessageBytes = 12;
constexpr int kConnectMs = 1000;

QByteArray Encode(uint32_t message, uint32_t wparam, uint32_t lparam) {
  QByteArray bytes(kMessageBytes, '\0');
  qToLittleEndian(message, bytes.data());
  qToLittleEndian(wparam, bytes.data() + 4);
  qToLittleEndian(lparam, bytes.data() + 8);
  return bytes;
}

}  // namespace

QString RuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QString::fromLocal8Bit(runtime);
  const QString folder = QDir::tempPath() + QStringLiteral("/dvr-runtime-%1").arg(::getuid());
  QDir().mkpath(folder);
  return folder;
}

QString WindowSocketPath(const QString& window_class) { return RuntimeFolder() + QLatin1Char('/') + window_class; }

bool PostToWindowClass(const QString& window_class, uint32_t message, uint32_t wparam, uint32_t lparam) {
  QLocalSocket socket;
  socket.connectToServer(WindowSocketPath(window_class));
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(Encode(message, wparam, lparam));
  // The blocking waits let this work without an event loop. True means the bytes were handed to
  // the socket, not that the receiver has read them.
  const bool sent = socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  return sent;
}

WindowChannel::WindowChannel(QString window_class)
    : class_(std::move(window_class)), lock_(WindowSocketPath(class_) + QStringLiteral(".lock")) {}

WindowChannel::~WindowChannel() {
  // Members are destroyed in reverse order, so the server is gone before lock_ is released and
  // another start can claim the class.
  if (server_) server_->close();
}

WindowChannel::Claim WindowChannel::ClaimOrPost(uint32_t message) {
  if (!lock_.tryLock(kConnectMs)) {
    // Another start holds the lock. If its window cannot be reached, the claim fails rather than
    // making a second window.
    return PostToWindowClass(class_, message, 0, 0) ? Claim::kPosted : Claim::kFailed;
  }
  // Holding the lock does not prove that there is no window, as QLockFile by default takes a lock
  // file older than 30 seconds for stale; so the socket is tried first.
  if (PostToWindowClass(class_, message, 0, 0)) {
    lock_.unlock();
    return Claim::kPosted;
  }
  // The lock stays held as long as this window listens.
  return Listen() ? Claim::kFirst : Claim::kFailed;
}

bool WindowChannel::Listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a crash would make listen() fail. Removing it is right only after the
  // lock is taken and the post has failed; otherwise it would cut off a live window.
  QLocalServer::removeServer(WindowSocketPath(class_));
  if (!server_->listen(WindowSocketPath(class_))) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { TakeConnection(); });
  return true;
}

void WindowChannel::TakeConnection() {
  // One newConnection signal may stand for several waiting sockets, so the queue is emptied.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      // A stream keeps no message bounds: 30 waiting bytes give two messages, and the last 6 stay
      // buffered until more arrive.
      while (socket->bytesAvailable() >= kMessageBytes) {
        const QByteArray bytes = socket->read(kMessageBytes);
        const uint32_t message = qFromLittleEndian<uint32_t>(bytes.constData());
        const uint32_t wparam = qFromLittleEndian<uint32_t>(bytes.constData() + 4);
        const uint32_t lparam = qFromLittleEndian<uint32_t>(bytes.constData() + 8);
        if (on_message) on_message(message, wparam, lparam);
      }
    });
  }
}

}  // namespace lumora
