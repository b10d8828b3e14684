/*
 * Pins the daemon's line protocol. decodeRequest turns one JSON line into either a Request or a
 * DecodeError carrying whatever id it could read. encodeLine writes a Response or StateEvent as
 * one JSON line. looksLikeHttp flags lines shaped like an HTTP request or Host header.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick {
namespace {

struct DecodeCase {
  const char* line;
  Request expected;
};

TEST(DecodeRequest, ReadsFieldsAndAppliesDefaults) {
  ProxyConfig defaults;
  ProxyConfig full{"host", 8388, "pw", "aes-256-gcm", 1080};
  // In config, a field of the wrong type, or a socks_port of 0, keeps the ProxyConfig default.
  // Numbers are truncated toward zero (8388.9 becomes 8388, -8388.9 becomes -8388) and clamped to
  // int64 (1e300 becomes the maximum). There is no port-range check: 70000 stays.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // "null" and explicit nulls decode to an empty Request, and unknown keys such as extra are
  // ignored.
  const DecodeCase cases[] = {
      {"null", {}},
      {R"({"type":"ping","id":"1","extra":[1,2]})", {.type = "ping", .id = "1"}},
      {R"({"type":null,"id":null,"config":null,"server_ip":null})", {}},
      {R"({"type":"connect","id":"7","server_ip":"1.2.3.4","gateway":"10.0.0.1",)"
       R"("config":{"type":"shadowsocks","server":"host","port":8388,"password":"pw",)"
       R"("method":"aes-256-gcm","socks_port":1080}})",
       {"connect", "7", full, "1.2.3.4", "10.0.0.1"}},
      {R"({"config":{}})", {.config = defaults}},
      {R"({"config":{"socks_port":0}})", {.config = defaults}},
      {R"({"config":{"socks_port":"1080"}})", {.config = defaults}},
      {R"({"config":{"socks_port":null,"server":5,"password":true}})", {.config = defaults}},
      {R"({"config":{"port":8388.9}})", {.config = {.port = 8388}}},
      {R"({"config":{"port":-8388.9}})", {.config = {.port = -8388}}},
      {R"({"config":{"port":"8388"}})", {.config = {.port = 0}}},
      {R"({"config":{"port":70000}})", {.config = {.port = 70000}}},
      {R"({"config":{"port":1e300,"socks_port":-1e300}})",
       {.config = {.port = kMax, .socksPort = kMin}}},
      {R"({"config":{"port":18446744073709551615}})", {.config = {.port = kMax}}},
      {R"({"config":{"socks_port":65536.5}})", {.config = {.socksPort = 65536}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto decoded = decodeRequest(c.line);
    ASSERT_TRUE(std::holds_alternative<Request>(decoded));
    EXPECT_EQ(std::get<Request>(decoded), c.expected);
  }
}

TEST(DecodeRequest, RejectsMalformedLinesKeepingTheIdWhenItCan) {
  struct Case {
    const char* line;
    const char* id;
  };
  // A non-object top level, a non-string id, or a top-level field of the wrong type fails the
  // line. A string id is kept wherever it sits relative to the bad field. Invalid UTF-8 or a
  // number too large for a double makes the reader itself fail, so the id is lost.
  const Case cases[] = {
      {" ", ""},
      {"{", ""},
      {"[1,2]", ""},
      {"\"text\"", ""},
      {"42", ""},
      {"true", ""},
      {R"({"id":5,"type":"ping"})", ""},
      {R"({"id":"5","config":"x"})", "5"},
      {R"({"id":"5","type":7})", "5"},
      {R"({"type":7,"id":"5"})", "5"},
      {R"({"id":"9","server_ip":[]})", "9"},
      {R"({"id":"9","gateway":{}})", "9"},
      {"{\"id\":\"1\",\"type\":\"\xff\"}", ""},
      // Numbers beyond a double's range are refused by the reader like bad syntax.
      {R"({"type":"ping","id":1e400})", ""},
      {R"({"type":"ping","id":"1","config":{"port":-1e999}})", ""},
      {R"({"id":"1","x":{"y":[0,{"z":1e400}]}})", ""},
      {"[1e400]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto decoded = decodeRequest(c.line);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded));
    EXPECT_EQ(std::get<DecodeError>(decoded).id, c.id);
    EXPECT_FALSE(std::get<DecodeError>(decoded).message.empty());
  }
}

TEST(EncodeLine, KeepsKeyOrderAndLeavesEmptyFieldsOff) {
  // An empty Response still carries type and success. Empty strings and a zero duration are left
  // out, and keys follow the order of the struct's fields.
  EXPECT_EQ(encodeLine(Response{}), "{\"type\":\"response\",\"success\":false}\n");
  EXPECT_EQ(encodeLine(Response{.id = "7", .success = true, .vpnState = "connected"}),
            "{\"type\":\"response\",\"id\":\"7\",\"success\":true,\"vpn_state\":\"connected\"}\n");
  EXPECT_EQ(encodeLine(Response{"8", false, "already connected", "disconnected", 40}),
            "{\"type\":\"response\",\"id\":\"8\",\"success\":false,\"error\":\"already "
            "connected\",\"vpn_state\":\"disconnected\",\"duration\":40}\n");
  EXPECT_EQ(encodeLine(StateEvent{.vpnState = "connecting"}),
            "{\"type\":\"stateChanged\",\"vpn_state\":\"connecting\"}\n");
  EXPECT_EQ(encodeLine(StateEvent{"disconnected", 3, "tun interface: x"}),
            "{\"type\":\"stateChanged\",\"vpn_state\":\"disconnected\",\"duration\":3,"
            "\"reason\":\"tun interface: x\"}\n");
}

TEST(EncodeLine, ReplacesBytesThatAreNotUtf8InsteadOfDroppingTheAnswer) {
  std::string line = encodeLine(Response{.error = "invalid json: last read: '\xff'"});
  // The invalid byte is swapped for the three-byte replacement sequence rather than making
  // encoding fail.
  EXPECT_NE(line.find("\xEF\xBF\xBD"), std::string::npos) << line;
}

TEST(LooksLikeHttp, SpotsRequestLinesAndHostHeaders) {
  // A request line needs an upper-case method, a target and an HTTP/ version. A Host header
  // matches in any letter case, with or without a space, but only as the whole header name.
  const std::pair<const char*, bool> cases[] = {
      {"POST / HTTP/1.1", true},
      {"GET /index.html HTTP/1.0", true},
      {"OPTIONS * HTTP/1.1", true},
      {"Host: 127.0.0.1:23581", true},
      {"host:x", true},
      {"HOST: x", true},
      {R"({"type":"ping"})", false},
      {"post / HTTP/1.1", false},
      {"POST /", false},
      {"POST HTTP/1.1", false},
      {"Hostname: x", false},
      {"", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(looksLikeHttp(line), expected) << line;
}

}  // namespace
}  // namespace tarnwick
