// Stand-in for the TUN-to-SOCKS5 forwarder, used by the daemon's tests.
//
//   tun2socks -device NAME -proxy socks5://HOST:PORT -loglevel LEVEL -mtu MTU
//
// It forwards nothing: it only makes the device NAME exist for the ifconfig stand-in
// for as long as it runs, by holding a lock on $TARNWICK_SIM_DIR/dev-NAME (the file
// holds the MTU). The kernel releases the lock when the process dies however it dies.
// Switch (file in $TARNWICK_SIM_DIR): tun2socks-no-device  run without the device.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "stand_in.h"

using tarnwick::sim::StandIn;

int main(int argc, char** argv) {
  StandIn standIn(argc, argv);
  StandIn::holdSignals();

  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const std::string& device = options["-device"];
  if (device.empty()) {
    std::fprintf(stderr, "tun2socks: -device is required\n");
    return 2;
  }

  if (!standIn.switchOn("tun2socks-no-device")) {
    // Everything ifconfig shows is in place before the lock makes the device appear.
    std::string lockPath = standIn.path("dev-" + device);
    ::unlink((lockPath + ".inet").c_str());
    std::string mtu = options.count("-mtu") ? options["-mtu"] : "1500";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, mtu.data(), mtu.size()) < 0) {
      std::perror("tun2socks: device file");
      return 1;
    }
    // Blocking: an ifconfig stand-in may hold the lock for a moment while it looks.
    if (::flock(fd, LOCK_EX) != 0) {
      std::perror("tun2socks: device lock");
      return 1;
    }
  }

  while (StandIn::waitForSignal() == SIGCHLD) {
  }
  return 0;
}
