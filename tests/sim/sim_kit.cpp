/*
 * SimDir creates a private temporary directory and deletes it again; the simulated programs read
 * switch files from it and write their call log and routes entries into it. useSimulatedSystem
 * puts kSimBinDir first on PATH and exports that directory, so it must run before any command or
 * daemon starts. The loopback helpers bind ephemeral ports and run a real ss-server. HttpServer
 * serves a fixed body on a background thread, and fetchThroughSocks makes curl reach it through a
 * SOCKS5 proxy.
 */
#include "sim_kit.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tarnwick::sim {
namespace {

namespace fs = std::filesystem;

// Port 0 makes bind pick an ephemeral port; htons and htonl put both fields in network byte order.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

/// A listening socket on an ephemeral loopback port; returns the fd and the port.
std::pair<int, int> listenAnywhere() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel chose for port 0; the first failing step ends the
  // chain and throws.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on loopback");
  return {fd, ntohs(addr.sin_port)};
}

}  // namespace

SimDir::SimDir() {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
  // pointer to a literal.
  char pattern[] = "/tmp/tarnwick-sim-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

SimDir::~SimDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void SimDir::setSwitch(const std::string& name, const std::string& content) const {
  // The temporary stream is flushed and closed at the end of this statement, so the file exists
  // before the next program runs; empty content still creates it.
  std::ofstream(path_ + "/" + name) << content;
}

std::string SimDir::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SimDir::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read("calls"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SimDir::routes() const {
  std::vector<std::string> entries;
  // With an error_code, a missing routes directory yields the end iterator, so the result is an
  // empty list rather than an exception.
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(path_ + "/routes", missing))
    entries.push_back(entry.path().filename().string());
  // Sorting makes the result independent of directory order, so tests can compare it against a
  // fixed list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

void useSimulatedSystem(const SimDir& dir) {
  std::string prefix = std::string(kSimBinDir) + ":";
  const char* old = std::getenv("PATH");
  std::string path = old != nullptr ? old : "/usr/local/bin:/usr/bin:/bin";
  // The rfind at position 0 tests for the prefix, so repeated calls from each test's SetUp add
  // kSimBinDir only once.
  if (path.rfind(prefix, 0) != 0) path = prefix + path;
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("TARNWICK_SIM_DIR", dir.path().c_str(), 1);
}

int freePort() {
  // The listener is closed before returning, so the port is free only at that moment and could be
  // taken before the caller binds it.
  auto [fd, port] = listenAnywhere();
  ::close(fd);
  return port;
}

bool waitForListener(int port, int limitSeconds) {
  // waitForPort gives an empty Status once the port accepts, so the negation yields true on
  // success.
  return !waitForPort(port, std::chrono::seconds(limitSeconds));
}

ShadowsocksServer::ShadowsocksServer(const SimDir& dir, const std::string& password,
                                     const std::string& cipher)
    : port_(freePort()) {
  std::string config = dir.path() + "/ss-server.json";
  nlohmann::json json = {{"server", "127.0.0.1"},
                         {"server_port", port_},
                         {"password", password},
                         {"method", cipher},
                         {"timeout", 60}};
  std::ofstream(config) << json.dump();
  StartResult started = startProcess("/usr/bin/ss-server", {"-c", config}, dir.path());
  // started.error carries the reason when no child was started.
  if (!started.child) throw std::runtime_error("ss-server: " + started.error->message());
  process_ = std::move(started.child);
  // The default limit is 10 seconds.
  if (!waitForListener(port_)) throw std::runtime_error("ss-server did not listen");
}

HttpServer::HttpServer(std::string body) : body_(std::move(body)) {
  std::tie(fd_, port_) = listenAnywhere();
  // The thread starts only after fd_ and port_ are set, because serve reads fd_ at once.
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  // serve checks this flag at least every 100 ms between poll timeouts, so join returns soon
  // after.
  stopping_ = true;
  thread_.join();
  ::close(fd_);
}

void HttpServer::serve() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms timeout bounds how long shutdown waits; a timeout or poll error just loops back
    // to the flag check.
    if (::poll(&p, 1, 100) != 1) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // The request is small; read until its blank line ends it.
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      // A closed connection or a recv error ends reading early, and the same reply is still sent.
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // The same body is sent whatever the request path; Content-Length and Connection: close let
    // curl end the read cleanly.
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                        "\r\nConnection: close\r\n\r\n" + body_;
    // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in the test
    // process.
    ssize_t ignored = ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    (void)ignored;
    ::close(conn);
  }
}

CommandResult fetchThroughSocks(int socksPort, int httpPort) {
  // --silent hides the progress meter while --show-error still reports failures; --max-time stops
  // a stuck relay after 10 seconds.
  return runCmdOutput("curl", {"--silent", "--show-error", "--max-time", "10", "--socks5",
                               "127.0.0.1:" + std::to_string(socksPort),
                               "http://127.0.0.1:" + std::to_string(httpPort) + "/"});
}

}  // namespace tarnwick::sim
