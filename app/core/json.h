#pragma once

#include <nlohmann/json.hpp>

namespace tarnwick {

/// JSON as the app handles it: objects keep their keys in insertion order, so that what
/// the app writes (requests, the stored profile) comes out in the order it was built.
using Json = nlohmann::ordered_json;

}  // namespace tarnwick
