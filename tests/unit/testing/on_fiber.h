// Test helpers: run a body on a fiber of its own, whose stack is the size
// every fiber of the server gets, or on a thread with a smaller stack still,
// so that a walk too deep for the server's smallest stack crashes the test
// instead of passing on the main thread's much larger one.
#ifndef ABSENSI_TESTS_UNIT_TESTING_ON_FIBER_H_
#define ABSENSI_TESTS_UNIT_TESTING_ON_FIBER_H_

#include <boost/asio/io_context.hpp>

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <utility>

#include "util/fiber.h"
#include "util/worker_pool.h"

namespace testing_support {

// Returns once `body` has ended; it must not wait.
inline void RunOnFiber(std::function<void()> body) {
  boost::asio::io_context context(1);
  util::WorkerPool blocking(1);
  bool ended = false;
  {
    util::fiber::ThreadContext thread(context);
    util::fiber::Start(blocking, [&] {
      body();
      ended = true;
    });
  }
  context.run();
  if (!ended) std::abort();  // it waited: nothing here would resume it
}

inline constexpr size_t kQuarterOfAFibersStack = 256 << 10;

// Runs `body` on a thread whose stack is `bytes` (a quarter of a fiber's,
// say), for walks meant to use no stack in proportion to their input:
// recursion that would still fit a fiber for inputs of test size overflows
// it.
inline void RunOnSmallStack(size_t bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, run, &body) != 0) std::abort();
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
}

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_ON_FIBER_H_
