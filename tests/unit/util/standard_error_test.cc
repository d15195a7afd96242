#include "util/standard_error.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/capture_stderr.h"

namespace util {
namespace {

TEST(WriteToStandardErrorTest, WritesTheWholeText) {
  const std::string text = "first line\nsecond line without end";
  EXPECT_EQ(testing_support::CaptureStderr([&] { WriteToStandardError(text); }),
            text);
}

// A full pipe makes write(2) block; a signal arriving then ends the call
// early, with a short count or with EINTR. Every byte must still arrive.
TEST(WriteToStandardErrorTest, FinishesAfterShortWritesAndInterruptions) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
  struct sigaction saved_action {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &saved_action), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);

  // The reader blocks the signal (a thread starts with its creator's mask),
  // so that it interrupts the writer.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    // Slow at first, so that the writer fills the pipe and waits in write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
    }
  });
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);

  itimerval every_millisecond{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_millisecond, nullptr);
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) {
    text += std::to_string(i) + "\n";
  }
  WriteToStandardError(text);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);

  dup2(saved_stderr, STDERR_FILENO);  // closes the pipe's last write end
  close(saved_stderr);
  reader.join();
  close(fds[0]);
  sigaction(SIGALRM, &saved_action, nullptr);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text);
}

}  // namespace
}  // namespace util
