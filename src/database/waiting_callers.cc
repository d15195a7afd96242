#include "database/waiting_callers.h"

#include <algorithm>

namespace database {

WaitingCallers::Home* WaitingCallers::Find(const void* home) {
  for (Home& h : homes_) {
    if (h.home == home) return &h;
  }
  return nullptr;
}

void WaitingCallers::Push(Caller* caller) {
  caller->previous = last_;
  caller->next = nullptr;
  caller->next_at_home = nullptr;
  (last_ != nullptr ? last_->next : first_) = caller;
  last_ = caller;
  ++size_;
  if (caller->home == nullptr) return;
  if (Home* home = Find(caller->home)) {
    home->last->next_at_home = caller;
    home->last = caller;
  } else {
    homes_.push_back(Home{caller->home, caller, caller});
  }
}

void WaitingCallers::Remove(Caller* caller) {
  (caller->previous != nullptr ? caller->previous->next : first_) =
      caller->next;
  (caller->next != nullptr ? caller->next->previous : last_) = caller->previous;
  --size_;
  if (caller->home == nullptr) return;
  Home* home = Find(caller->home);
  home->first = caller->next_at_home;
  if (home->first == nullptr) {
    *home = homes_.back();
    homes_.pop_back();
  }
}

WaitingCallers::Caller* WaitingCallers::PopFirst() {
  Caller* first = first_;
  if (first != nullptr) Remove(first);
  return first;
}

WaitingCallers::Caller* WaitingCallers::PopFor(const void* home,
                                               Clock::time_point now) {
  Caller* chosen = first_;
  if (chosen == nullptr) return nullptr;
  if (home != nullptr && chosen->home != home) {
    if (Home* here = Find(home); here != nullptr) {
      const Clock::duration first_waited = now - chosen->since;
      const Clock::duration here_waited = now - here->first->since;
      if (first_waited <= std::max(here_waited + kOvertakeMargin,
                                   kOvertakeRatio * here_waited)) {
        chosen = here->first;
      }
    }
  }
  Remove(chosen);
  return chosen;
}

}  // namespace database
