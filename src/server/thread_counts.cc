/*
 * Picks the I/O thread count: 4 of 16 CPUs gives 4, 16 of 16 gives 8.
 */
#include "server/thread_counts.h"

#include <algorithm>

namespace server {

unsigned IoThreadCount(unsigned usable_cpus, unsigned machine_cpus) {
  const bool own_share = usable_cpus < machine_cpus;
  return std::max(2u, own_share ? usable_cpus : usable_cpus / 2);
}

}  // namespace server
