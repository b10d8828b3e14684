/*
 * Installs, starts, checks and removes the daemon as a launchd system job. Privileged work is
 * built as one shell command string, quoted word by word with shellWord, wrapped by appleScriptFor
 * and run through osascript behind an administrator prompt. Readiness is judged by a TCP probe of
 * the daemon's port: ensureReady and start probe first, restart only when nothing answers, and
 * then poll. install writes the plist to the temp directory, and the privileged command copies it
 * into place.
 */
#include "services/service_installer.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <memory>

#include "core/app_log.h"
#include "core/completion.h"
#include "core/daemon_endpoint.h"

namespace tarnwick {

using namespace Qt::Literals::StringLiterals;

namespace {

// kLabel names the launchd job inside the plist, in every launchctl command and in the plist's
// file name.
const QString kDaemonName = u"tarnwick-daemon"_s;
const QString kLabel = u"online.tarnwick.vpn.daemon"_s;
const QString kPlistName = kLabel + u".plist"_s;
// Beside the daemon in the bundle; the daemon starts them from its own folder.
const QStringList kCompanionNames = {u"ssconnection"_s, u"tun2socks"_s};

// The poll waits kPollPause before each of kPollRounds probes, and each probe takes up to
// kProbeTimeout, so a full poll gives up after 10 to 30 seconds.
constexpr std::chrono::seconds kProbeTimeout{2};
constexpr std::chrono::seconds kPollPause{1};
constexpr int kPollRounds = 10;

// The path without its last component; the root stays the root.
QString parentOf(const QString& path) {
  // For example, "/a/b" gives "/a", "/a" gives "/" (slash at 0), and a path with no slash also
  // gives "/" (index -1).
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? u"/"_s : path.left(slash);
}

// Joins without doubling a slash: "/" with "x" gives "/x".
QString childOf(const QString& dir, const QString& name) {
  return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

QString xmlText(QString text) {
  // The & is escaped first, so the entities added for < and > are not escaped again.
  return text.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
}

QString quotedList(const QStringList& paths) {
  QStringList words;
  for (const QString& path : paths) words << shellWord(path);
  return words.join(u' ');
}

// Stops and unloads the job if it is loaded. Followed by ";", so what comes next runs
// either way: a job that is not loaded is no failure.
QString unloadStep() {
  // 2>/dev/null hides the message launchctl prints when the job is absent.
  return u"launchctl bootout system/"_s + kLabel + u" 2>/dev/null; "_s;
}

// exitStatus is -1 when osascript could not start or did not exit normally; otherwise it is
// osascript's exit code.
struct CommandOutcome {
  int exitStatus = 0;
  QString errorText;
};

// Runs `shellCommand` as root through osascript, which asks for the administrator
// password. No time-out: the prompt may stay open as long as the user likes.
QCoro::Task<CommandOutcome> runPrivileged(QString shellCommand) {
  QProcess osascript;
  osascript.setProgram(u"osascript"_s);
  osascript.setArguments({u"-e"_s, appleScriptFor(shellCommand)});
  // Standard input comes from the null device and standard output is thrown away; only standard
  // error is read, for the error text.
  osascript.setStandardInputFile(QProcess::nullDevice());
  osascript.setStandardOutputFile(QProcess::nullDevice());
  if (!co_await qCoro(osascript).start(QIODevice::ReadOnly)) {
    co_return CommandOutcome{.exitStatus = -1, .errorText = osascript.errorString()};
  }
  // -1 waits without limit, so the password prompt can stay open.
  co_await qCoro(osascript).waitForFinished(-1);
  const QString errorText = QString::fromLocal8Bit(osascript.readAllStandardError()).trimmed();
  // After a crash, Qt's error string is reported instead of the captured standard error.
  if (osascript.exitStatus() != QProcess::NormalExit) {
    co_return CommandOutcome{.exitStatus = -1, .errorText = osascript.errorString()};
  }
  co_return CommandOutcome{.exitStatus = osascript.exitCode(), .errorText = errorText};
}

// Callers test the probe's result through a variable: for `if (co_await probeDaemon())`
// GCC 12 built a coroutine whose frame was gone when the probe resumed it.
QCoro::Task<bool> probeDaemon() {
  // Settled by whichever comes first, so a refused connection answers at once rather
  // than at the time-out.
  auto outcome = std::make_shared<Completion<bool>>();
  // The socket and timer live in the coroutine frame, so they stay alive across the wait and go
  // away when the probe returns.
  QTcpSocket probe;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&probe, &QTcpSocket::connected, [outcome] { outcome->settle(true); });
  QObject::connect(&probe, &QTcpSocket::errorOccurred, [outcome] { outcome->settle(false); });
  QObject::connect(&deadline, &QTimer::timeout, [outcome] { outcome->settle(false); });
  deadline.start(kProbeTimeout);
  probe.connectToHost(daemonAddress(), kDaemonPort);
  const bool connected = co_await *outcome;
  // The probe only needed to know a connection could be made, so the connection is dropped at
  // once.
  probe.abort();
  co_return connected;
}

QCoro::Task<bool> pollUntilAnswering() {
  for (int round = 0; round < kPollRounds; ++round) {
    // Sleeps before each probe, since callers poll right after starting or restarting the daemon.
    co_await QCoro::sleepFor(kPollPause);
    const bool answering = co_await probeDaemon();
    if (answering) co_return true;
  }
  co_return false;
}

// The restart's own status is not looked at: a refused prompt shows in the probes.
QCoro::Task<bool> restartDaemon() {
  const bool answering = co_await probeDaemon();
  if (answering) co_return true;
  co_await runPrivileged(restartCommand());
  co_return co_await pollUntilAnswering();
}

// QSaveFile replaces the target only on commit, so a failed write leaves no half-written file;
// `error` must point to a string and receives the path and Qt's message.
bool writeTextFile(const QString& path, const QString& text, QString* error) {
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit()) {
    return true;
  }
  *error = path + u": "_s + file.errorString();
  return false;
}

}  // namespace

QString runningExecutableDir() {
  // The canonical path resolves symlinks, so the search starts from the folder where the
  // executable really is.
  return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

QStringList daemonCandidates(const QString& executableDir) {
  // The order is the search order. For D = /X.app/Contents/MacOS the list holds D/tarnwick-daemon,
  // D/bin/tarnwick-daemon and /X.app/Contents/Resources/bin/tarnwick-daemon, then
  // bin/tarnwick-daemon in D and in up to nine folders above it. Once the loop reaches the root it
  // repeats /bin.
  QStringList candidates = {
      childOf(executableDir, kDaemonName),
      childOf(executableDir, u"bin/"_s + kDaemonName),
      // D/../Resources/bin with the ".." resolved in the text; the root is its own parent.
      childOf(parentOf(executableDir), u"Resources/bin/"_s + kDaemonName),
  };
  QString dir = executableDir;
  for (int step = 0; step < 10; ++step) {
    candidates << childOf(dir, u"bin/"_s + kDaemonName);
    dir = parentOf(dir);
  }
  return candidates;
}

QString shellWord(const QString& path) {
  QString inner = path;
  // Single-quotes a word for sh, and each inner quote becomes '\'' (close, escaped quote, reopen):
  // it's becomes 'it'\''s'.
  return u'\'' + inner.replace(u'\'', u"'\\''"_s) + u'\'';
}

QString appleScriptFor(const QString& shellCommand) {
  QString escaped = shellCommand;
  // Backslashes are doubled before double quotes are escaped, so the escapes added for quotes are
  // not doubled again.
  escaped.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
  return u"do shell script \""_s + escaped + u"\" with administrator privileges\n"_s;
}

QString installCommand(const InstallPlan& plan) {
  // The job runs as root, so it runs a root-owned copy: a daemon left inside a
  // user-writable bundle could be swapped for any program before the next start. A job
  // still loaded from an earlier install is unloaded first, or its load would be refused.
  QStringList programs = {childOf(plan.helperDir, kDaemonName)};
  // The steps are joined by &&, so the first failure stops the rest and sets the exit status; only
  // the unload step at the head ignores its own failure.
  QStringList steps = {
      unloadStep() + u"rm -rf "_s + shellWord(plan.helperDir),
      u"mkdir -p "_s + quotedList({plan.helperDir, plan.logDir}),
      u"cp "_s + quotedList({plan.daemon, programs.first()}),
  };
  // Each companion found beside the daemon is copied into the helper folder under its own file
  // name and added to programs, so it gets the same owner and mode as the daemon.
  for (const QString& companion : plan.companions) {
    programs << childOf(plan.helperDir, QFileInfo(companion).fileName());
    steps << u"cp "_s + quotedList({companion, programs.last()});
  }
  const QStringList owned = QStringList{plan.helperDir, plan.logDir} + programs;
  // Folders and programs become root:wheel with mode 755, the installed plist becomes root:wheel
  // with mode 644, and only then is the job loaded.
  steps << u"chown root:wheel "_s + quotedList(owned) << u"chmod 755 "_s + quotedList(owned)
        << u"cp "_s + quotedList({plan.tempPlist, plan.installedPlist})
        << u"chmod 644 "_s + shellWord(plan.installedPlist)
        << u"chown root:wheel "_s + shellWord(plan.installedPlist)
        << u"launchctl load -w "_s + shellWord(plan.installedPlist);
  return steps.join(u" && "_s);
}

QString uninstallCommand(const QString& installedPlist, const QString& helperDir) {
  // The parts are separated by ";", so each removal runs even if an earlier one fails; the caller
  // judges success only by whether the plist is gone.
  return unloadStep() + u"rm -f "_s + shellWord(installedPlist) + u"; rm -rf "_s +
         shellWord(helperDir);
}

QString restartCommand() {
  return u"launchctl kickstart -k system/"_s + kLabel;
}

ServiceInstaller::ServiceInstaller(ServiceInstallerPaths paths, QObject* parent)
    : QObject(parent), paths_(std::move(paths)) {}

QString ServiceInstaller::daemonPath() const {
  // Returns the first candidate that is a regular file; when there is none it still returns the
  // first candidate, which install then rejects with the same isFile test.
  const QStringList candidates = daemonCandidates(paths_.executableDir);
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isFile()) {
      appLog(u"[Installer] Found daemon at: "_s + candidate);
      return candidate;
    }
  }
  appLog(u"[Installer] Daemon not found. Searched: ["_s + candidates.join(u", "_s) + u']');
  return candidates.first();
}

QString ServiceInstaller::buildPlist(const QString& daemonPath) const {
  // Every value put into the plist goes through xmlText. The job runs the daemon with the argument
  // run from the daemon's own folder, starts it on load, keeps it alive and sends its output to
  // the log folder.
  const auto string = [](const QString& text) {
    return u"<string>"_s + xmlText(text) + u"</string>"_s;
  };
  const QStringList lines = {
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"_s,
      u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"_s,
      u"<plist version=\"1.0\">"_s,
      u"<dict>"_s,
      u"  <key>Label</key>"_s,
      u"  "_s + string(kLabel),
      u"  <key>ProgramArguments</key>"_s,
      u"  <array>"_s,
      u"    "_s + string(daemonPath),
      u"    <string>run</string>"_s,
      u"  </array>"_s,
      u"  <key>WorkingDirectory</key>"_s,
      u"  "_s + string(parentOf(daemonPath)),
      u"  <key>RunAtLoad</key>"_s,
      u"  <true/>"_s,
      u"  <key>KeepAlive</key>"_s,
      u"  <true/>"_s,
      u"  <key>StandardOutPath</key>"_s,
      u"  "_s + string(childOf(paths_.logDir, u"tarnwick-daemon.log"_s)),
      u"  <key>StandardErrorPath</key>"_s,
      u"  "_s + string(childOf(paths_.logDir, u"tarnwick-daemon.err"_s)),
      u"</dict>"_s,
      u"</plist>"_s,
  };
  return lines.join(u'\n') + u'\n';
}

bool ServiceInstaller::isInstalled() const {
  return QFileInfo::exists(installedPlist());
}

QCoro::Task<bool> ServiceInstaller::isRunning() const {
  // The daemon counts as running when its port accepts a connection.
  return probeDaemon();
}

QCoro::Task<bool> ServiceInstaller::install() {
  const QString daemon = daemonPath();
  if (!QFileInfo(daemon).isFile()) {
    appLog(u"[Installer] Daemon binary not found: "_s + daemon);
    co_return false;
  }
  appLog(u"[Installer] Installing daemon from: "_s + daemon);

  InstallPlan plan{.tempPlist = childOf(paths_.tempDir, kPlistName),
                   .installedPlist = installedPlist(),
                   .daemon = daemon,
                   .helperDir = paths_.helperDir,
                   .logDir = paths_.logDir};
  for (const QString& name : kCompanionNames) {
    const QString companion = childOf(parentOf(daemon), name);
    if (QFileInfo(companion).isFile()) plan.companions << companion;
  }
  QString writeError;
  // The plist points at the copy in the helper folder, not at the bundle path found above, because
  // that copy is what the job runs.
  if (!writeTextFile(plan.tempPlist, buildPlist(childOf(paths_.helperDir, kDaemonName)),
                     &writeError)) {
    appLog(u"[Installer] Install error: "_s + writeError);
    co_return false;
  }

  const CommandOutcome outcome = co_await runPrivileged(installCommand(plan));
  appLog(u"[Installer] Install exit: "_s + QString::number(outcome.exitStatus));
  // The temporary plist is removed whatever the outcome.
  QFile::remove(plan.tempPlist);
  if (outcome.exitStatus != 0) {
    appLog(u"[Installer] Install error: "_s + outcome.errorText);
    co_return false;
  }
  const bool answering = co_await pollUntilAnswering();
  // Succeeds when the daemon answers within the poll or, failing that, when the installed plist
  // exists, so a daemon that is slow to come up still counts as installed.
  co_return answering || QFileInfo::exists(plan.installedPlist);
}

QCoro::Task<bool> ServiceInstaller::start() {
  co_return co_await restartDaemon();
}

// An answering daemon means ready with no prompt, and a missing plist means false with no prompt;
// only an installed but silent daemon brings the administrator prompt for a restart.
QCoro::Task<bool> ServiceInstaller::ensureReady() {
  const QString plist = installedPlist();
  const bool answering = co_await probeDaemon();
  if (answering) co_return true;
  if (!QFileInfo::exists(plist)) co_return false;
  co_return co_await restartDaemon();
}

QCoro::Task<bool> ServiceInstaller::uninstall() {
  const QString plist = installedPlist();
  const CommandOutcome outcome = co_await runPrivileged(uninstallCommand(plist, paths_.helperDir));
  appLog(u"[Installer] Uninstall exit: "_s + QString::number(outcome.exitStatus));
  // Success is judged only by the plist being gone; the exit status is just logged, so a refused
  // prompt that leaves the plist gives false.
  co_return !QFileInfo::exists(plist);
}

QString ServiceInstaller::installedPlist() const {
  return childOf(paths_.launchDaemonsDir, kPlistName);
}

}  // namespace tarnwick
