#pragma once

#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/state_holder.h"
#include "providers/connection_notifier.h"
#include "providers/locale_notifier.h"
#include "providers/profile_notifier.h"
#include "providers/theme_mode_notifier.h"
#include "services/api_service.h"
#include "services/service_installer.h"
#include "services/service_ipc.h"
#include "services/storage_service.h"
#include "services/vpn_service.h"

namespace tarnwick {

/// A value anyone holding the registry may assign; watchers are told of every assignment.
template <typename T>
class MutableState : public StateHolder<T> {
 public:
  using StateHolder<T>::StateHolder;
  using StateHolder<T>::setState;
};

/// How the registry makes the objects that reach outside the app. The app uses the
/// defaults; tests point them at a temporary store, a fake daemon and stand-ins.
struct ProviderOptions {
  std::function<std::unique_ptr<StorageService>()> makeStorage = [] {
    return std::make_unique<StorageService>();
  };
  ServiceIpcOptions serviceIpc;
  VpnServiceOptions vpnService;
  ServiceInstallerPaths serviceInstaller;
  QUrl subscriptionService = subscriptionServiceUrl();
  /// Whom the subscription client trusts; tests trust an authority of their own. None
  /// means the system's trust store, read only when the client is made: reading it loads
  /// the TLS libraries, which no start-up needs.
  std::optional<QSslConfiguration> subscriptionTls;
};

/// The app's shared objects, each made the first time something reads it and kept until
/// the registry goes, so that nothing (no connection, no preference, no keychain read)
/// happens before a screen needs it. A screen is handed the registry and reads the
/// entries it needs. Nothing is ever made anew, so an entry that depends on another
/// simply reads it. On destruction each entry is released after everything made from it.
class Providers {
 public:
  explicit Providers(ProviderOptions options = {});
  ~Providers();
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

  StorageService& storageProvider();
  ProfileNotifier& profileProvider();
  ConnectionNotifier& connectionProvider();
  VpnService& vpnServiceProvider();
  ServiceIpc& serviceIpcProvider();
  LocaleNotifier& localeProvider();
  ThemeModeNotifier& themeModeProvider();
  ServiceInstaller& serviceInstallerProvider();
  /// The daemon is installed, running and connected; false until the service gate says so.
  MutableState<bool>& serviceReadyProvider();
  ApiService& apiServiceProvider();

 private:
  /// The object in `slot`, made by `make` if there is none yet; `release` runs on it
  /// before it is destroyed with the registry.
  template <typename T, typename Make, typename Release>
  T& entry(std::unique_ptr<T>& slot, Make make, Release release);
  template <typename T, typename Make>
  T& entry(std::unique_ptr<T>& slot, Make make);

  const ProviderOptions options_;
  std::unique_ptr<StorageService> storage_;
  std::unique_ptr<ProfileNotifier> profile_;
  std::unique_ptr<ConnectionNotifier> connection_;
  std::unique_ptr<VpnService> vpnService_;
  std::unique_ptr<ServiceIpc> serviceIpc_;
  std::unique_ptr<LocaleNotifier> locale_;
  std::unique_ptr<ThemeModeNotifier> themeMode_;
  std::unique_ptr<ServiceInstaller> serviceInstaller_;
  std::unique_ptr<MutableState<bool>> serviceReady_;
  std::unique_ptr<ApiService> apiService_;
  /// One per made entry, in the order they were made; run backwards.
  std::vector<std::function<void()>> releases_;
};

}  // namespace tarnwick
