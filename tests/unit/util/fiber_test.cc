#include "util/fiber.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/io_threads.h"
#include "testing/sanitizers.h"
#include "util/worker_pool.h"

namespace util::fiber {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;

using testing_support::Await;
using testing_support::kPatience;

// Two I/O threads (see testing/io_threads.h).
class FiberTest : public ::testing::Test,
                  protected testing_support::IoThreads {};

thread_local int t_marker = 0;

// Where a waiter ran before and after its wait.
struct Sides {
  std::thread::id before, after;
  const int* marker_before = nullptr;
  const int* marker_after = nullptr;
};

TEST_F(FiberTest, EventWakesItsWaiterWhicheverComesFirst) {
  struct Case {
    const char* name;
    bool on_fiber;
    bool notify_first;
  };
  for (const Case& c : {Case{"fiber, wait then notify", true, false},
                        Case{"fiber, notify then wait", true, true},
                        Case{"thread, wait then notify", false, false},
                        Case{"thread, notify then wait", false, true}}) {
    SCOPED_TRACE(c.name);
    // Heap-held and freed as soon as the wait returns, as Pool::Acquire
    // frees its own: Notify must not touch it after waking the waiter.
    auto event = std::make_unique<Event>();
    if (c.notify_first) event->Notify();
    Sides sides;
    auto wait = [&] {
      sides.before = std::this_thread::get_id();
      sides.marker_before = &t_marker;
      event->Wait();
      event.reset();
      sides.after = std::this_thread::get_id();
      sides.marker_after = &t_marker;
    };
    std::future<void> ended;
    if (c.on_fiber) {
      ended = StartOn(0, wait);
      Drain(0);
    } else {
      ended = std::async(std::launch::async, wait);
    }
    if (!c.notify_first) {
      // Another fiber of the same thread runs while this one is parked.
      if (c.on_fiber) Await(StartOn(0, [] {}));
      std::this_thread::sleep_for(milliseconds(20));
      event->Notify();  // from the test's thread
    }
    Await(std::move(ended));
    EXPECT_EQ(sides.before, sides.after);
    EXPECT_EQ(sides.marker_before, sides.marker_after);
    if (c.on_fiber) {
      EXPECT_EQ(sides.after, ThreadOf(0));
    }
  }
}

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void Write(int side) { ASSERT_EQ(::write(fd[side], "x", 1), 1); }
  void CloseSide(int side) {
    ::close(fd[side]);
    fd[side] = -1;
  }
};

TEST_F(FiberTest, WaitForSocketReportsReadinessTimeOutAndClosedPeer) {
  enum class Before { kNothing, kPeerWrites, kPeerCloses, kPeerWritesLater };
  struct Case {
    const char* name;
    Before before;
    int events;
    int timeout_ms;
    int expected;
  };
  const Case cases[] = {
      {"data waiting", Before::kPeerWrites, kReadable, 5000, kReadable},
      {"room to write", Before::kNothing, kWritable, 5000, kWritable},
      {"nothing to read", Before::kNothing, kReadable, 50, 0},
      {"nothing, no time", Before::kNothing, kReadable, 0, 0},
      {"peer closed, reading", Before::kPeerCloses, kReadable, 5000, kReadable},
      {"peer closed, writing", Before::kPeerCloses, kWritable, 5000, kWritable},
      {"data arrives while waiting", Before::kPeerWritesLater, kReadable, -1,
       kReadable},
  };
  for (bool on_fiber : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (on_fiber ? " (fiber)" : " (thread)"));
      SocketPair pair;
      if (c.before == Before::kPeerWrites) pair.Write(1);
      if (c.before == Before::kPeerCloses) pair.CloseSide(1);
      int ready = -1;
      auto wait = [&] {
        ready = WaitForSocket(pair.fd[0], c.events, c.timeout_ms);
      };
      std::future<void> ended =
          on_fiber ? StartOn(0, wait) : std::async(std::launch::async, wait);
      if (c.before == Before::kPeerWritesLater) {
        std::this_thread::sleep_for(milliseconds(20));
        pair.Write(1);
      }
      Await(std::move(ended));
      EXPECT_EQ(ready, c.expected);
    }
  }
}

TEST_F(FiberTest, SocketWaiterFollowsTheFibersOfEitherThread) {
  SocketPair pair;
  SocketWaiter waiter(pair.fd[0]);
  const std::thread::id threads[] = {ThreadOf(0), ThreadOf(1)};
  // Back and forth, and twice in a row on one thread (the registration
  // kept).
  int previous = -1;
  for (int i : {0, 1, 1, 0, 1}) {
    SCOPED_TRACE(i);
    int timed_out = -1, ready = -1;
    bool bound_before = false, bound_after = false;
    std::thread::id woken_on;
    std::promise<void> timed;
    std::future<void> ended = StartOn(i, [&] {
      bound_before = waiter.BoundHere();
      timed_out = waiter.Wait(kReadable, 10);
      timed.set_value();
      ready = waiter.Wait(kReadable, -1);
      woken_on = std::this_thread::get_id();
      bound_after = waiter.BoundHere();
      char byte;
      EXPECT_EQ(::read(pair.fd[0], &byte, 1), 1);
    });
    Await(timed.get_future());
    Drain(i);  // parked in the second wait
    pair.Write(1);
    Await(std::move(ended));
    EXPECT_EQ(bound_before, i == previous);
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(ready, kReadable);
    EXPECT_EQ(woken_on, threads[i]);
    EXPECT_TRUE(bound_after);
    previous = i;
    EXPECT_FALSE(waiter.BoundHere());  // the test's thread has no reactor
  }
  // Off a fiber it polls, wherever it is registered.
  pair.Write(1);
  EXPECT_EQ(waiter.Wait(kReadable, 5000), kReadable);
}

// A waiter stays registered and asks the socket only when it became ready
// since the last wait: readiness that came while nobody waited must still
// be seen, and a drained socket must not be reported ready.
TEST_F(FiberTest, SocketWaiterSeesWhatCameBetweenWaitsAndNothingElse) {
  SocketPair pair, idle;
  std::vector<int> seen;
  Await(StartOn(0, [&] {
    SocketWaiter waiter(pair.fd[0]);
    char byte;
    auto drain = [&] { EXPECT_EQ(::read(pair.fd[0], &byte, 1), 1); };
    seen.push_back(waiter.Wait(kReadable, 30));  // nothing yet
    pair.Write(1);
    seen.push_back(waiter.Wait(kReadable, 5000));  // came before the wait
    drain();
    seen.push_back(waiter.Wait(kReadable, 30));  // drained: nothing
    pair.Write(1);
    // The reactor sees the byte come while nobody waits here.
    seen.push_back(WaitForSocket(idle.fd[0], kReadable, 30));
    seen.push_back(waiter.Wait(kReadable, 5000));
    drain();
    seen.push_back(waiter.Wait(kReadable, 30));
    seen.push_back(waiter.Wait(kWritable, 5000));
  }));
  EXPECT_EQ(seen,
            (std::vector<int>{0, kReadable, 0, 0, kReadable, 0, kWritable}));
}

TEST_F(FiberTest, SocketWaiterLeavesTheDescriptorOpen) {
  SocketPair pair;
  Await(StartOn(0, [&] {
    SocketWaiter waiter(pair.fd[0]);
    EXPECT_EQ(waiter.Wait(kWritable, 5000), kWritable);
  }));
  EXPECT_NE(::fcntl(pair.fd[0], F_GETFD), -1);
  pair.Write(0);
  char byte;
  EXPECT_EQ(::read(pair.fd[1], &byte, 1), 1);
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A connection can outlive the I/O thread and io_context it last waited
// on: letting go of it must then close its own descriptor, without reaching
// the reactor that is gone (the sanitizers see any reach) and without
// closing the caller's.
TEST(SocketWaiterTest, OutlivingItsReactorClosesItsOwnDescriptorOnly) {
  SocketPair pair;
  auto waiter = std::make_unique<SocketWaiter>(pair.fd[0]);
  {
    WorkerPool blocking(1);
    auto context = std::make_unique<asio::io_context>(1);
    std::promise<int> ready;
    std::future<int> readiness = ready.get_future();
    std::thread thread([&] {
      ThreadContext fibers(*context);
      asio::post(*context, [&] {
        Start(blocking,
              [&] { ready.set_value(waiter->Wait(kWritable, 5000)); });
      });
      context->run();  // returns once the fiber has ended
    });
    EXPECT_EQ(Await(std::move(readiness)), kWritable);
    thread.join();
    context.reset();
  }
  const int before = OpenDescriptors();
  waiter.reset();
  EXPECT_EQ(OpenDescriptors(), before - 1);
  pair.Write(0);
  char byte;
  EXPECT_EQ(::read(pair.fd[1], &byte, 1), 1);
}

// The client library closes a socket that failed, and the number may go to
// a new socket watched by the same reactor before the waiter is gone:
// letting go of the old registration must leave the new one alone.
TEST_F(FiberTest, SocketWaiterLeavesAReusedDescriptorNumberAlone) {
  SocketPair old_pair, new_pair;
  auto old_waiter = std::make_unique<SocketWaiter>(old_pair.fd[0]);
  Await(StartOn(
      0, [&] { EXPECT_EQ(old_waiter->Wait(kWritable, 5000), kWritable); }));
  const int number = old_pair.fd[0];
  ASSERT_EQ(::dup2(new_pair.fd[0], number), number);  // closes the old one
  old_pair.fd[0] = -1;
  new_pair.CloseSide(0);
  new_pair.fd[0] = number;
  int ready = -1;
  std::future<void> ended = StartOn(0, [&] {
    SocketWaiter waiter(number);
    ready = waiter.Wait(kReadable, 3000);
  });
  Drain(0);
  old_waiter.reset();
  new_pair.Write(1);
  Await(std::move(ended));
  EXPECT_EQ(ready, kReadable);
}

TEST_F(FiberTest, ThousandParkedFibersOfOneThreadAllFinish) {
  constexpr int kFibers = 1000;
  std::vector<std::unique_ptr<Event>> events;
  for (int i = 0; i < kFibers; ++i) events.push_back(std::make_unique<Event>());
  std::atomic<int> finished{0};
  std::atomic<int> elsewhere{0};
  const std::thread::id io = ThreadOf(0);
  std::vector<std::future<void>> ended;
  for (int i = 0; i < kFibers; ++i) {
    ended.push_back(StartOn(0, [&, i] {
      events[i]->Wait();
      if (std::this_thread::get_id() != io) ++elsewhere;
      ++finished;
    }));
  }
  Drain(0);
  EXPECT_EQ(finished.load(), 0);
  for (int i = kFibers - 1; i >= 0; --i) events[i]->Notify();
  for (std::future<void>& f : ended) Await(std::move(f));
  EXPECT_EQ(finished.load(), kFibers);
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST_F(FiberTest, RunBlockingRunsOnThePoolAndHandsBackItsException) {
  std::thread::id io = ThreadOf(0), worked_on;
  bool in_fiber_there = true, io_thread_was_free = false;
  std::string fault;
  Await(StartOn(0, [&] {
    RunBlocking([&] {
      worked_on = std::this_thread::get_id();
      in_fiber_there = InFiber();
      // The fiber's thread goes on with other work meanwhile.
      std::promise<void> ran;
      std::future<void> future = ran.get_future();
      asio::post(context(0), [&ran] { ran.set_value(); });
      io_thread_was_free =
          future.wait_for(kPatience) == std::future_status::ready;
    });
    try {
      RunBlocking([] { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      fault = e.what();
    }
  }));
  EXPECT_NE(worked_on, io);
  EXPECT_FALSE(in_fiber_there);
  EXPECT_TRUE(io_thread_was_free);
  EXPECT_EQ(fault, "disk full");

  // Off a fiber the work runs at once, here, and so does its exception.
  std::thread::id here;
  RunBlocking([&] { here = std::this_thread::get_id(); });
  EXPECT_EQ(here, std::this_thread::get_id());
  EXPECT_THROW(RunBlocking([] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST_F(FiberTest, RunBlockingOnUsesTheGivenPoolInsteadOfTheFibers) {
  WorkerPool photos(1);
  const size_t fibers_before = blocking().submitted();
  int answer = 0;
  Await(StartOn(0, [&] { answer = RunBlockingOn(photos, [] { return 42; }); }));
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(photos.submitted(), 1u);
  EXPECT_EQ(blocking().submitted(), fibers_before);

  // Off a fiber: here, without the pool.
  std::thread::id here;
  RunBlockingOn(photos, [&] { here = std::this_thread::get_id(); });
  EXPECT_EQ(here, std::this_thread::get_id());
  EXPECT_EQ(photos.submitted(), 1u);
}

TEST_F(FiberTest, StartRunsTheBodyInlineWhereNoFiberCanStart) {
  // No ThreadContext on the test's thread.
  EXPECT_FALSE(CanStart());
  bool ran = false, in_fiber = true;
  Start(blocking(), [&] {
    ran = true;
    in_fiber = InFiber();
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(in_fiber);

  // Already on a fiber: the inner body runs at once on the same fiber.
  std::vector<std::string> order;
  bool could_start_inside = true;
  Await(StartOn(0, [&] {
    could_start_inside = CanStart();
    order.push_back("outer");
    Start(blocking(), [&] {
      order.push_back(InFiber() ? "inner on a fiber" : "inner off a fiber");
    });
    order.push_back("outer again");
  }));
  EXPECT_FALSE(could_start_inside);
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner on a fiber",
                                             "outer again"}));
}

// The address space the process has mapped, in bytes.
size_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) return kib * 1024;
  }
  return 0;
}

// Out of memory, a fiber's stack cannot be had; the body must still run,
// or the request it would answer would wait for ever.
TEST(FiberStackTest, WithoutMemoryForAStackTheBodyRunsOnThePool) {
  if (testing_support::kAddressSanitizer) {
    GTEST_SKIP() << "needs a build without the address sanitizer";
  }
  WorkerPool blocking(1);
  const std::thread::id worker = Await(std::async(std::launch::async, [&] {
    std::promise<std::thread::id> ran;
    std::future<std::thread::id> future = ran.get_future();
    blocking.Submit([&] { ran.set_value(std::this_thread::get_id()); });
    return future.get();
  }));
  std::promise<std::pair<std::thread::id, bool>> ran;
  std::future<std::pair<std::thread::id, bool>> future = ran.get_future();
  // A fresh I/O thread has no stack cached: the first fiber maps one.
  std::thread io([&] {
    asio::io_context context(1);
    ThreadContext fibers(context);
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    tight.rlim_cur = MappedBytes() + (256 << 10);
    setrlimit(RLIMIT_AS, &tight);
    Start(blocking, [&] {
      ran.set_value({std::this_thread::get_id(), InFiber()});
    });
    setrlimit(RLIMIT_AS, &saved);
    context.run();
  });
  const auto [thread, in_fiber] = Await(std::move(future));
  io.join();
  EXPECT_EQ(thread, worker);
  EXPECT_FALSE(in_fiber);
}

// Exceptions being handled or unwinding are the fiber's own: without that,
// the first fiber to leave its catch block would free the other's exception
// and a fiber unwinding while parked would count in everybody's
// uncaught_exceptions().
TEST_F(FiberTest, AFiberMayWaitWhileHandlingOrUnwindingAnException) {
  Event first, second, unwinding;
  std::string seen[2];
  int uncaught_elsewhere = -1;
  auto handle = [&seen](int i, Event& event) {
    try {
      throw std::runtime_error(i == 0 ? "first" : "second");
    } catch (const std::exception&) {
      event.Wait();
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        seen[i] = e.what();
      }
    }
  };
  struct WaitsWhenDestroyed {
    Event& event;
    ~WaitsWhenDestroyed() { event.Wait(); }
  };
  std::future<void> ended[] = {
      StartOn(0, [&] { handle(0, first); }),
      StartOn(0, [&] { handle(1, second); }),
      StartOn(0,
              [&] {
                try {
                  WaitsWhenDestroyed waits{unwinding};
                  throw std::runtime_error("unwinding");
                } catch (const std::exception&) {
                }
              }),
      StartOn(0, [&] { uncaught_elsewhere = std::uncaught_exceptions(); }),
  };
  Drain(0);
  first.Notify();  // the first to enter its handler leaves first
  Drain(0);
  second.Notify();
  unwinding.Notify();
  for (std::future<void>& f : ended) Await(std::move(f));
  EXPECT_EQ(seen[0], "first");
  EXPECT_EQ(seen[1], "second");
  EXPECT_EQ(uncaught_elsewhere, 0);
}

// A fiber waiting for its group must not hold its thread: what the group's
// tasks wait for may need that thread (a connection held by another fiber
// there, for instance).
TEST_F(FiberTest, TaskGroupWaitParksTheFiber) {
  bool thread_was_free = false;
  Await(StartOn(0, [&] {
    Event started;
    TaskGroup group(&blocking());
    group.Run([&] {
      started.Notify();
      std::promise<void> ran;
      std::future<void> future = ran.get_future();
      asio::post(context(0), [&ran] { ran.set_value(); });
      thread_was_free =
          future.wait_for(seconds(5)) == std::future_status::ready;
    });
    started.Wait();  // a worker has the task: Wait cannot take it back
    group.Wait();
  }));
  EXPECT_TRUE(thread_was_free);
}

// An inner ThreadContext hands the thread back whole: sockets waited on by
// fibers of the outer context are still released from its reactor.
TEST(FiberNestingTest, InnerThreadContextRestoresTheOuterOne) {
  asio::io_context outer_context(1), inner_context(1);
  WorkerPool blocking(1);
  SocketPair pair;
  int ready = -1;
  {
    ThreadContext outer(outer_context);
    { ThreadContext inner(inner_context); }
    asio::post(outer_context, [&] {
      Start(blocking, [&] {
        SocketWaiter waiter(pair.fd[0]);
        ready = waiter.Wait(kWritable, 5000);
      });
    });
    outer_context.run();
  }
  EXPECT_EQ(ready, kWritable);
}

}  // namespace
}  // namespace util::fiber
