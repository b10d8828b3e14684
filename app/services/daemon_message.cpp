/*
 * Turns one raw line from the daemon into a JSON object: decodeStrictly refuses bytes that are not
 * valid UTF-8, and parseMessage accepts only an object.
 */
#include "services/daemon_message.h"

#include <QStringDecoder>

#include "core/errors.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

std::optional<QString> decodeStrictly(QByteArrayView bytes) {
  // Stateless: each call decodes its bytes alone, so a sequence cut off at the end counts as an
  // error rather than being carried over.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

Json parseMessage(const QString& line) {
  Json message;
  try {
    message = Json::parse(line.toStdString());
  } catch (const Json::exception& error) {
    // Not only parse_error: a number beyond a double's range is an out_of_range.
    throw FormatError(QString::fromUtf8(error.what()));
  }
  if (!message.is_object()) throw FormatError(u"message is not a JSON object"_s);
  return message;
}

}  // namespace tarnwick
