#pragma once

#include <QList>
#include <QUrl>

#include "core/url_opener.h"

/// Opens nothing: keeps the addresses the app asked to show, and answers as told.
class RecordingUrlOpener : public tarnwick::UrlOpener {
 public:
  bool open(const QUrl& url) override {
    opened << url;
    return opens;
  }

  QList<QUrl> opened;
  /// What `open` answers: false plays a desktop without a browser.
  bool opens = true;
};
