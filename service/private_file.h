#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tarnwick {

/// Files that root writes in the daemon directory and reads back. Nothing already at a
/// path is followed or written through, so a name planted there (a link of either kind,
/// a FIFO, another user's file) can neither redirect root's writes nor feed it input.

/// Replaces whatever is at `path` with a new file holding `content`, readable and
/// writable by the owner only: written under a fresh name beside it, then renamed over.
Status writePrivateFile(const std::string& path, std::string_view content);

/// The content of `path` when it is a plain file of ours with no other link to it and
/// at most `maxSize` bytes long; none otherwise, also when it cannot be read.
std::optional<std::string> readPrivateFile(const std::string& path, std::size_t maxSize);

/// True for a plain file owned by this process's user with exactly one link.
bool isOwnPlainFile(const struct stat& info);

}  // namespace tarnwick
