// How many I/O threads the server runs on the CPUs it may use.
//
// The I/O threads read and write the connections and also run the
// operations' fibers, so they do most of the process's work. A process
// given a share of the machine of its own (an affinity mask or a CPU quota
// below the machine's cores: a container, systemd's AllowedCPUs= or
// CPUQuota=, taskset) runs one for each CPU of it: fewer would leave CPUs of
// its share idle while requests wait. On a whole machine, which it usually
// shares with the database server, it runs one for every two cores: beyond
// that, more of them mostly sleep and wake each other, and every statement
// waits longer.
//
// Thread safety: a pure function.
#ifndef ABSENSI_SERVER_THREAD_COUNTS_H_
#define ABSENSI_SERVER_THREAD_COUNTS_H_

namespace server {

// At least 2, so that one slow callback never holds every connection.
unsigned IoThreadCount(unsigned usable_cpus, unsigned machine_cpus);

}  // namespace server

#endif  // ABSENSI_SERVER_THREAD_COUNTS_H_
