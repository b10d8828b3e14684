#pragma once

#include <QUrl>

namespace tarnwick {

// The operator's addresses, chosen at build time (TARNWICK_API_BASE_URL and
// TARNWICK_WEBSITE_URL); each is https with scheme and host only.

/// The subscription service's base address.
QUrl subscriptionServiceUrl();
/// The operator's web site.
QUrl websiteUrl();
/// The contact page of the web site.
QUrl contactPageUrl();

}  // namespace tarnwick
