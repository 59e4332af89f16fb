// Single-instance channel over a local socket.
#include "instance_channel.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtEndian>

namespace tindle {

namespace {
// Decides at start whether this program is the first of its user, and lets later starts reach it.
// ClaimOrPost takes the file lock, tries to post to a listener and only then listens itself. The
// lock covers just that decision, while the server lives as long as the object and hands each
// arriving message number to on_show_instance.
constexpr int kConnectMs = 2000;
constexpr int kLockMs = 5000;
}  // namespace

QString InstanceChannel::UserChannelName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QLatin1Char('/') + kWindowClass;
  return QDir::tempPath() + QStringLiteral("/%1-%2").arg(kWindowClass).arg(getuid());
}

InstanceChannel::InstanceChannel(QString name)
    : name_(name.isEmpty() ? UserChannelName() : std::move(name)), lock_(name_ + QStringLiteral(".lock")) {}

InstanceChannel::~InstanceChannel() {
  if (server_) server_->close();
}

InstanceChannel::Claim InstanceChannel::ClaimOrPost() {
  if (!lock_.tryLock(kLockMs)) return Claim::kFailed;
  // Post must come first: Listen may remove the socket file, which would cut off a running
  // instance that had not been asked.
  Claim claim = Post() ? Claim::kPosted : Listen() ? Claim::kFirst : Claim::kFailed;
  lock_.unlock();
  return claim;
}

bool InstanceChannel::Post() {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kConnectMs)) return false;
  uchar message[4];
  qToLittleEndian<uint32_t>(kWmPreviewShowInstance, message);
  socket.write(reinterpret_cast<const char*>(message), sizeof message);
  // main calls this before its event loop runs, so the write has to be waited for here or the
  // socket could go before the bytes do.
  const bool sent = socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  return sent;
}

bool InstanceChannel::Listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // Nobody answered under the lock, so a socket file left there belongs to
    // a program that ended without removing it.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) {
      server_.reset();
      return false;
    }
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { TakeConnection(); });
  return true;
}

void InstanceChannel::TakeConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { ReadMessages(socket); });
    ReadMessages(socket);  // what arrived before the connection was taken
  }
}

void InstanceChannel::ReadMessages(QLocalSocket* socket) {
  // A stream may deliver messages in pieces: of 10 bytes two messages are read, and the last 2
  // stay buffered until the next readyRead.
  while (socket->bytesAvailable() >= 4) {
    uchar message[4];
    socket->read(reinterpret_cast<char*>(message), sizeof message);
    if (qFromLittleEndian<uint32_t>(message) == kWmPreviewShowInstance && on_show_instance) on_show_instance();
  }
}

}  // namespace tindle
