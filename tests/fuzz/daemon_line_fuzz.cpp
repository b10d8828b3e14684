// One line from the daemon as the app's control link reads it: decoded strictly, parsed,
// then told apart as a response (by its type, matched by its id) or an event. Whatever
// the line, it is refused as malformed UTF-8, refused with a FormatError, or read;
// nothing else is thrown. A line that decodes is exactly its bytes, a leading byte order
// mark aside: nothing is repaired on the way.
//
// Input: the line without its line break.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/errors.h"
#include "core/json.h"
#include "services/daemon_message.h"

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(data, static_cast<qsizetype>(size));
  const std::optional<QString> line = tarnwick::decodeStrictly(bytes);
  if (!line) return 0;
  const QByteArray encoded = line->toUtf8();
  if (encoded != bytes && !(bytes.startsWith("\xEF\xBB\xBF") && encoded == bytes.sliced(3))) {
    std::abort();
  }
  if (line->isEmpty()) return 0;
  try {
    const tarnwick::Json message = tarnwick::parseMessage(*line);
    if (!message.is_object()) std::abort();
    if (tarnwick::optionalText(message, "type") == u"response"_s) {
      (void)tarnwick::optionalText(message, "id");
    }
  } catch (const tarnwick::FormatError&) {
  }
  return 0;
}
