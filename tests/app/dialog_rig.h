#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "core/theme/cross_fade.h"
#include "https_test_server.h"
#include "providers/providers.h"
#include "storage_fixture.h"
#include "tarnwick_desktop_app.h"
#include "wait_for.h"

/// The app's registry over a temporary preference store and a local HTTPS subscription
/// service, with the app's root window shown, for opening dialogs over it. The installer
/// works in a temporary tree.
class DialogRig {
 public:
  /// `service` replaces the local service's address, for a service that cannot be reached.
  explicit DialogRig(const TestCertificates& certificates, std::optional<QUrl> service = {})
      : server(certificates),
        providers(options(certificates, service.value_or(server.baseUrl()))),
        window(providers) {
    window.show();
  }

  /// Waits until the window can be drawn and clicked.
  bool shown() { return QTest::qWaitForWindowExposed(&window); }

  /// Switches to the other theme and waits until the window's blend has ended.
  bool toggleTheme() {
    test::waitFor(providers.themeModeProvider().toggle());
    return QTest::qWaitFor([this] { return window.findChild<tarnwick::CrossFade*>() == nullptr; });
  }

  StorageFixture storage;
  HttpsTestServer server;
  QTemporaryDir installerTree;
  tarnwick::Providers providers;
  tarnwick::TarnwickDesktopApp window;

 private:
  tarnwick::ProviderOptions options(const TestCertificates& certificates, const QUrl& service) {
    const QDir tree(installerTree.path());
    return {
        .makeStorage = [this] { return storage.makeStorage(); },
        .serviceInstaller = {.executableDir = tree.path(),
                             .launchDaemonsDir = tree.filePath(QStringLiteral("LaunchDaemons")),
                             .helperDir = tree.filePath(QStringLiteral("helper")),
                             .logDir = tree.filePath(QStringLiteral("logs")),
                             .tempDir = tree.path()},
        .subscriptionService = service,
        .subscriptionTls = certificates.clientConfiguration(),
    };
  }
};
