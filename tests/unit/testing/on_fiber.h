// Test helper: runs a body on a fiber of its own, whose stack is the size
// every fiber of the server gets, so that a walk too deep for the server's
// smallest stack crashes the test instead of passing on the main thread's
// much larger one.
#ifndef ABSENSI_TESTS_UNIT_TESTING_ON_FIBER_H_
#define ABSENSI_TESTS_UNIT_TESTING_ON_FIBER_H_

#include <boost/asio/io_context.hpp>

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

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_ON_FIBER_H_
