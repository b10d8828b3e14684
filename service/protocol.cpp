#include "protocol.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A config field of another type reads as empty text or 0, as if it were missing.
std::string configText(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// JSON numbers may be fractional or beyond 64 bits; cut toward zero and saturate rather
// than wrap, so an absurd port stays absurd instead of becoming a different valid one.
std::optional<std::int64_t> integerOf(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    double d = std::trunc(value.get<double>());
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (d >= limit) return std::numeric_limits<std::int64_t>::max();
    if (d < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::int64_t configInteger(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? 0 : integerOf(*it).value_or(0);
}

ProxyConfig decodeConfig(const json& object) {
  ProxyConfig config;
  config.server = configText(object, "server");
  config.port = configInteger(object, "port");
  config.password = configText(object, "password");
  config.method = configText(object, "method");
  config.socksPort = configInteger(object, "socks_port");
  if (config.socksPort == 0) config.socksPort = kDefaultSocksPort;
  return config;
}

// Reads a string field; null or missing leaves it empty, any other type is an error.
bool readText(const json& object, const char* key, std::string& out, std::string& error) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = std::string("field ") + key + ": expected string, got " + it->type_name();
    return false;
  }
  out = it->get<std::string>();
  return true;
}

std::string dump(const ordered_json& message) {
  // Texts from clients are valid UTF-8, but a decoder's message may quote raw bytes;
  // replacing them keeps the answer deliverable instead of dropping it.
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace

std::variant<Request, DecodeError> decodeRequest(std::string_view line) {
  json document;
  try {
    document = json::parse(line);
  } catch (const json::exception& e) {
    // Not only syntax: a number beyond a double's range is an out-of-range error.
    return DecodeError{{}, e.what()};
  }
  Request request;
  if (document.is_null()) return request;
  if (!document.is_object()) {
    return DecodeError{{}, std::string("expected object, got ") + document.type_name()};
  }
  std::string error;
  // The id is read first so that a later type error can still be answered with it.
  if (!readText(document, "id", request.id, error)) return DecodeError{{}, error};
  if (!readText(document, "type", request.type, error) ||
      !readText(document, "server_ip", request.serverIp, error) ||
      !readText(document, "gateway", request.gateway, error)) {
    return DecodeError{request.id, error};
  }
  auto config = document.find("config");
  if (config != document.end() && !config->is_null()) {
    if (!config->is_object()) {
      return DecodeError{request.id,
                         std::string("field config: expected object, got ") + config->type_name()};
    }
    request.config = decodeConfig(*config);
  }
  return request;
}

std::string encodeLine(const Response& response) {
  ordered_json message;
  message["type"] = "response";
  if (!response.id.empty()) message["id"] = response.id;
  message["success"] = response.success;
  if (!response.error.empty()) message["error"] = response.error;
  if (!response.vpnState.empty()) message["vpn_state"] = response.vpnState;
  if (response.duration != 0) message["duration"] = response.duration;
  return dump(message);
}

std::string encodeLine(const StateEvent& event) {
  ordered_json message;
  message["type"] = "stateChanged";
  message["vpn_state"] = event.vpnState;
  if (event.duration != 0) message["duration"] = event.duration;
  if (!event.reason.empty()) message["reason"] = event.reason;
  return dump(message);
}

bool looksLikeHttp(std::string_view line) {
  constexpr std::string_view host = "host:";
  if (line.size() >= host.size()) {
    bool isHost = true;
    for (size_t i = 0; i < host.size(); ++i) {
      isHost = isHost && std::tolower(static_cast<unsigned char>(line[i])) == host[i];
    }
    if (isHost) return true;
  }
  // "METHOD target HTTP/1.x": an upper-case token, one target, then the version.
  auto firstBlank = line.find(' ');
  auto lastBlank = line.rfind(' ');
  if (firstBlank == std::string_view::npos || firstBlank == 0 || lastBlank == firstBlank) {
    return false;
  }
  for (char c : line.substr(0, firstBlank)) {
    if (c < 'A' || c > 'Z') return false;
  }
  return line.substr(lastBlank + 1).starts_with("HTTP/1.");
}

}  // namespace tarnwick
