#include "util/fiber.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/version.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "util/standard_error.h"

#if defined(__SANITIZE_ADDRESS__)
#define ABSENSI_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ABSENSI_FIBER_ASAN 1
#endif
#endif
#ifdef ABSENSI_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace util::fiber {

namespace asio = boost::asio;
namespace context = boost::context;

// Deep selection sets recurse; the pages a fiber never touches cost nothing.
constexpr size_t kStackSize = 1 << 20;
// Stacks kept per thread for the next fibers: mapping a fresh one costs
// system calls and page faults on every request.
constexpr size_t kCachedStacks = 256;

// The thread's record of exceptions in flight and being handled, as the C++
// ABI lays it out. Each fiber keeps its own, so that one that waits inside a
// catch block finds its exception again, and another's is not freed.
struct ExceptionRecord {
  void* caught = nullptr;
  unsigned int uncaught = 0;
};

struct Fiber {
  asio::io_context* context = nullptr;
  WorkerPool* blocking = nullptr;
  std::function<void()> body;
  context::fiber self;    // the fiber, while it is parked
  context::fiber caller;  // the thread's side, while the fiber runs
  bool done = false;
  ExceptionRecord exceptions;  // the fiber's, while it is parked
#ifdef ABSENSI_FIBER_ASAN
  // The sanitizer is told about every switch of stacks.
  const void* stack_bottom = nullptr;
  size_t stack_size = 0;
  const void* thread_bottom = nullptr;
  size_t thread_size = 0;
  void* fake_stack = nullptr;
#endif
};

namespace {

thread_local asio::io_context* t_context = nullptr;
// Whether `t_context`'s thread still runs it: a registration with its
// reactor may only be undone while it does.
thread_local std::shared_ptr<std::atomic<bool>> t_context_alive;
thread_local Fiber* t_current = nullptr;

struct StackCache {
  std::vector<context::stack_context> stacks;
  ~StackCache() {
    context::protected_fixedsize_stack allocator(kStackSize);
    for (context::stack_context& stack : stacks) allocator.deallocate(stack);
  }
};
thread_local StackCache t_stacks;

// Stacks come from and go back to the thread's cache; a fiber allocates and
// frees its stack on its own thread.
class CachedStack {
 public:
  explicit CachedStack(Fiber* fiber) : fiber_(fiber) {}

  context::stack_context allocate() {
    context::stack_context stack;
    if (!t_stacks.stacks.empty()) {
      stack = t_stacks.stacks.back();
      t_stacks.stacks.pop_back();
    } else {
      stack = context::protected_fixedsize_stack(kStackSize).allocate();
    }
#ifdef ABSENSI_FIBER_ASAN
    fiber_->stack_bottom = static_cast<char*>(stack.sp) - stack.size;
    fiber_->stack_size = stack.size;
#endif
    return stack;
  }

  void deallocate(context::stack_context& stack) noexcept {
    if (t_stacks.stacks.size() < kCachedStacks) {
      t_stacks.stacks.push_back(stack);
    } else {
      context::protected_fixedsize_stack(kStackSize).deallocate(stack);
    }
  }

 private:
  [[maybe_unused]] Fiber* fiber_;
};

// Thread side: runs `fiber` until it parks or ends; frees it once ended.
void Resume(Fiber* fiber) {
  Fiber* outer = t_current;
  t_current = fiber;
  auto& exceptions =
      *reinterpret_cast<ExceptionRecord*>(abi::__cxa_get_globals());
  const ExceptionRecord thread_exceptions = exceptions;
  exceptions = fiber->exceptions;
#ifdef ABSENSI_FIBER_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, fiber->stack_bottom,
                                 fiber->stack_size);
#endif
  fiber->self = std::move(fiber->self).resume();
#ifdef ABSENSI_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  fiber->exceptions = exceptions;
  exceptions = thread_exceptions;
  t_current = outer;
  if (fiber->done) delete fiber;
}

// Fiber side: the switch onto this fiber's stack is complete.
void ArrivedOnFiber([[maybe_unused]] Fiber* fiber) {
#ifdef ABSENSI_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fiber->fake_stack, &fiber->thread_bottom,
                                  &fiber->thread_size);
#endif
}

// Fiber side: parks the current fiber until something resumes it.
void Park() {
  Fiber* fiber = t_current;
#ifdef ABSENSI_FIBER_ASAN
  __sanitizer_start_switch_fiber(&fiber->fake_stack, fiber->thread_bottom,
                                 fiber->thread_size);
#endif
  fiber->caller = std::move(fiber->caller).resume();
  ArrivedOnFiber(fiber);
}

// Resumes `fiber` from whatever thread calls, through its own io_context.
void ResumeLater(Fiber* fiber) {
  asio::post(*fiber->context, [fiber] { Resume(fiber); });
}

int PollSocket(int fd, int events, int timeout_ms) {
  pollfd p{fd, 0, 0};
  if (events & kReadable) p.events |= POLLIN;
  if (events & kWritable) p.events |= POLLOUT;
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return 0;
  if (ready < 0) return events;
  int found = 0;
  if (p.revents & POLLIN) found |= kReadable;
  if (p.revents & POLLOUT) found |= kWritable;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) found |= events;
  return found != 0 ? found : events;
}

// The reactor of an io_context, as its own descriptor services use it. The
// waits below are its operations directly (see `ReadinessOp`).
using Reactor = asio::detail::reactor;
static_assert(BOOST_VERSION < 108400,
              "ReadinessOp follows the reactor interface of Boost 1.81-1.83");

// A socket registered with the reactor of one io_context, for as long as
// its waits come from fibers of that context's thread.
struct Registration {
  Reactor* reactor = nullptr;
  Reactor::per_descriptor_data data = nullptr;
  int descriptor = -1;
};

// The socket waits of one fiber: each armed wait completes once (also when
// cancelled); the first to complete decides, and the fiber resumes when the
// last has completed, so that nothing refers to its stack afterwards.
struct SocketWait {
  Fiber* fiber;
  Registration& socket;
  std::optional<asio::steady_timer> timer;
  int pending = 0;
  int found = -1;

  void Complete(int events, const boost::system::error_code& error) {
    if (found < 0 && error != asio::error::operation_aborted) {
      found = events;
      socket.reactor->cancel_ops(socket.descriptor, socket.data);
      if (timer) timer->cancel();
    }
    if (--pending == 0) Resume(fiber);
  }
};

// Waiting for readiness, as one of the reactor's own operations. The
// reactor keeps the socket registered edge-triggered for good and tries an
// operation at once only when an edge has come since its last one found
// the socket drained; asio's own `async_wait` never tries, so it re-arms
// the registration (`EPOLL_CTL_MOD`) on every wait, one system call each.
// Here a wait that follows a call which found the socket not ready costs
// none: the next edge completes it.
class ReadinessOp : public asio::detail::reactor_op {
 public:
  ReadinessOp(SocketWait* wait, int events)
      : reactor_op(boost::system::error_code(), &Perform, &Complete),
        wait_(wait),
        events_(events) {}

  // Once `start_op` has queued it, only an edge makes the reactor try it.
  void Queued() { queued_ = true; }

 private:
  // Tried before it is queued (an edge came since the last wait), the
  // socket is asked; tried by the reactor, an edge has just come. Either
  // way it says drained, so that the next wait needs an edge again.
  static status Perform(reactor_op* base) {
    auto* op = static_cast<ReadinessOp*>(base);
    if (op->queued_) return done_and_exhausted;
    return PollSocket(op->wait_->socket.descriptor, op->events_, 0) != 0
               ? done_and_exhausted
               : not_done;
  }

  static void Complete(void* owner, asio::detail::operation* base,
                       const boost::system::error_code&, std::size_t) {
    auto* op = static_cast<ReadinessOp*>(base);
    SocketWait* wait = op->wait_;
    const int events = op->events_;
    const boost::system::error_code error = op->ec_;
    delete op;
    // Without an owner the io_context is being destroyed: the fiber stays
    // parked, as every fiber still waiting then does.
    if (owner == nullptr) return;
    // An error of the socket itself makes the wait ready for everything,
    // so that the library's next call reports it.
    wait->Complete(error && error != asio::error::operation_aborted
                       ? kReadable | kWritable
                       : events,
                   error);
  }

  SocketWait* wait_;
  const int events_;
  bool queued_ = false;
};

// Waits on `socket`, registered with the reactor of `fiber`'s context.
int WaitOnFiber(Fiber* fiber, Registration& socket, int events,
                int timeout_ms) {
  SocketWait wait{fiber, socket, {}};
  auto arm = [&](int op_type, int ready) {
    auto* op = new ReadinessOp(&wait, ready);
    ++wait.pending;
    socket.reactor->start_op(op_type, socket.descriptor, socket.data, op,
                             /*is_continuation=*/false,
                             /*allow_speculative=*/true);
    op->Queued();
  };
  if (events & kReadable) arm(Reactor::read_op, kReadable);
  if (events & kWritable) arm(Reactor::write_op, kWritable);
  if (timeout_ms >= 0) {
    wait.timer.emplace(*fiber->context, std::chrono::milliseconds(timeout_ms));
    ++wait.pending;
    wait.timer->async_wait(
        [&wait](const boost::system::error_code& e) { wait.Complete(0, e); });
  }
  if (wait.pending > 0) Park();
  return wait.found < 0 ? events : (wait.found & events);
}

}  // namespace

ThreadContext::ThreadContext(asio::io_context& context)
    : previous_(t_context), previous_alive_(std::move(t_context_alive)) {
  t_context = &context;
  t_context_alive = std::make_shared<std::atomic<bool>>(true);
}

ThreadContext::~ThreadContext() {
  t_context_alive->store(false);
  // The outer context's flag comes back with it: a socket registered there
  // must still find out whether its reactor runs.
  t_context_alive = std::move(previous_alive_);
  t_context = previous_;
}

bool CanStart() { return t_context != nullptr && t_current == nullptr; }

bool InFiber() { return t_current != nullptr; }

asio::io_context* FiberContext() {
  return t_current != nullptr ? t_current->context : nullptr;
}

void Start(WorkerPool& blocking, std::function<void()> body) {
  if (!CanStart()) {
    // Already on a fiber (or nowhere to park one): the body simply runs.
    body();
    return;
  }
  auto* fiber = new Fiber;
  fiber->context = t_context;
  fiber->blocking = &blocking;
  fiber->body = std::move(body);
  try {
    fiber->self = context::fiber(
        std::allocator_arg, CachedStack(fiber),
        [fiber](context::fiber&& caller) {
          fiber->caller = std::move(caller);
          ArrivedOnFiber(fiber);
          try {
            fiber->body();
          } catch (const std::exception& e) {
            WriteToStandardError(std::string("fiber: uncaught exception: ") +
                                 e.what() + "\n");
          } catch (...) {
            WriteToStandardError("fiber: uncaught exception\n");
          }
          // What the body captured goes while its fiber still exists.
          fiber->body = nullptr;
          fiber->done = true;
#ifdef ABSENSI_FIBER_ASAN
          __sanitizer_start_switch_fiber(nullptr, fiber->thread_bottom,
                                         fiber->thread_size);
#endif
          return std::move(fiber->caller);
        });
  } catch (const std::bad_alloc&) {
    // No stack to be had: the body waits as threads do, on the pool, so
    // that its request is still answered.
    std::function<void()> orphan = std::move(fiber->body);
    delete fiber;
    blocking.Submit(std::move(orphan));
    return;
  }
  Resume(fiber);
}

void StartOrSubmit(WorkerPool& pool, std::function<void()> body) {
  if (CanStart()) {
    Start(pool, std::move(body));
  } else {
    pool.Submit(std::move(body));
  }
}

int WaitForSocket(int fd, int events, int timeout_ms) {
  SocketWaiter waiter(fd);
  return waiter.Wait(events, timeout_ms);
}

// The reactor watches a duplicate of the caller's descriptor, one of our
// own: the caller may close its own (the client library does when a socket
// fails) and the number go to a socket another connection registers there,
// which removing ours by that number would take off the reactor.
struct SocketWaiter::Binding {
  Binding(asio::io_context& on, std::shared_ptr<std::atomic<bool>> running)
      : context(&on), alive(std::move(running)) {}

  // Lets go of the watch. While its reactor runs, the registration is
  // removed there. Once the reactor has gone with its thread (and maybe its
  // io_context), nothing may reach it: the descriptor is only closed.
  void End() {
    if (socket.descriptor < 0) return;
    if (alive->load() && socket.reactor != nullptr) {
      // A duplicate stays registered after its close: removed first.
      socket.reactor->deregister_descriptor(socket.descriptor, socket.data,
                                            /*closing=*/false);
      ::close(socket.descriptor);
      socket.reactor->cleanup_descriptor_data(socket.data);
    } else {
      ::close(socket.descriptor);
    }
    socket.descriptor = -1;
  }

  asio::io_context* context;
  std::shared_ptr<std::atomic<bool>> alive;
  Registration socket;
};

SocketWaiter::SocketWaiter(int fd) : fd_(fd) {}

SocketWaiter::~SocketWaiter() { Unbind(); }

bool SocketWaiter::BoundHere() const {
  return binding_ != nullptr && binding_->context == t_context;
}

void SocketWaiter::Unbind() {
  if (binding_ == nullptr) return;
  binding_->End();
  binding_.reset();
}

int SocketWaiter::Wait(int events, int timeout_ms) {
  Fiber* fiber = t_current;
  if (fiber == nullptr) return PollSocket(fd_, events, timeout_ms);
  if (binding_ == nullptr || binding_->context != fiber->context) {
    Unbind();
    const int duplicate = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return PollSocket(fd_, events, timeout_ms);
    auto binding = std::make_unique<Binding>(*fiber->context, t_context_alive);
    Reactor& reactor = asio::use_service<Reactor>(*fiber->context);
    reactor.init_task();
    Registration& socket = binding->socket;
    if (reactor.register_descriptor(duplicate, socket.data) != 0) {
      ::close(duplicate);
      reactor.cleanup_descriptor_data(socket.data);
      return PollSocket(fd_, events, timeout_ms);
    }
    socket.reactor = &reactor;
    socket.descriptor = duplicate;
    binding_ = std::move(binding);
  }
  return WaitOnFiber(fiber, binding_->socket, events, timeout_ms);
}

void Event::Wait() {
  MutexLock lock(mutex_);
  if (notified_) return;
  if (Fiber* fiber = t_current) {
    waiter_ = fiber;
    lock.Unlock();
    // Notify resumes the fiber through its io_context, which this thread
    // runs: not before the fiber has parked.
    Park();
    return;
  }
  while (!notified_) notified_cv_.wait(mutex_);
}

void Event::Notify() {
  MutexLock lock(mutex_);
  notified_ = true;
  if (Fiber* fiber = waiter_) {
    lock.Unlock();
    // The waiter may destroy the event once resumed: only `fiber` is used.
    ResumeLater(fiber);
    return;
  }
  // Under the lock: a thread waiter may destroy the event once it sees
  // `notified_`.
  notified_cv_.notify_all();
}

void RunBlocking(const std::function<void()>& work) {
  Fiber* fiber = t_current;
  if (fiber == nullptr) {
    work();
    return;
  }
  RunBlockingOn(*fiber->blocking, work);
}

void RunBlockingOn(WorkerPool& pool, const std::function<void()>& work) {
  if (t_current == nullptr) {
    work();
    return;
  }
  Event done;
  std::exception_ptr fault;
  pool.Submit([&] {
    try {
      work();
    } catch (...) {
      fault = std::current_exception();
    }
    done.Notify();
  });
  done.Wait();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace util::fiber
