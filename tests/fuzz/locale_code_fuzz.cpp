// The language code kept under the preference key locale, as every screen uses it: the
// catalogue lookup. Whatever the code, each text is found, and it is the Japanese one
// unless the code is exactly one the catalogue knows.
//
// Input: the stored code, read both as UTF-8 and as UTF-16.

#include <QString>
#include <QStringView>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/l10n.h"

namespace {

void lookUp(const QString& code) {
  constexpr std::array<QStringView, 4> keys{u"appTitle", u"connected", u"importSuccess",
                                            u"serviceSetupDesc"};
  const bool known = code == u"ja" || code == u"en" || code == u"zh";
  for (QStringView key : keys) {
    const QString text = tarnwick::t(key, code);
    if (text.isEmpty() || text == key) std::abort();
    if (!known && text != tarnwick::t(key, u"ja")) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lookUp(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  lookUp(QString::fromUtf16(reinterpret_cast<const char16_t*>(data),
                            static_cast<qsizetype>(size / 2)));
  return 0;
}
