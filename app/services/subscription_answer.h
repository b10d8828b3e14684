#pragma once

#include <QString>

#include "core/json.h"

namespace tarnwick {

/// The connection of the service's `answer` whose password is exactly `password`: the
/// first match in `connections`, else `connection` when it matches; null when none does.
/// It points into `answer`: an entry may nest deeper than a copy's recursion can go.
/// Throws FormatError when `connections` is not an array, when an entry looked at is not
/// an object, and when `connection` is looked at and is not an object.
const Json* pickConnection(const Json& answer, const QString& password);

}  // namespace tarnwick
