// Test helper: I/O threads as the server runs them. Each runs an io_context
// of its own inside a `util::fiber::ThreadContext`, and fibers are started
// by handlers posted there.
//
// Thread safety: the member functions are called from the test's thread.
// The destructor expects every fiber started here to have ended.
#ifndef ABSENSI_TESTS_UNIT_TESTING_IO_THREADS_H_
#define ABSENSI_TESTS_UNIT_TESTING_IO_THREADS_H_

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "util/fiber.h"
#include "util/worker_pool.h"

namespace testing_support {

// A wait that should end at once is given this long before the test calls
// it a hang; loaded CI machines and the sanitizers are slow.
constexpr std::chrono::seconds kPatience{20};

template <typename T>
T Await(std::future<T> future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "timed out";
    std::abort();  // a parked fiber would otherwise outlive the test
  }
  return future.get();
}

class IoThreads {
 public:
  explicit IoThreads(int threads = 2) {
    for (int i = 0; i < threads; ++i) {
      contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
      guards_.emplace_back(contexts_.back()->get_executor());
    }
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] {
        util::fiber::ThreadContext fibers(*contexts_[i]);
        contexts_[i]->run();
      });
    }
  }

  ~IoThreads() {
    guards_.clear();  // every fiber has ended: the contexts run dry
    for (std::thread& thread : threads_) thread.join();
  }

  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  boost::asio::io_context& context(int i) { return *contexts_[i]; }

  // The pool that takes the fibers' `RunBlocking` work.
  util::WorkerPool& blocking() { return blocking_; }

  // Starts `body` on a fiber of I/O thread `i`; the future is ready once
  // it has ended.
  std::future<void> StartOn(int i, std::function<void()> body) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> future = ended->get_future();
    boost::asio::post(context(i), [this, body = std::move(body), ended] {
      util::fiber::Start(blocking_, [body, ended] {
        body();
        ended->set_value();
      });
    });
    return future;
  }

  // Returns once every handler posted to thread `i` so far has run: a fiber
  // started there before has reached its first wait.
  void Drain(int i) {
    std::promise<void> reached;
    std::future<void> future = reached.get_future();
    boost::asio::post(context(i), [&reached] { reached.set_value(); });
    Await(std::move(future));
  }

  std::thread::id ThreadOf(int i) {
    std::promise<std::thread::id> id;
    std::future<std::thread::id> future = id.get_future();
    boost::asio::post(context(i),
                      [&id] { id.set_value(std::this_thread::get_id()); });
    return Await(std::move(future));
  }

 private:
  util::WorkerPool blocking_{2};
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      guards_;
  std::vector<std::thread> threads_;
};

}  // namespace testing_support

#endif  // ABSENSI_TESTS_UNIT_TESTING_IO_THREADS_H_
