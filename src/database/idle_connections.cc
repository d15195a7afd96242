#include "database/idle_connections.h"

#include <iterator>

namespace database {

IdleConnections::~IdleConnections() {
  for (std::atomic<Connection*>& slot : parked_) delete slot.exchange(nullptr);
}

size_t IdleConnections::OwnSlot() {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  return slot % kParkingSlots;
}

bool IdleConnections::ClaimPlace() {
  if (count_.fetch_add(1) < max_idle_) return true;
  GiveUpPlace();
  return false;
}

std::unique_ptr<Connection> IdleConnections::TakeParkedFrom(size_t slot) {
  std::atomic<Connection*>& place = parked_[slot % kParkingSlots];
  if (place.load() == nullptr) return nullptr;
  std::unique_ptr<Connection> connection(place.exchange(nullptr));
  if (connection != nullptr) GiveUpPlace();
  return connection;
}

std::unique_ptr<Connection> IdleConnections::TakeOwnParked() {
  return TakeParkedFrom(OwnSlot());
}

bool IdleConnections::Park(std::unique_ptr<Connection>& connection) {
  if (!ClaimPlace()) return false;
  Connection* empty = nullptr;
  if (!parked_[OwnSlot()].compare_exchange_strong(empty, connection.get())) {
    GiveUpPlace();
    return false;
  }
  connection.release();
  return true;
}

bool IdleConnections::Unpark(std::unique_ptr<Connection>& connection,
                             Connection* parked) {
  Connection* expected = parked;
  if (!parked_[OwnSlot()].compare_exchange_strong(expected, nullptr)) {
    return false;
  }
  GiveUpPlace();
  connection.reset(parked);
  return true;
}

std::unique_ptr<Connection> IdleConnections::Take(const void* preferred,
                                                  util::Mutex&) {
  if (!listed_.empty()) {
    auto chosen = listed_.rend();
    for (auto it = listed_.rbegin(); it != listed_.rend(); ++it) {
      if (it->get() == preferred) {
        chosen = it;
        break;
      }
      if (chosen == listed_.rend() && (*it)->BoundHere()) chosen = it;
    }
    if (chosen == listed_.rend()) chosen = listed_.rbegin();
    std::unique_ptr<Connection> connection = std::move(*chosen);
    listed_.erase(std::next(chosen).base());
    GiveUpPlace();
    return connection;
  }
  const size_t own = OwnSlot();
  for (size_t i = 0; i < kParkingSlots; ++i) {
    if (auto connection = TakeParkedFrom(own + i)) return connection;
  }
  return nullptr;
}

bool IdleConnections::List(std::unique_ptr<Connection>& connection,
                           util::Mutex&) {
  if (!ClaimPlace()) return false;
  listed_.push_back(std::move(connection));
  return true;
}

}  // namespace database
