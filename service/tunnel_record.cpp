/*
 * Turns a TunnelRecord into one JSON line and back, so that a later process can find the server
 * route and gateway of a tunnel it did not take down.
 */
#include "tunnel_record.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

std::string encodeTunnelRecord(const TunnelRecord& record) {
  nlohmann::ordered_json object;
  object["server_ip"] = record.serverIP;
  object["gateway"] = record.gateway;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::optional<TunnelRecord> decodeTunnelRecord(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so it
  // gives no record instead of throwing.
  auto object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto serverIP = object.find("server_ip");
  auto gateway = object.find("gateway");
  if (serverIP == object.end() || !serverIP->is_string() || gateway == object.end() ||
      !gateway->is_string())
    return std::nullopt;
  return TunnelRecord{serverIP->get<std::string>(), gateway->get<std::string>()};
}

}  // namespace tarnwick
