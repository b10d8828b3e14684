// The control connection, byte for byte, against the running daemon.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <thread>
#include <vector>

#include "daemon_harness.h"

namespace tarnwick::testing {
namespace {

// The four state-change events exactly as the daemon writes them, without the line feed that
// readLine strips, so whole lines can be compared against them.
constexpr const char* kConnecting = R"({"type":"stateChanged","vpn_state":"connecting"})";
constexpr const char* kConnected = R"({"type":"stateChanged","vpn_state":"connected"})";
constexpr const char* kDisconnecting = R"({"type":"stateChanged","vpn_state":"disconnecting"})";
constexpr const char* kDisconnected = R"({"type":"stateChanged","vpn_state":"disconnected"})";

// Each test gets its own scratch directory and daemon. dir_ is declared before daemon_, so the
// directory exists before the daemon starts from it and is removed only after the daemon has been
// killed.
class ControlProtocol : public ::testing::Test {
 protected:
  // Waiting for both the port and the signal handlers here means a Client built in a test body
  // never meets a daemon that is not listening yet.
  void SetUp() override { ASSERT_TRUE(daemon_.waitUntilListening()); }

  // Sends one line and returns the one line that answers it.
  std::string ask(Client& client, const std::string& line) {
    client.send(line + "\n");
    // ask takes the next line, whatever it is, so it only works when no unread event is pending on
    // that client. A timeout becomes the text "<nothing>", so the comparison fails with a readable
    // value.
    return client.readLine().value_or("<nothing>");
  }

  DaemonDir dir_;
  DaemonProcess daemon_{dir_};
};

// Two requests go in one write. The second ends in CRLF and is followed by an empty line, so the
// answers come in request order, the carriage return is accepted, and the blank line gets no
// answer.
TEST_F(ControlProtocol, AnswersPingAndStatusInOrder) {
  Client client;
  client.send("{\"type\":\"ping\",\"id\":\"a\"}\n{\"type\":\"status\",\"id\":\"b\"}\r\n\n");
  EXPECT_EQ(client.readLine(), R"({"type":"response","id":"a","success":true})");
  EXPECT_EQ(client.readLine(),
            R"({"type":"response","id":"b","success":true,"vpn_state":"disconnected"})");
  EXPECT_TRUE(client.silentFor(200ms));
}

TEST_F(ControlProtocol, AnswersInvalidLinesAndKeepsTheConnection) {
  struct Case {
    const char* line;
    const char* answerPrefix;
  };
  // Decode errors are compared only up to "invalid json: " because the parser's message follows
  // it. Whether the id is echoed depends on the case: the connect keeps "5", while the
  // out-of-range number drops the string "6". Well-formed lines that are no known command,
  // including null and a missing type, get "unknown command: " followed by the type, which is
  // matched case for case ("Ping").
  const Case cases[] = {
      {" ", R"({"type":"response","success":false,"error":"invalid json: )"},
      {"{not json", R"({"type":"response","success":false,"error":"invalid json: )"},
      {"[1]", R"({"type":"response","success":false,"error":"invalid json: )"},
      {R"({"type":"ping","id":5})",
       R"({"type":"response","success":false,"error":"invalid json: )"},
      {R"({"type":"connect","id":"5","config":"x"})",
       R"({"type":"response","id":"5","success":false,"error":"invalid json: )"},
      {R"({"type":"ping","id":"6","n":[-1e999]})",
       R"({"type":"response","success":false,"error":"invalid json: )"},
      {"null", R"({"type":"response","success":false,"error":"unknown command: "})"},
      {R"({"type":"Ping","id":"3"})",
       R"({"type":"response","id":"3","success":false,"error":"unknown command: Ping"})"},
      {R"({"id":"4"})",
       R"({"type":"response","id":"4","success":false,"error":"unknown command: "})"},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string answer = ask(client, c.line);
    EXPECT_EQ(answer.substr(0, std::string(c.answerPrefix).size()), c.answerPrefix) << answer;
    // readLine removes exactly one line feed, so any other '\n' would mean the answer was split
    // over lines.
    EXPECT_EQ(answer.find('\n'), std::string::npos);
  }
  // A ping without id is answered without id, which shows the connection survived all nine bad
  // lines.
  EXPECT_EQ(ask(client, R"({"type":"ping"})"), R"({"type":"response","success":true})");
}

TEST_F(ControlProtocol, TakesALineOfOneMebibyteLessOneAndCutsOffALongerOne) {
  // The limit counts the line without its line feed. The template
  // {"type":"ping","id":"big","x":""} is 33 bytes, so the padding is 1048576 - 1 - 33 = 1048542
  // bytes and the whole line is 1048575 bytes.
  std::string padding(1024 * 1024 - 1 - std::string(R"({"type":"ping","id":"big","x":""})").size(),
                      'p');
  std::string longest = R"({"type":"ping","id":"big","x":")" + padding + "\"}";
  ASSERT_EQ(longest.size(), 1048575u);
  Client client;
  EXPECT_EQ(ask(client, longest), R"({"type":"response","id":"big","success":true})");

  // 1048576 bytes with no line feed go past the limit. The daemon hangs up instead of answering,
  // and closedByPeer skips anything that is pending until the end of the connection.
  client.send(std::string(1048576, 'x'));
  EXPECT_TRUE(client.closedByPeer());

  Client next;  // the daemon itself is unaffected
  EXPECT_EQ(ask(next, R"({"type":"ping"})"), R"({"type":"response","success":true})");
}

// The connect in the POST body is never run: the later status still reads disconnected, and the
// log names the HTTP request and the caller's address.
TEST_F(ControlProtocol, CutsOffAnHttpRequestBeforeActingOnItsBody) {
  Client browser;
  browser.send(
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:23581\r\nContent-Type: text/plain\r\n\r\n"
      "{\"type\":\"connect\",\"id\":\"evil\"}\n");
  EXPECT_TRUE(browser.closedByPeer());

  Client client;
  EXPECT_EQ(ask(client, R"({"type":"status"})"),
            R"({"type":"response","success":true,"vpn_state":"disconnected"})");
  EXPECT_NE(dir_.log().find("[Server] HTTP request from 127.0.0.1:"), std::string::npos);
}

// b registers first so that it cannot miss the connecting event. a then sees four lines: the
// connecting event, its status answer among the first two, the connected event third and the
// connect response fourth.
TEST_F(ControlProtocol, ConnectAndDisconnectReachEveryClientBeforeTheResponse) {
  Client a, b;
  b.waitUntilRegistered();
  a.send(R"({"type":"connect","id":"7","server_ip":"203.0.113.10","gateway":"192.168.1.1",)"
         R"("config":{"type":"shadowsocks","server":"203.0.113.10","port":443,)"
         R"("password":"secret","method":"aes-256-gcm"}})"
         "\n");
  // Answered on the reading thread while the bring-up runs.
  a.send("{\"type\":\"status\",\"id\":\"s\"}\n");
  std::vector<std::string> seenByA;
  for (int i = 0; i < 4; ++i) seenByA.push_back(a.readLine().value_or("<nothing>"));
  EXPECT_EQ(seenByA[3], R"({"type":"response","id":"7","success":true,"vpn_state":"connected"})");
  EXPECT_EQ(std::count(seenByA.begin(), seenByA.end(), kConnecting), 1);
  auto connected = std::find(seenByA.begin(), seenByA.end(), kConnected);
  EXPECT_EQ(connected - seenByA.begin(), 2);
  auto status = std::find_if(seenByA.begin(), seenByA.end(),
                             [](const std::string& l) { return l.find("\"id\":\"s\"") != l.npos; });
  // The status answer can overtake the connecting event or follow it, so only its position is
  // bounded, and either of two states is accepted.
  ASSERT_LT(status - seenByA.begin(), 2);
  EXPECT_TRUE(
      *status == R"({"type":"response","id":"s","success":true,"vpn_state":"connecting"})" ||
      *status == R"({"type":"response","id":"s","success":true,"vpn_state":"disconnected"})")
      << *status;

  // b sent nothing, so it gets only the two events and no responses.
  EXPECT_EQ(b.readLine(), kConnecting);
  EXPECT_EQ(b.readLine(), kConnected);
  EXPECT_TRUE(b.silentFor(200ms));

  EXPECT_EQ(ask(a, R"({"type":"status","id":"8"})"),
            R"({"type":"response","id":"8","success":true,"vpn_state":"connected"})");
  // A connect from another client while a tunnel is up is refused with an error and produces no
  // events.
  EXPECT_EQ(
      ask(b, R"({"type":"connect","id":"9"})"),
      R"({"type":"response","id":"9","success":false,"error":"already connected","vpn_state":"disconnected"})");

  // The requester of a disconnect gets both events before its response. The other client gets the
  // same two events and nothing more.
  b.send("{\"type\":\"disconnect\",\"id\":\"10\"}\n");
  EXPECT_EQ(b.readLine(), kDisconnecting);
  EXPECT_EQ(b.readLine(), kDisconnected);
  EXPECT_EQ(b.readLine(),
            R"({"type":"response","id":"10","success":true,"vpn_state":"disconnected"})");
  EXPECT_EQ(a.readLine(), kDisconnecting);
  EXPECT_EQ(a.readLine(), kDisconnected);
  EXPECT_TRUE(a.silentFor(200ms));

  // Nothing to take down: answered at once, no event.
  EXPECT_EQ(ask(a, R"({"type":"disconnect","id":"11"})"),
            R"({"type":"response","id":"11","success":true,"vpn_state":"disconnected"})");
  // The disconnect with nothing to take down reaches no other client either.
  EXPECT_TRUE(b.silentFor(200ms));
}

TEST_F(ControlProtocol, ReportsTheDurationOnlyOnceASecondHasPassed) {
  Client client;
  client.send(connectLine("c"));
  // The connect's two events and its response are consumed unread.
  for (int i = 0; i < 3; ++i) client.readLine();
  EXPECT_EQ(ask(client, R"({"type":"status"})"),
            R"({"type":"response","success":true,"vpn_state":"connected"})");
  std::this_thread::sleep_for(1100ms);
  std::string status = ask(client, R"({"type":"status"})");
  // duration is the last field, so the number is read from just after this prefix and the line
  // must end in '}'.
  std::string prefix = R"({"type":"response","success":true,"vpn_state":"connected","duration":)";
  ASSERT_EQ(status.substr(0, prefix.size()), prefix);
  EXPECT_GE(std::stoi(status.substr(prefix.size())), 1);  // more on a loaded machine
  EXPECT_EQ(status.back(), '}');
}

// b asks after the connecting event and before connected. It is refused with "already connecting",
// and the first bring-up still finishes.
TEST_F(ControlProtocol, RefusesASecondConnectWhileTheFirstIsRunning) {
  Client a, b;
  b.waitUntilRegistered();
  a.send(connectLine("1"));
  EXPECT_EQ(b.readLine(), kConnecting);
  EXPECT_EQ(
      ask(b, R"({"type":"connect","id":"2"})"),
      R"({"type":"response","id":"2","success":false,"error":"already connecting","vpn_state":"disconnected"})");
  EXPECT_EQ(b.readLine(), kConnected);
  EXPECT_TRUE(b.silentFor(200ms));
}

// The requester closes after the connecting event, yet the bring-up completes and the watcher
// still sees connected.
TEST_F(ControlProtocol, KeepsWorkingWhenTheRequesterHangsUp) {
  Client watcher;
  watcher.waitUntilRegistered();
  {
    Client requester;
    requester.send(connectLine("1"));
    EXPECT_EQ(watcher.readLine(), kConnecting);
  }
  EXPECT_EQ(watcher.readLine(), kConnected);
  EXPECT_EQ(ask(watcher, R"({"type":"status"})"),
            R"({"type":"response","success":true,"vpn_state":"connected"})");
}

TEST_F(ControlProtocol, CutsOffAClientThatStopsReading) {
  Client stuck, watcher;
  // Answers it never reads fill both socket buffers, far beyond what the kernel takes.
  std::string ping = "{\"type\":\"ping\",\"id\":\"" + std::string(65536, 'i') + "\"}\n";
  std::string pings;
  for (int i = 0; i < 400; ++i) pings += ping;
  // The sender blocks once the buffers are full. Its send throws when the daemon closes the
  // socket, which is why the exception is caught there.
  std::thread sender([&stuck, &pings] {
    try {
      stuck.send(pings);
    } catch (const std::runtime_error&) {
      // the daemon hung up on us, as it should
    }
  });
  // The pause gives the sender time to fill the buffers before the connect, so the broadcasts meet
  // a client that is not reading.
  std::this_thread::sleep_for(500ms);
  watcher.send(connectLine("1"));
  // The stuck client holds each broadcast back for at most its write limit.
  EXPECT_EQ(watcher.readLine(), kConnecting);
  EXPECT_EQ(watcher.readLine(), kConnected);
  // Reading now would unstick it: first see the daemon give up on it.
  EXPECT_TRUE(dir_.waitForLog("[Server] Client disconnected: " + stuck.localAddress(), 60s));
  EXPECT_TRUE(stuck.closedByPeer());
  // The thread is joined only after closedByPeer. Its send returns only once the daemon has closed
  // the socket.
  sender.join();
}

// Both cases run on the same daemon and read the same log, so servedInAll is cumulative: the
// second figure includes the first one's 128 + 1.
TEST_F(ControlProtocol, ServesAgainAfterAFloodOfConnections) {
  struct Case {
    rlim_t descriptors;  // launchd's default limit is low too
    const char* logged;
    std::size_t servedInAll;  // connections the daemon has taken in by the end
  };
  const Case cases[] = {
      {256, "[Server] Too many clients (128), closing 127.0.0.1:", 128 + 1},
      {48, "[Server] Accept error: accept: Too many open files (pausing)", 128 + 1 + 400},
  };
  auto disconnections = [this] {
    std::string log = dir_.log();
    std::size_t count = 0;
    for (auto at = log.find("Client disconnected"); at != std::string::npos;
         at = log.find("Client disconnected", at + 1))
      ++count;
    return count;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    rlimit limit{c.descriptors, c.descriptors};
    // prlimit changes the open-file limit of the running daemon without restarting it.
    ASSERT_EQ(::prlimit(daemon_.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    {
      std::vector<std::unique_ptr<Client>> flood;
      for (int i = 0; i < 400; ++i) flood.push_back(std::make_unique<Client>());
      EXPECT_TRUE(dir_.waitForLog(c.logged));
      // Those already in are still served.
      EXPECT_EQ(ask(*flood.front(), R"({"type":"ping"})"), R"({"type":"response","success":true})");
    }
    // The flood has left once the daemon has seen every connection it took in go.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The daemon sees the 400 closed sockets at its own pace, so the loop polls the count of
    // disconnect lines up to kPatience. The ping that follows fails if the daemon never recovered.
    while (disconnections() < c.servedInAll && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    Client next;
    EXPECT_EQ(ask(next, R"({"type":"ping"})"), R"({"type":"response","success":true})");
  }
  // Checked once both cases have run: the log must show that accepting resumed after the pause.
  EXPECT_TRUE(dir_.waitForLog("[Server] Accepting connections again"));
}

}  // namespace
}  // namespace tarnwick::testing
