#pragma once

#include <fstream>
#include <string>

namespace tarnwick::bench {

/// The line named `key` ("VmRSS:") of /proc/`process`/status ("self" or a process id),
/// in KiB; -1 when it is missing.
inline long statusKiB(const std::string& process, const std::string& key) {
  std::ifstream status("/proc/" + process + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

}  // namespace tarnwick::bench
