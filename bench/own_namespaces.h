#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarnwick::bench {

/// Runs the program again in network and PID namespaces of its own, with loopback up,
/// unless this is that second run already. The daemon owns a fixed port, and the app
/// probes it: inside, neither meets a daemon running on the machine.
inline void reexecInOwnNamespaces(int argc, char** argv) {
  if (std::getenv("TARNWICK_BENCH_NETNS") != nullptr) return;
  ::setenv("TARNWICK_BENCH_NETNS", "1", 1);
  std::vector<char*> args = {const_cast<char*>("unshare"),
                             const_cast<char*>("--net"),
                             const_cast<char*>("--pid"),
                             const_cast<char*>("--fork"),
                             const_cast<char*>("--mount-proc"),
                             const_cast<char*>("sh"),
                             const_cast<char*>("-c"),
                             const_cast<char*>("ip link set lo up && exec \"$@\""),
                             const_cast<char*>("sh")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("unshare", args.data());
  std::perror("unshare");
  std::exit(1);
}

}  // namespace tarnwick::bench
