#include "database/waiting_callers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace database {
namespace {

using namespace std::chrono_literals;
using Clock = WaitingCallers::Clock;

// Stand-ins for two I/O threads' contexts; null is a caller that waits as
// a thread.
const char kContexts[2] = {};
const void* const kThreadOne = &kContexts[0];
const void* const kThreadTwo = &kContexts[1];

struct Named : WaitingCallers::Caller {
  std::string name;
};

TEST(WaitingCallersTest, AConnectionGivenBackGoesToWhomItShould) {
  struct Waiting {
    const char* name;
    const void* home;
    Clock::duration waited;  // by the time the connection comes back
  };
  struct Case {
    const char* what;
    std::vector<Waiting> waiting;  // in the order they began to wait
    const void* given_back_at;
    const char* served;
  };
  const Case cases[] = {
      {"the longest waiting of the same thread",
       {{"a", kThreadOne, 30ms}, {"b", kThreadOne, 20ms}},
       kThreadOne,
       "a"},
      {"this thread's first, the other has waited less than four times as "
       "long",
       {{"a", kThreadTwo, 70ms}, {"b", kThreadOne, 20ms}},
       kThreadOne,
       "b"},
      {"exactly four times as long still lets this thread's first go",
       {{"a", kThreadTwo, 80ms}, {"b", kThreadOne, 20ms}},
       kThreadOne,
       "b"},
      {"more than four times as long: the longest waiting",
       {{"a", kThreadTwo, 81ms}, {"b", kThreadOne, 20ms}},
       kThreadOne,
       "a"},
      {"short waits: up to the margin longer counts as the same",
       {{"a", kThreadTwo, 900us}, {"b", kThreadOne, 100us}},
       kThreadOne,
       "b"},
      {"short waits: beyond the margin, the longest waiting",
       {{"a", kThreadTwo, 1500us}, {"b", kThreadOne, 200us}},
       kThreadOne,
       "a"},
      {"nobody waits on this thread",
       {{"a", kThreadTwo, 30ms}, {"b", kThreadTwo, 20ms}},
       kThreadOne,
       "a"},
      {"given back by a thread: strictly in order",
       {{"a", kThreadTwo, 30ms}, {"b", kThreadOne, 29ms}},
       nullptr,
       "a"},
      {"a waiting thread may be passed over like a fiber",
       {{"a", nullptr, 30ms}, {"b", kThreadOne, 20ms}},
       kThreadOne,
       "b"},
      {"this thread's first, not a later one of its own",
       {{"a", kThreadTwo, 30ms},
        {"b", kThreadOne, 25ms},
        {"c", kThreadOne, 20ms}},
       kThreadOne,
       "b"},
  };
  const Clock::time_point now = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingCallers callers;
    std::vector<Named> named(c.waiting.size());
    for (size_t i = 0; i < c.waiting.size(); ++i) {
      named[i].name = c.waiting[i].name;
      named[i].home = c.waiting[i].home;
      named[i].since = now - c.waiting[i].waited;
      callers.Push(&named[i]);
    }
    auto* served = static_cast<Named*>(callers.PopFor(c.given_back_at, now));
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->name, c.served);
    EXPECT_EQ(callers.size(), c.waiting.size() - 1);
  }
}

TEST(WaitingCallersTest, TakingFromTheMiddleKeepsEveryOrder) {
  // Callers of both threads and a waiting thread, interleaved; some are
  // taken by their own thread out of turn, the rest must come in the order
  // they began to wait, per thread and over all.
  WaitingCallers callers;
  const Clock::time_point now = Clock::now();
  const struct {
    const char* name;
    const void* home;
  } waiting[] = {{"a", kThreadTwo}, {"b", kThreadOne}, {"c", nullptr},
                 {"d", kThreadOne}, {"e", kThreadTwo}, {"f", kThreadOne}};
  std::vector<Named> named(std::size(waiting));
  for (size_t i = 0; i < named.size(); ++i) {
    named[i].name = waiting[i].name;
    named[i].home = waiting[i].home;
    named[i].since = now - 10ms + std::chrono::microseconds(i);
    callers.Push(&named[i]);
  }
  std::string order;
  auto take = [&](WaitingCallers::Caller* caller) {
    ASSERT_NE(caller, nullptr);
    order += static_cast<Named*>(caller)->name;
  };
  take(callers.PopFor(kThreadOne, now));  // b, before a
  take(callers.PopFor(kThreadOne, now));  // d, before a and c
  take(callers.PopFirst());               // a
  take(callers.PopFor(kThreadTwo, now));  // e, before c
  take(callers.PopFor(kThreadOne, now));  // f, before c
  take(callers.PopFor(kThreadOne, now));  // c: none of thread one's is left
  EXPECT_EQ(order, "bdaefc");
  EXPECT_TRUE(callers.empty());
  EXPECT_EQ(callers.PopFirst(), nullptr);
  EXPECT_EQ(callers.PopFor(kThreadOne, now), nullptr);

  // Emptied, it works as new.
  callers.Push(&named[0]);
  take(callers.PopFor(kThreadOne, now));
  EXPECT_EQ(order, "bdaefca");
}

}  // namespace
}  // namespace database
