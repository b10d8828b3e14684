#pragma once

#include <QCoroTask>
#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tarnwick {

/// The canonical directory of the running executable (Contents/MacOS inside a bundle).
QString runningExecutableDir();

/// Where the installer looks and writes. The app always uses the defaults, the macOS
/// locations; tests point them into a temporary tree.
struct ServiceInstallerPaths {
  /// Where the search for the daemon starts.
  QString executableDir = runningExecutableDir();
  QString launchDaemonsDir = QStringLiteral("/Library/LaunchDaemons");
  /// The root-owned home of the installed daemon and its two outside programs.
  QString helperDir = QStringLiteral("/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon");
  /// The root-owned folder of the daemon's standard output and error.
  QString logDir = QStringLiteral("/Library/Logs/online.tarnwick.vpn.daemon");
  /// Where the property list waits for the privileged copy (per user on macOS).
  QString tempDir = QDir::tempPath();
};

/// The 13 places searched for tarnwick-daemon, in order, duplicates kept.
QStringList daemonCandidates(const QString& executableDir);

/// `path` as one single-quoted shell word that reaches the command unchanged.
QString shellWord(const QString& path);

/// The AppleScript that runs `shellCommand` as root after the administrator prompt.
QString appleScriptFor(const QString& shellCommand);

/// What one installation copies and where.
struct InstallPlan {
  QString tempPlist;
  QString installedPlist;
  QString daemon;
  /// The outside programs found beside the daemon; missing ones are not copied.
  QStringList companions;
  QString helperDir;
  QString logDir;
};

/// The privileged command that puts the daemon, its companions and its property list
/// in place, owned by root, and loads the job. Every step depends on the one before.
QString installCommand(const InstallPlan& plan);

/// The privileged command that unloads the job and removes the list and the helper folder.
QString uninstallCommand(const QString& installedPlist, const QString& helperDir);

/// The privileged command that kills and restarts the job.
QString restartCommand();

/// Installs tarnwick-daemon as the launchd job online.tarnwick.vpn.daemon through the
/// administrator prompt, restarts it, probes its control port and removes it. It keeps
/// no state: every answer comes from the file system and the network. Operations copy
/// what they need before their first wait, so they finish safely even when the
/// installer is destroyed meanwhile.
class ServiceInstaller : public QObject {
  Q_OBJECT

 public:
  explicit ServiceInstaller(ServiceInstallerPaths paths = {}, QObject* parent = nullptr);

  /// The daemon inside the app: the first candidate that is a file, else the first
  /// candidate. Logs what it found.
  QString daemonPath() const;
  /// The launchd property list that runs `daemonPath` with "run" in its folder.
  QString buildPlist(const QString& daemonPath) const;

  /// Whether the property list is installed.
  bool isInstalled() const;
  /// Whether something accepts connections on the daemon's control port within 2 s.
  QCoro::Task<bool> isRunning() const;
  /// Installs and loads the job; true when the daemon answers or at least the list is
  /// in place. False when the daemon is missing or the privileged command failed.
  QCoro::Task<bool> install();
  /// True when the daemon answers, restarting the job first if it does not.
  QCoro::Task<bool> start();
  /// True when the daemon answers now or after a restart; never installs.
  QCoro::Task<bool> ensureReady();
  /// Unloads and removes the job; true when the property list is gone.
  QCoro::Task<bool> uninstall();

 private:
  QString installedPlist() const;

  const ServiceInstallerPaths paths_;
};

}  // namespace tarnwick
