#include "app/ControlServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "app/StartDirectory.h"
#include "platform/files/files.h"

namespace tarnwick::app {

// One accepted connection, non-blocking: what the peer sent is read when the loop finds
// it readable, what is written goes at once as far as the peer takes it and the rest when
// the loop finds it writable. A read of nothing, or a failed write, is the peer gone.
class ControlServer::Connection : public QObject {
 public:
  explicit Connection(int fd)
      : fd_(fd), reading_(fd, QSocketNotifier::Read), writing_(fd, QSocketNotifier::Write) {
    writing_.setEnabled(false);
    QObject::connect(&reading_, &QSocketNotifier::activated, this, [this] { readable(); });
    QObject::connect(&writing_, &QSocketNotifier::activated, this, [this] { writeOut(); });
  }
  ~Connection() override { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::function<void()> onReadyRead;     // bytes are waiting
  std::function<void()> onDisconnected;  // the connection is closed, once
  std::function<void()> onWritten;       // some output went

  int descriptor() const { return fd_.get(); }
  std::size_t bytesAvailable() const { return in_.size(); }
  std::size_t bytesToWrite() const { return out_.size(); }

  std::string readAll() { return std::exchange(in_, std::string()); }
  void write(const std::string& bytes) {
    if (!fd_.valid()) return;
    out_ += bytes;
    writeOut();
  }
  // Closes once all that was written has gone.
  void disconnectFromServer() {
    closeWhenWritten_ = true;
    if (out_.empty()) abort();
  }
  void abort() {
    if (!fd_.valid()) return;
    close();
    if (onDisconnected) onDisconnected();
  }

 private:
  void close() {
    reading_.setEnabled(false);
    writing_.setEnabled(false);
    fd_.reset();
    out_.clear();
  }
  // At most kReadSlice a turn, so that a client that keeps sending cannot hold the loop.
  static constexpr std::size_t kReadSlice = 64 * 1024;
  void readable() {
    char chunk[4096];
    for (std::size_t got = 0;;) {
      if (got >= kReadSlice) {
        if (onReadyRead) onReadyRead();
        return;
      }
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n > 0) {
        in_.append(chunk, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const bool gone = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      if (!in_.empty() && onReadyRead) onReadyRead();
      if (gone) abort();
      return;
    }
  }
  void writeOut() {
    std::size_t sent = 0;
    while (fd_.valid() && sent < out_.size()) {
      const ssize_t n = ::send(fd_.get(), out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      abort();  // the peer is gone
      return;
    }
    if (!fd_.valid()) return;
    out_.erase(0, sent);
    writing_.setEnabled(!out_.empty());
    if (sent > 0 && onWritten) onWritten();
    if (fd_.valid() && closeWhenWritten_ && out_.empty()) abort();
  }

  UniqueFd fd_;
  QSocketNotifier reading_;
  QSocketNotifier writing_;
  std::string in_;
  std::string out_;
  bool closeWhenWritten_ = false;
};

struct ControlServer::Client {
  Connection* socket = nullptr;
  QTimer* halfLine = nullptr;
  std::string buffer;
  bool watching = false;
  bool closing = false;  // told why and on its way out: nothing more is read
  pid_t pid = 0;         // the peer's process, for the change record
};

namespace {

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The uid and pid of the process at the other end of a connected socket.
bool PeerUid(int fd, uid_t& uid, pid_t& pid) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
    return false;
  uid = cred.uid;
  pid = cred.pid;
  return true;
}

// "10 s", or "250 ms" for a time of no whole seconds.
std::string DurationText(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                               : std::to_string(d.count()) + " ms";
}

}  // namespace

// Clients dropped while it is held leave the list when the last one ends.
class ControlServer::Walk {
 public:
  explicit Walk(ControlServer& s) : s_(s) { ++s_.depth_; }
  ~Walk() {
    if (--s_.depth_ == 0) s_.prune();
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  ControlServer& s_;
};

ControlServer::ControlServer(Handler handler, QObject* parent,
                             std::chrono::milliseconds halfLineTimeout)
    : QObject(parent), handler_(std::move(handler)), halfLineTimeout_(halfLineTimeout) {}

ControlServer::~ControlServer() {
  for (auto& c : clients_) {
    if (!c->socket) continue;
    c->socket->onDisconnected = nullptr;
    delete c->socket;
  }
  clients_.clear();
  delete listening_;
  if (listenFd_ >= 0) ::close(listenFd_);
  // Only the socket this panel made: another one may have taken the name meanwhile.
  struct stat st;
  if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ &&
      st.st_ino == inode_)
    ::unlink(path_.c_str());
}

std::string ControlServer::listen(const std::string& path) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return "the socket path " + path + " is longer than " +
           std::to_string(sizeof address.sun_path - 1) + " bytes";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  struct stat old;
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) return path + " exists and is not a socket";
    if (::unlink(path.c_str()) != 0) return Reason(("cannot replace " + path).c_str(), errno);
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Reason("cannot make a socket", errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return Reason(("cannot bind " + path).c_str(), errno);
  // In a directory only we may enter, so it is never reachable before this.
  struct stat made;
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return Reason(("cannot restrict " + path).c_str(), error);
  }
  // The longest queue the system has: scripts that connect while the window is busy (a
  // push runs on this thread) wait there, instead of being turned away or held in connect.
  if (::listen(fd.get(), files::largestListenBacklog()) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return Reason(("cannot listen on " + path).c_str(), error);
  }
  listenFd_ = fd.release();
  listening_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
  path_ = path;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  connect(listening_, &QSocketNotifier::activated, this, &ControlServer::acceptAll);
  return {};
}

// Every connection that waits, in one round. A failure to take one (no descriptor left)
// is said once and retried a second later, and never closes the socket for good.
void ControlServer::acceptAll() {
  const Walk walk(*this);
  for (;;) {
    const int accepted = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (!acceptFailed_) {
        std::fprintf(stderr, "Tarnwick: the control socket %s takes no connection: %s\n",
                     path_.c_str(), std::strerror(errno));
        acceptFailed_ = true;
      }
      listening_->setEnabled(false);
      QTimer::singleShot(1000, this, [this] { listening_->setEnabled(true); });
      return;
    }
    auto* socket = new Connection(accepted);
    auto c = std::make_unique<Client>();
    c->socket = socket;
    c->halfLine = new QTimer(socket);
    c->halfLine->setSingleShot(true);
    // Clients are promised the whole bound; a coarse timer may end it up to 5 % early.
    c->halfLine->setTimerType(Qt::PreciseTimer);
    c->halfLine->setInterval(halfLineTimeout_);
    Client* raw = c.get();
    clients_.push_back(std::move(c));
    socket->onDisconnected = [this, raw] { drop(raw); };
    socket->onReadyRead = [this, raw] { readFrom(raw); };
    socket->onWritten = [raw] {
      // Told why it goes, and all of it written: now it goes.
      if (raw->closing && raw->socket && raw->socket->bytesToWrite() == 0)
        raw->socket->disconnectFromServer();
    };
    connect(raw->halfLine, &QTimer::timeout, this, [this, raw] {
      closeAfter(raw, remote::ErrorReply({}, "a request line was not finished within " +
                                                 DurationText(halfLineTimeout_) +
                                                 "; the connection is closed"));
    });

    uid_t uid = 0;
    if (!PeerUid(socket->descriptor(), uid, raw->pid) || uid != ::getuid()) {
      closeAfter(raw, remote::ErrorReply({}, "refused: this panel serves only its own user (uid " +
                                                 std::to_string(::getuid()) + ")"));
      continue;
    }
    const auto served = std::count_if(clients_.begin(), clients_.end(),
                                      [](const auto& p) { return p->socket && !p->closing; });
    if (static_cast<std::size_t>(served) > kMaxControlClients) {
      closeAfter(
          raw, remote::ErrorReply({}, "refused: the panel serves at most " +
                                          std::to_string(kMaxControlClients) + " clients at once"));
      continue;
    }
    if (socket->bytesAvailable() > 0) readFrom(raw);
  }
}

void ControlServer::readFrom(Client* c) {
  if (c->closing) {
    c->socket->readAll();
    return;
  }
  c->buffer += c->socket->readAll();
  serveAll();
}

// Answers one complete line of each client. A request that runs the event loop (none
// should) cannot start a second one inside it.
void ControlServer::serveAll() {
  if (serving_) return;
  const Walk walk(*this);
  serving_ = true;
  bool more = false;
  {
    for (std::size_t k = 0; k < clients_.size(); ++k) {
      Client* c = clients_[k].get();
      if (c->closing || !c->socket) continue;
      const std::size_t end = c->buffer.find('\n');
      if (end == std::string::npos) {
        if (c->buffer.size() > remote::kMaxLineBytes) {
          closeAfter(c, remote::ErrorReply({}, "a request line holds at most " +
                                                   std::to_string(remote::kMaxLineBytes) +
                                                   " bytes; the connection is closed"));
        } else if (c->buffer.empty()) {
          c->halfLine->stop();
        } else if (!c->halfLine->isActive()) {
          c->halfLine->start();
        }
        continue;
      }
      std::string line = c->buffer.substr(0, end);
      c->buffer.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      c->halfLine->stop();
      more = true;
      if (line.empty()) continue;
      std::string reply;
      auto parsed = remote::ParseRequest(line);
      if (auto* refusal = std::get_if<remote::Refusal>(&parsed)) {
        reply = remote::ErrorReply(refusal->id, refusal->error);
      } else {
        bool watch = false;
        std::get<remote::Request>(parsed).peerPid = c->pid;
        try {
          reply = handler_(std::get<remote::Request>(parsed), watch);
        } catch (const std::exception& e) {
          reply = remote::ErrorReply(std::get<remote::Request>(parsed).id, e.what());
        }
        if (watch) c->watching = true;
      }
      send(c, reply);
    }
  }
  serving_ = false;
  // The next round after the event loop's turn, so that every other client's bytes are
  // read first: a client with many lines waiting takes one per round.
  if (more && !roundPending_) {
    roundPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          roundPending_ = false;
          serveAll();
        },
        Qt::QueuedConnection);
  }
}

// Dropped clients leave the list only where no loop runs over it.
void ControlServer::prune() {
  if (depth_ > 0) return;
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [](const auto& p) { return p->socket == nullptr; }),
                 clients_.end());
}

void ControlServer::send(Client* c, const std::string& line) {
  if (c->closing || !c->socket) return;
  const Walk walk(*this);
  c->socket->write(line);
  if (c->socket && c->socket->bytesToWrite() > kMaxUnsentBytes) drop(c);
}

void ControlServer::broadcast(const std::string& line) {
  const Walk walk(*this);
  for (std::size_t k = 0; k < clients_.size(); ++k)
    if (clients_[k]->watching && clients_[k]->socket) send(clients_[k].get(), line);
}

// Tells the client why and closes once that is written; a client that does not read
// even that much is dropped by the unsent bound.
void ControlServer::closeAfter(Client* c, const std::string& line) {
  if (c->closing || !c->socket) return;
  const Walk walk(*this);
  Connection* socket = c->socket;
  c->closing = true;
  c->buffer.clear();
  c->halfLine->stop();
  // One that does not read even that much goes anyway.
  QTimer::singleShot(halfLineTimeout_, socket, [socket] { socket->abort(); });
  socket->write(line);  // may find the peer gone, and drop it
  if (c->socket && c->socket->bytesToWrite() == 0) c->socket->disconnectFromServer();
}

// The socket goes later, out of its own signal.
void ControlServer::drop(Client* c) {
  if (!c->socket) return;
  Connection* socket = c->socket;
  c->socket = nullptr;
  socket->onDisconnected = nullptr;
  socket->onReadyRead = nullptr;
  socket->onWritten = nullptr;
  socket->abort();
  socket->deleteLater();
  prune();
}

}  // namespace tarnwick::app
