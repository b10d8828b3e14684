// Stand-in for the proxy core that is ready at once: it opens the mixed port of
// DIR/ss-config.yaml on 127.0.0.1 the moment it starts, relays nothing, and runs until
// it is killed. Records its start and the opening of the port ("child"), and the port's
// opening and the first connection to it, the daemon's probe ("noticed").
//
//   ssconnection -d DIR

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>

#include "timing_record.h"

using tarnwick::bench::appendRecord;
using tarnwick::bench::monotonicNs;

namespace {

int mixedPort(const std::string& configFile) {
  std::ifstream in(configFile);
  const std::string key = "mixed-port: ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atoi(line.c_str() + key.size());
  return 0;
}

int listenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0)
    return -1;
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t start = monotonicNs();
  if (argc != 3 || std::string(argv[1]) != "-d") {
    std::fprintf(stderr, "usage: ssconnection -d DIR\n");
    return 2;
  }
  int listener = listenOn(mixedPort(std::string(argv[2]) + "/ss-config.yaml"));
  if (listener < 0) {
    std::perror("ssconnection: mixed port");
    return 1;
  }
  std::int64_t ready = monotonicNs();
  appendRecord("child", start, ready, 0, "ssconnection");

  int probe = ::accept(listener, nullptr, nullptr);
  appendRecord("noticed", ready, monotonicNs(), 0, "ssconnection");
  ::close(probe);
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) ::close(fd);
  }
}
