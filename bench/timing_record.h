#pragma once

// What the tunnel timings' helper programs share with the benchmark: one clock for every
// process, and one file of records that they all append to.
//
// A record is one line: KIND START END STATUS NAME [ARGS...], times in nanoseconds of
// CLOCK_MONOTONIC (the same clock across processes).

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tarnwick::bench {

/// Names the records file for the helpers the daemon starts.
inline constexpr const char* kTimingsEnv = "TARNWICK_BENCH_TIMINGS";

inline std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// Appends one record in a single write, so that the records of processes running at
/// the same time never interleave. Without the file named, nothing is recorded.
inline void appendRecord(const std::string& kind, std::int64_t start, std::int64_t end, int status,
                         const std::string& words) {
  const char* file = std::getenv(kTimingsEnv);
  if (file == nullptr || *file == '\0') return;
  std::string line = kind + ' ' + std::to_string(start) + ' ' + std::to_string(end) + ' ' +
                     std::to_string(status) + ' ' + words + '\n';
  int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace tarnwick::bench
