// The profile text kept under the preference key ss_profile, as the app reads it back at
// start. Whatever the text, it is read or refused with a FormatError and nothing else,
// and a profile read from it is stored and read back unchanged.
//
// Input: the stored text, read both as UTF-8 and as UTF-16 (the preference store hands
// over any text a string can hold, unpaired surrogates included).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/errors.h"
#include "models/ss_profile.h"
#include "profile_check.h"

namespace {

void readStored(const QString& text) {
  std::optional<tarnwick::SsProfile> profile;
  try {
    profile = tarnwick::SsProfile::fromJson(text);
  } catch (const tarnwick::FormatError&) {
    return;
  }
  tarnwick::checkStoredFormRoundTrip(*profile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  readStored(QString::fromUtf8(bytes, static_cast<qsizetype>(size)));
  readStored(QString::fromUtf16(reinterpret_cast<const char16_t*>(data),
                                static_cast<qsizetype>(size / 2)));
  return 0;
}
