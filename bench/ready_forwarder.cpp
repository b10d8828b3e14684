// Stand-in for the TUN forwarder that creates its device at once, in the form the
// ifconfig stand-in of the daemon's tests looks for: the device NAME exists while this
// process holds the lock on $TARNWICK_SIM_DIR/dev-NAME, a file holding the MTU. Forwards
// nothing and runs until it is killed. Records its start and the device's appearance
// ("child").
//
//   tun2socks -device NAME -proxy URL -loglevel LEVEL -mtu MTU

#include <sys/file.h>

#include <cstdio>
#include <map>

#include "timing_record.h"

using tarnwick::bench::appendRecord;
using tarnwick::bench::monotonicNs;

int main(int argc, char** argv) {
  std::int64_t start = monotonicNs();
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const char* simDir = std::getenv("TARNWICK_SIM_DIR");
  if (simDir == nullptr || options["-device"].empty()) {
    std::fprintf(stderr, "tun2socks: needs TARNWICK_SIM_DIR and -device\n");
    return 2;
  }

  std::string device = std::string(simDir) + "/dev-" + options["-device"];
  ::unlink((device + ".inet").c_str());
  std::string mtu = options.count("-mtu") ? options["-mtu"] : "1500";
  int fd = ::open(device.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Blocking: an ifconfig stand-in may hold the lock for a moment while it looks.
  if (fd < 0 || ::write(fd, mtu.data(), mtu.size()) < 0 || ::flock(fd, LOCK_EX) != 0) {
    std::perror("tun2socks: device");
    return 1;
  }
  appendRecord("child", start, monotonicNs(), 0, "tun2socks");
  for (;;) ::pause();
}
