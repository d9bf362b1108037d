// The system clock's sleeps: never shorter than asked, also when signals keep waking the
// sleeping thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/clock.h"

namespace tarnwick {
namespace {

using namespace std::chrono;

std::atomic<int> wakeups{0};
void countWakeup(int) { wakeups.fetch_add(1); }

// A handler without SA_RESTART, so that each signal interrupts the sleep it lands in.
class WakeupHandler {
 public:
  WakeupHandler() {
    struct sigaction sa {};
    sa.sa_handler = countWakeup;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old_);
  }
  ~WakeupHandler() { ::sigaction(SIGUSR1, &old_, nullptr); }
  WakeupHandler(const WakeupHandler&) = delete;
  WakeupHandler& operator=(const WakeupHandler&) = delete;

 private:
  struct sigaction old_ {};
};

TEST(SystemClockTest, ASleepLastsAtLeastAsLongAsAsked) {
  for (const milliseconds asked : {1ms, 10ms, 25ms, 1010ms}) {
    SCOPED_TRACE(asked.count());
    const auto start = steady_clock::now();
    Sleep(static_cast<std::uint32_t>(asked.count()));
    EXPECT_GE(steady_clock::now() - start, asked);
  }
}

// Signals that wake the thread part way (as a close on SIGTERM does during a push) do
// not cut the sleep short.
TEST(SystemClockTest, SignalsDoNotShortenASleep) {
  WakeupHandler handler;
  wakeups = 0;
  const pthread_t sleeper = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread waker([&] {
    while (!done) {
      std::this_thread::sleep_for(2ms);
      ::pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto start = steady_clock::now();
  Sleep(50);
  const auto slept = steady_clock::now() - start;
  done = true;
  waker.join();
  EXPECT_GE(slept, 50ms);
  EXPECT_GT(wakeups.load(), 0) << "the signals reached the sleeping thread";
}

}  // namespace
}  // namespace tarnwick
