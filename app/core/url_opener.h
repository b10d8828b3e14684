#pragma once

#include <QUrl>

namespace tarnwick {

/// Shows web pages in the user's default browser. The app opens through the desktop;
/// tests record what would have been opened.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;

  /// False when no browser took the address; callers go on either way.
  virtual bool open(const QUrl& url) = 0;
};

/// Opens through the desktop's own handler for the address's scheme.
class DesktopUrlOpener : public UrlOpener {
 public:
  bool open(const QUrl& url) override;
};

}  // namespace tarnwick
