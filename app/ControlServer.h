#pragma once
// The panel's control socket: a Unix-domain stream socket served from the GUI thread's
// event loop, one JSON request line at a time, on the system's sockets: Qt's network
// module would load eight more libraries (Kerberos, the proxy library) at every start.
// Only the panel's own user is served; no client can hold the window up: a line must
// come whole within kHalfLineTimeout (or the server's own), and a client that leaves
// more than kMaxUnsentBytes unread is dropped.
#include <sys/types.h>

#include <QObject>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/Protocol.h"

class QSocketNotifier;
class QTimer;

namespace tarnwick::app {

inline constexpr std::size_t kMaxControlClients = 8;
inline constexpr std::size_t kMaxUnsentBytes = std::size_t{1} << 20;
inline constexpr std::chrono::milliseconds kHalfLineTimeout{10000};

class ControlServer : public QObject {
  Q_OBJECT

 public:
  // Answers one request with one reply line; sets watch to put the client on the
  // stream of changes.
  using Handler = std::function<std::string(const remote::Request& request, bool& watch)>;

  // halfLineTimeout: how long a begun line may take to come whole, and how long a
  // client being closed may take to read why.
  explicit ControlServer(Handler handler, QObject* parent = nullptr,
                         std::chrono::milliseconds halfLineTimeout = kHalfLineTimeout);
  ~ControlServer() override;  // removes the socket file

  // Listens at path, mode 0600, replacing a socket left there by a panel that died
  // (the caller holds the lock that makes any socket there stale). Returns the reason
  // when it cannot.
  std::string listen(const std::string& path);
  const std::string& path() const { return path_; }

  // A line to every watching client.
  void broadcast(const std::string& line);

  std::size_t clients() const { return clients_.size(); }

 private:
  struct Client;
  class Connection;
  class Walk;
  void acceptAll();
  void readFrom(Client* c);
  void serveAll();
  void send(Client* c, const std::string& line);
  void drop(Client* c);
  void closeAfter(Client* c, const std::string& line);
  void prune();

  Handler handler_;
  std::chrono::milliseconds halfLineTimeout_;
  int listenFd_ = -1;
  QSocketNotifier* listening_ = nullptr;
  bool acceptFailed_ = false;  // said once on stderr
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  bool serving_ = false;  // a request is being answered; others wait their turn
  int depth_ = 0;         // loops over clients_ in progress
  bool roundPending_ = false;
};

}  // namespace tarnwick::app
