#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QWidget>

/// Saves what `widget` shows as build/.../screenshots/NAME.png, for a look by eye; at
/// another device pixel ratio (QT_SCALE_FACTOR=2) the name ends in "@2x".
inline bool saveScreenshot(QWidget& widget, const QString& name) {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.mkpath(QStringLiteral("screenshots"));
  // Lays out what changed since the last turn of the event loop, as the next frame would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const qreal ratio = widget.devicePixelRatioF();
  const QString suffix = ratio == 1 ? QString() : u'@' + QString::number(ratio) + u'x';
  return widget.grab().save(
      dir.filePath(QStringLiteral("screenshots/") + name + suffix + QStringLiteral(".png")));
}
