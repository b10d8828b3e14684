#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick {

/// The local proxy port used when a request names none.
inline constexpr std::int64_t kDefaultSocksPort = 10809;

/// The proxy settings of a "connect" request. Each field falls back to its default when
/// the key is missing, null or of another JSON type; nothing here is validated.
struct ProxyConfig {
  std::string server;
  std::int64_t port = 0;
  std::string password;
  std::string method;
  std::int64_t socksPort = kDefaultSocksPort;

  bool operator==(const ProxyConfig&) const = default;
};

/// One request line from a client.
struct Request {
  std::string type;
  std::string id;
  ProxyConfig config;
  std::string serverIp;
  std::string gateway;

  bool operator==(const Request&) const = default;
};

/// A line that could not be decoded: `id` holds the request's id when the line was
/// well-formed and carried a string id, so the error can still be matched.
struct DecodeError {
  std::string id;
  std::string message;
};

std::variant<Request, DecodeError> decodeRequest(std::string_view line);

/// The answer to one request; empty fields and a zero duration are left off the wire.
struct Response {
  std::string id;
  bool success = false;
  std::string error;
  std::string vpnState;
  std::int64_t duration = 0;
};

/// A change of tunnel state, sent to every client.
struct StateEvent {
  std::string vpnState;
  std::int64_t duration = 0;
  std::string reason;
};

/// Compact JSON with the keys in wire order, ended by one line feed.
std::string encodeLine(const Response& response);
std::string encodeLine(const StateEvent& event);

/// True for a line a web browser would send (an HTTP request line or a Host header):
/// such a connection is a cross-protocol attempt, not one of our clients.
bool looksLikeHttp(std::string_view line);

}  // namespace tarnwick
