/*
 * Builds the operator's addresses from build-time macros; the contact page reuses the website
 * address with its path replaced by /contact/.
 */
#include "core/operator_urls.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

QUrl subscriptionServiceUrl() {
  return QUrl(QStringLiteral(TARNWICK_API_BASE_URL));
}

QUrl websiteUrl() {
  return QUrl(QStringLiteral(TARNWICK_WEBSITE_URL));
}

QUrl contactPageUrl() {
  QUrl url = websiteUrl();
  url.setPath(u"/contact/"_s);
  return url;
}

}  // namespace tarnwick
