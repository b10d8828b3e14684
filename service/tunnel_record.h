#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// What a later process needs to undo a tunnel that this one built and could not take
/// down (it was killed, it crashed, the machine lost power): the proxy server's address,
/// the only route that differs from one tunnel to the next, and the gateway it went
/// through, for the log. The other routes and both programs are the same every time.
struct TunnelRecord {
  std::string serverIP;
  std::string gateway;

  bool operator==(const TunnelRecord&) const = default;
};

/// The record's file name in the daemon directory.
inline constexpr const char* kTunnelRecordFile = "tunnel-record.json";

/// One JSON object: {"server_ip":"...","gateway":"..."}.
std::string encodeTunnelRecord(const TunnelRecord& record);

/// The record in `text`; none unless it is such an object with both values as texts.
std::optional<TunnelRecord> decodeTunnelRecord(std::string_view text);

}  // namespace tarnwick
