#include "client/components/instance/tkx_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <algorithm>

#include "client/components/common/plain_name.h"
#include "client/components/instance/instance_constants.h"
#include "platform/sys/private_runtime_dir.h"

namespace brisvane {
namespace {

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A marker on a connection that has already been answered.
constexpr char kAnsweredProperty[] = "brisvane_answered";

}  // namespace

TKXInstance::TKXInstance(QObject* owner) : QObject(owner) {}

TKXInstance::~TKXInstance() { Release(); }

bool TKXInstance::CheckInstance() {
  if (Owner()) return true;
  if (!IsPlainFileName(application_name_)) return false;
  const std::string folder = kx::PrivateRuntimeDir();
  if (folder.empty()) return false;
  const QString base =
      QFile::decodeName(QByteArray::fromStdString(folder)) + u'/' + application_name_;
  lock_path_ = base + FromView(kLockFileSuffix);
  socket_path_ = base + FromView(kWakeSocketSuffix);

  lock_fd_.reset(::open(QFile::encodeName(lock_path_).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd_) return false;
  if (TryLock()) return StartServer();
  if (errno != EWOULDBLOCK) {
    lock_fd_.reset();
    return false;
  }

  SignalRunningCopy();
  if (mode_ == imKillOld) {
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = kKillOldWaitMs; left > 0; left = kKillOldWaitMs - waited.elapsed()) {
      QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, kLockRetryIntervalMs)));
      if (TryLock()) return StartServer();
    }
  }
  lock_fd_.reset();
  return false;
}

bool TKXInstance::TryLock() {
  for (;;) {
    if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool TKXInstance::StartServer() {
  // Only the lock holder gets here: a socket file left by a copy that died is stale.
  QLocalServer::removeServer(socket_path_);
  server_ = std::make_unique<QLocalServer>();
  if (!server_->listen(socket_path_)) {
    qWarning("single-instance socket %s: %s", qPrintable(socket_path_),
             qPrintable(server_->errorString()));
    Release();
    return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &TKXInstance::OnNewConnection);
  return true;
}

void TKXInstance::SignalRunningCopy() const {
  QElapsedTimer elapsed;
  elapsed.start();
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(socket_path_, QIODevice::WriteOnly);
    if (socket.waitForConnected(kNotifyConnectWindowMs)) {
      socket.write("!", 1);
      socket.waitForBytesWritten(kNotifyWriteTimeoutMs);
      socket.disconnectFromServer();
      return;
    }
    if (elapsed.elapsed() >= kNotifyConnectWindowMs) return;
    QThread::msleep(kNotifyConnectRetryMs);
  }
}

void TKXInstance::OnNewConnection() {
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    // One byte is the whole message: whatever else a client sends is never read.
    const auto answer = [this, connection] {
      if (connection->property(kAnsweredProperty).toBool()) return;
      char byte;
      if (connection->read(&byte, 1) != 1) return;
      connection->setProperty(kAnsweredProperty, true);
      connection->abort();
      connection->deleteLater();
      // Queued: a handler may destroy this guard, and with it the connection whose signal
      // is being delivered.
      QMetaObject::invokeMethod(this, &TKXInstance::OnNotify, Qt::QueuedConnection);
    };
    connect(connection, &QLocalSocket::readyRead, this, answer);
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    QTimer::singleShot(kIdleConnectionMs, connection, [connection] {
      connection->abort();
      connection->deleteLater();
    });
    if (connection->bytesAvailable() > 0) answer();
  }
}

void TKXInstance::Release() {
  // Stop listening (which removes the socket file) while the lock is still held: a copy that
  // takes the lock next listens on the same path, and must not lose its socket to us.
  if (server_) {
    server_->close();
    server_.reset();
  }
  lock_fd_.reset();
}

}  // namespace brisvane
