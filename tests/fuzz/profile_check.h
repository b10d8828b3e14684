#pragma once

#include <cstdlib>

#include "models/ss_profile.h"

namespace tarnwick {

inline bool sameProfile(const SsProfile& a, const SsProfile& b) {
  return a.serverIp() == b.serverIp() && a.port() == b.port() && a.password() == b.password() &&
         a.method() == b.method() && a.email() == b.email();
}

/// Aborts unless `profile` reads back unchanged from the stored form it writes: what
/// one run stores, the next run must find.
inline void checkStoredFormRoundTrip(const SsProfile& profile) {
  if (!sameProfile(SsProfile::fromJson(profile.toJson()), profile)) std::abort();
}

}  // namespace tarnwick
