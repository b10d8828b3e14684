#pragma once

#include <QString>
#include <QStringView>

namespace tarnwick {

/// The interface text of `key` in the language `languageCode` ("ja", "en" or "zh"). A
/// language the catalogue lacks, compared with case and without region, gives the
/// Japanese text; a key the catalogue lacks gives the key itself.
QString t(QStringView key, QStringView languageCode);

}  // namespace tarnwick
