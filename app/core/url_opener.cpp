/*
 * Forwards each address to QDesktopServices and returns its success flag.
 */
#include "core/url_opener.h"

#include <QDesktopServices>

namespace tarnwick {

bool DesktopUrlOpener::open(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

}  // namespace tarnwick
