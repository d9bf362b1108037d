#pragma once
// A script's end of the control socket, in the test's own thread: the kernel takes the
// connection and the request at once, and the GUI thread is spun until the reply line
// has come, so the panel serves it exactly as it serves a separate process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <string>

namespace tarnwick::testing {

class ControlClient {
 public:
  // With wait false a full accept queue fails the connect (EAGAIN) instead of blocking
  // this thread, the panel's own.
  explicit ControlClient(const std::string& path, bool wait = true) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    error_ = connected_ ? 0 : errno;
    if (!wait) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~ControlClient() { ::close(fd_); }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool connected() const { return connected_; }
  int error() const { return error_; }  // of the connect
  int fd() const { return fd_; }

  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next line, without its newline, while the GUI thread runs; "EOF" when the panel
  // closed the connection, "TIMEOUT" after timeoutMs.
  std::string ReadLine(int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (eof_) return "EOF";
      if (t.elapsed() > timeoutMs) return "TIMEOUT";
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 1) > 0) {
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
          eof_ = true;
        else
          buffer_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }

  std::string Exchange(const std::string& line, int timeoutMs = 10000) {
    EXPECT_TRUE(Send(line + "\n"));
    return ReadLine(timeoutMs);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int error_ = 0;
  bool eof_ = false;
  std::string buffer_;
};

}  // namespace tarnwick::testing
