/*
 * A lazy registry: each provider method builds its object on the first call, from the factories
 * and settings in the options, and returns the same object afterwards. Building an object first
 * calls the providers it depends on, so their entries are recorded earlier. The destructor
 * releases the entries in reverse, calling dispose where a release is registered before freeing
 * the object.
 */
#include "providers/providers.h"

#include <utility>

namespace tarnwick {

Providers::Providers(ProviderOptions options) : options_(std::move(options)) {}

Providers::~Providers() {
  // An entry is made only after the entries it reads, so going backwards releases the
  // dependents first: the connection holder, then the VPN service, then the link.
  while (!releases_.empty()) {
    // The release is moved out and popped before it runs, so the vector no longer holds it during
    // the call.
    const std::function<void()> release = std::move(releases_.back());
    releases_.pop_back();
    release();
  }
}

template <typename T, typename Make, typename Release>
T& Providers::entry(std::unique_ptr<T>& slot, Make make, Release release) {
  if (!slot) {
    slot = make();
    // The release captures the member slot by reference; the destructor runs it before the members
    // are destroyed.
    releases_.push_back([&slot, release] {
      release(*slot);
      slot.reset();
    });
  }
  return *slot;
}

template <typename T, typename Make>
T& Providers::entry(std::unique_ptr<T>& slot, Make make) {
  // Entries without a release function are only freed.
  return entry(slot, std::move(make), [](T&) {});
}

StorageService& Providers::storageProvider() {
  return entry(storage_, options_.makeStorage);
}

ProfileNotifier& Providers::profileProvider() {
  return entry(profile_, [this] { return std::make_unique<ProfileNotifier>(storageProvider()); });
}

ConnectionNotifier& Providers::connectionProvider() {
  return entry(
      connection_,
      [this] { return std::make_unique<ConnectionNotifier>(vpnServiceProvider(), *this); },
      [](ConnectionNotifier& holder) { holder.dispose(); });
}

VpnService& Providers::vpnServiceProvider() {
  return entry(
      vpnService_,
      [this] { return std::make_unique<VpnService>(&serviceIpcProvider(), options_.vpnService); },
      [](VpnService& service) { service.dispose(); });
}

ServiceIpc& Providers::serviceIpcProvider() {
  return entry(
      serviceIpc_, [this] { return std::make_unique<ServiceIpc>(options_.serviceIpc); },
      [](ServiceIpc& ipc) { ipc.dispose(); });
}

LocaleNotifier& Providers::localeProvider() {
  return entry(locale_, [this] { return std::make_unique<LocaleNotifier>(storageProvider()); });
}

ThemeModeNotifier& Providers::themeModeProvider() {
  return entry(themeMode_,
               [this] { return std::make_unique<ThemeModeNotifier>(storageProvider()); });
}

ServiceInstaller& Providers::serviceInstallerProvider() {
  return entry(serviceInstaller_,
               [this] { return std::make_unique<ServiceInstaller>(options_.serviceInstaller); });
}

MutableState<bool>& Providers::serviceReadyProvider() {
  return entry(serviceReady_, [] { return std::make_unique<MutableState<bool>>(false); });
}

ApiService& Providers::apiServiceProvider() {
  return entry(apiService_, [this] {
    // Without a TLS configuration in the options, Qt's default configuration is used.
    return std::make_unique<ApiService>(
        options_.subscriptionService,
        options_.subscriptionTls.value_or(QSslConfiguration::defaultConfiguration()));
  });
}

}  // namespace tarnwick
