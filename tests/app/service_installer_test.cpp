/*
 * Checks the installer's pure parts: where it looks for the daemon binary, the launchd property
 * list it writes and the shell and AppleScript text of its privileged commands. The daemon search
 * runs from an executable directory through an ordered candidate list, and the first existing
 * regular file becomes the daemon path, with the result logged once. An install repeats that
 * search and writes the property list into a temp directory before any privileged command runs.
 * The test case puts a directory of simulated tools at the front of PATH, and each test gets a
 * fresh SimDir whose recorded calls show whether anything privileged ran. The table of hostile
 * paths feeds both the property list check and the real shell round trip.
 */
#include "services/service_installer.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QXmlStreamReader>
#include <memory>

#include "log_capture.h"
#include "sim_kit.h"
#include "wait_for.h"

using namespace Qt::Literals::StringLiterals;
using tarnwick::ServiceInstaller;
using tarnwick::ServiceInstallerPaths;

namespace {

// Paths that break any quoting short of the full rules: both quote kinds, a blank, a
// backslash, shell metacharacters and a quote-escape lookalike.
const QStringList kHostilePaths = {
    u"/Apps/Tarnwick's VPN.app"_s,
    u"/Apps/\"Tarnwick\" VPN.app"_s,
    u"/Apps/back\\slash & co.app"_s,
    u"/Apps/trailing\\"_s,
    u"/Apps/$(touch injected) `id` ; rm -rf x |&"_s,
    u"/Apps/'\\'' \"\\\" \\\\\"'"_s,
    u"/Apps/日本語 <b>&amp;</b>.app"_s,
};

// Creates the parent directories and then an empty file. A QVERIFY here only returns from this
// helper, so a failure is recorded but the calling test carries on.
void makeFile(const QString& path) {
  QVERIFY(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  // Opening write-only creates the empty file; it is closed when the QFile goes out of scope.
  QVERIFY(file.open(QIODevice::WriteOnly));
}

/// The dict of a property list: each key with its string, its list of strings or its
/// boolean. Fails the test when the XML is not well formed.
QMap<QString, QVariant> parsePlist(const QString& text) {
  // Values are stored under the most recent key as they are read, so a dict is read flat and its
  // dict and plist tags are ignored.
  QMap<QString, QVariant> entries;
  QXmlStreamReader xml(text);
  QString key;
  QStringList array;
  // While this is true, strings collect into the array instead of being stored under the key.
  bool inArray = false;
  while (!xml.atEnd()) {
    xml.readNext();
    // End tags are checked before the start-element filter below, since that filter skips them;
    // the finished array goes under the key read before it, e.g. ProgramArguments maps to {daemon,
    // "run"}.
    if (xml.isEndElement() && xml.name() == u"array"_s) {
      entries[key] = array;
      inArray = false;
    }
    if (!xml.isStartElement()) continue;
    const QString name = xml.name().toString();
    if (name == u"key"_s) {
      // readElementText consumes everything up to the closing tag, so the text never shows up as a
      // later token.
      key = xml.readElementText();
    } else if (name == u"array"_s) {
      array.clear();
      inArray = true;
    } else if (name == u"string"_s) {
      const QString value = xml.readElementText();
      if (inArray) {
        array << value;
      } else {
        entries[key] = value;
      }
    } else if (name == u"true"_s || name == u"false"_s) {
      // An empty true or false element becomes a boolean; comparing the name with "true" yields
      // false for a false element.
      entries[key] = name == u"true"_s;
    }
  }
  if (xml.hasError()) qWarning() << "malformed property list:" << xml.errorString();
  // On a parse error the map is empty, so every lookup the caller makes returns an invalid
  // QVariant and its comparison fails.
  return xml.hasError() ? QMap<QString, QVariant>() : entries;
}

}  // namespace

/// The installer's pure parts: the search, the property list and the privileged commands,
/// the latter decoded by the osascript stand-in and run by a real shell.
class ServiceInstallerTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once, before any test function.
  void initTestCase();
  // Runs before each test function, and again for each data row.
  void init();

  void candidatesFollowTheSearchOrder_data();
  void candidatesFollowTheSearchOrder();
  void searchTakesTheFirstExistingFile_data();
  void searchTakesTheFirstExistingFile();
  void nothingFoundLogsTheCandidatesAndInstallWritesNothing();
  void unwritableTempDirFailsTheInstallBeforeAnyPrompt();

  void plistForAnOrdinaryPathIsExact();
  void plistNamesHostilePathsUnchanged();

  void everyPathReachesTheShellUnchanged_data();
  void everyPathReachesTheShellUnchanged();
  void standInRefusesMisquotedScripts_data();
  void standInRefusesMisquotedScripts();
  void privilegedCommandsAreExact();

 private:
  // Replaced in init(), which destroys the previous test's directory along with its recorded
  // calls.
  std::unique_ptr<tarnwick::sim::SimDir> sim_;
};

void ServiceInstallerTest::initTestCase() {
  // Anything started by name, such as osascript, is found in the simulated launchd bin directory
  // before the system copy.
  qputenv("PATH", QByteArray(tarnwick::sim::kLaunchdBinDir) + ':' + qgetenv("PATH"));
}

void ServiceInstallerTest::init() {
  sim_ = std::make_unique<tarnwick::sim::SimDir>();
  // Child processes read this variable, so each test's calls are recorded in its own directory.
  qputenv("TARNWICK_SIM_DIR", QByteArray::fromStdString(sim_->path()));
}

// Every list has thirteen entries: the file beside the executable, its bin subdirectory and the
// sibling Resources/bin, then ten ancestor bin directories starting at the executable directory
// itself. Once the walk reaches the root, the parent stays "/", so "/bin/tarnwick-daemon" repeats
// until the count is filled.
void ServiceInstallerTest::candidatesFollowTheSearchOrder_data() {
  QTest::addColumn<QString>("executableDir");
  QTest::addColumn<QStringList>("expected");
  const QString d = u"tarnwick-daemon"_s;
  QTest::newRow("bundle") << u"/Applications/T.app/Contents/MacOS"_s
                          << QStringList{
                                 u"/Applications/T.app/Contents/MacOS/"_s + d,
                                 u"/Applications/T.app/Contents/MacOS/bin/"_s + d,
                                 u"/Applications/T.app/Contents/Resources/bin/"_s + d,
                                 u"/Applications/T.app/Contents/MacOS/bin/"_s + d,
                                 u"/Applications/T.app/Contents/bin/"_s + d,
                                 u"/Applications/T.app/bin/"_s + d,
                                 u"/Applications/bin/"_s + d,
                                 u"/bin/"_s + d,
                                 u"/bin/"_s + d,
                                 u"/bin/"_s + d,
                                 u"/bin/"_s + d,
                                 u"/bin/"_s + d,
                                 u"/bin/"_s + d,
                             };
  QTest::newRow("root") << u"/"_s
                        << QStringList{u"/"_s + d,     u"/bin/"_s + d, u"/Resources/bin/"_s + d,
                                       u"/bin/"_s + d, u"/bin/"_s + d, u"/bin/"_s + d,
                                       u"/bin/"_s + d, u"/bin/"_s + d, u"/bin/"_s + d,
                                       u"/bin/"_s + d, u"/bin/"_s + d, u"/bin/"_s + d,
                                       u"/bin/"_s + d};
}

void ServiceInstallerTest::candidatesFollowTheSearchOrder() {
  QFETCH(QString, executableDir);
  QFETCH(QStringList, expected);
  // Compared as a whole list, so order and the duplicated entries both count.
  QCOMPARE(tarnwick::daemonCandidates(executableDir), expected);
}

// Paths are relative to a temporary root, and App.app/Contents/MacOS is always created as the
// executable directory.
void ServiceInstallerTest::searchTakesTheFirstExistingFile_data() {
  QTest::addColumn<QStringList>("files");
  QTest::addColumn<QStringList>("directories");
  QTest::addColumn<QString>("expected");
  const QString macos = u"App.app/Contents/MacOS/tarnwick-daemon"_s;
  const QString macosBin = u"App.app/Contents/MacOS/bin/tarnwick-daemon"_s;
  const QString resources = u"App.app/Contents/Resources/bin/tarnwick-daemon"_s;
  QTest::newRow("beside the executable wins")
      << QStringList{resources, macosBin, macos} << QStringList() << macos;
  QTest::newRow("bin beside the executable before Resources")
      << QStringList{resources, macosBin} << QStringList() << macosBin;
  QTest::newRow("bundle resources") << QStringList{resources} << QStringList() << resources;
  // A directory sitting at the first candidate's path is skipped, so the search falls through to
  // Resources.
  QTest::newRow("a directory of that name is no daemon")
      << QStringList{resources} << QStringList{macos} << resources;
  // Found by the ancestor walk three levels up: MacOS, Contents, App.app, then the temporary root.
  QTest::newRow("bin of an ancestor")
      << QStringList{u"bin/tarnwick-daemon"_s} << QStringList() << u"bin/tarnwick-daemon"_s;
}

void ServiceInstallerTest::searchTakesTheFirstExistingFile() {
  QFETCH(QStringList, files);
  QFETCH(QStringList, directories);
  QFETCH(QString, expected);
  QTemporaryDir root;
  // Canonical form resolves any symlink in the temp location, so the expected paths are written
  // the same way as the reported ones.
  const QString base = QFileInfo(root.path()).canonicalFilePath() + u'/';
  QVERIFY(QDir().mkpath(base + u"App.app/Contents/MacOS"_s));
  for (const QString& file : files) makeFile(base + file);
  for (const QString& directory : directories) QVERIFY(QDir().mkpath(base + directory));

  // Started before the installer is constructed, because the search and its log line happen in the
  // constructor.
  LogCapture log;
  ServiceInstaller installer({.executableDir = base + u"App.app/Contents/MacOS"_s});
  QCOMPARE(installer.daemonPath(), base + expected);
  QCOMPARE(log.lines, QStringList{u"[Installer] Found daemon at: "_s + base + expected});
}

void ServiceInstallerTest::nothingFoundLogsTheCandidatesAndInstallWritesNothing() {
  QTemporaryDir root;
  const QString executableDir = QFileInfo(root.path()).canonicalFilePath() + u"/App.app/MacOS"_s;
  QVERIFY(QDir().mkpath(executableDir));
  const QString tempDir = root.filePath(u"tmp"_s);
  QVERIFY(QDir().mkpath(tempDir));
  const QStringList candidates = tarnwick::daemonCandidates(executableDir);
  // No candidate exists, so each of the thirteen is listed in the log line.
  QCOMPARE(candidates.size(), 13);
  const QString notFound =
      u"[Installer] Daemon not found. Searched: ["_s + candidates.join(u", "_s) + u']';

  LogCapture log;
  ServiceInstaller installer({.executableDir = executableDir, .tempDir = tempDir});
  // With nothing found, the daemon path falls back to the first candidate.
  QCOMPARE(installer.daemonPath(), executableDir + u"/tarnwick-daemon"_s);
  QCOMPARE(log.lines, QStringList{notFound});

  log.lines.clear();
  // install() searches again and logs the not-found line a second time before refusing. It writes
  // no file into the temp directory and starts no privileged command.
  QCOMPARE(test::waitFor(installer.install()), false);
  QCOMPARE(log.lines, (QStringList{notFound, u"[Installer] Daemon binary not found: "_s +
                                                 executableDir + u"/tarnwick-daemon"_s}));
  QCOMPARE(QDir(tempDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
  QCOMPARE(sim_->calls(), std::vector<std::string>());
}

void ServiceInstallerTest::unwritableTempDirFailsTheInstallBeforeAnyPrompt() {
  QTemporaryDir root;
  const QString executableDir = QFileInfo(root.path()).canonicalFilePath();
  makeFile(executableDir + u"/tarnwick-daemon"_s);
  // Never created, so writing the property list there must fail.
  const QString tempDir = executableDir + u"/gone"_s;

  LogCapture log;
  ServiceInstaller installer({.executableDir = executableDir, .tempDir = tempDir});
  QCOMPARE(test::waitFor(installer.install()), false);
  // The last of the three lines names the property list file, which is the label plus ".plist"
  // inside the temp directory. The empty call record shows the failure came before any privileged
  // prompt.
  QCOMPARE(log.lines.size(), 3);
  QVERIFY2(log.lines.last().startsWith(u"[Installer] Install error: "_s + tempDir +
                                       u"/online.tarnwick.vpn.daemon.plist: "_s),
           qPrintable(log.lines.last()));
  QCOMPARE(sim_->calls(), std::vector<std::string>());
}

// With no log directory given, the logs go under /Library/Logs/<label>, and the working directory
// is the daemon's parent. The expected text ends with a newline.
void ServiceInstallerTest::plistForAnOrdinaryPathIsExact() {
  ServiceInstaller installer({.executableDir = u"/Applications/Tarnwick.app/Contents/MacOS"_s});
  QCOMPARE(installer.buildPlist(
               u"/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tarnwick-daemon"_s),
           uR"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>online.tarnwick.vpn.daemon</string>
  <key>ProgramArguments</key>
  <array>
    <string>/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tarnwick-daemon</string>
    <string>run</string>
  </array>
  <key>WorkingDirectory</key>
  <string>/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon</string>
  <key>RunAtLoad</key>
  <true/>
  <key>KeepAlive</key>
  <true/>
  <key>StandardOutPath</key>
  <string>/Library/Logs/online.tarnwick.vpn.daemon/tarnwick-daemon.log</string>
  <key>StandardErrorPath</key>
  <string>/Library/Logs/online.tarnwick.vpn.daemon/tarnwick-daemon.err</string>
</dict>
</plist>
)"_s);
}

// The output is parsed rather than compared as text, so any valid XML escaping passes as long as
// each value decodes back unchanged.
void ServiceInstallerTest::plistNamesHostilePathsUnchanged() {
  for (const QString& dir : kHostilePaths) {
    const QString logDir = dir + u"/logs"_s;
    ServiceInstaller installer({.executableDir = u"/"_s, .logDir = logDir});
    const QString daemon = dir + u"/tarnwick-daemon"_s;
    const QMap<QString, QVariant> entries = parsePlist(installer.buildPlist(daemon));
    QCOMPARE(entries.value(u"Label"_s), QVariant(u"online.tarnwick.vpn.daemon"_s));
    QCOMPARE(entries.value(u"ProgramArguments"_s), QVariant(QStringList{daemon, u"run"_s}));
    // The working directory is the daemon's parent, which is the hostile directory itself.
    QCOMPARE(entries.value(u"WorkingDirectory"_s), QVariant(dir));
    QCOMPARE(entries.value(u"RunAtLoad"_s), QVariant(true));
    QCOMPARE(entries.value(u"KeepAlive"_s), QVariant(true));
    QCOMPARE(entries.value(u"StandardOutPath"_s), QVariant(logDir + u"/tarnwick-daemon.log"_s));
    QCOMPARE(entries.value(u"StandardErrorPath"_s), QVariant(logDir + u"/tarnwick-daemon.err"_s));
  }
}

void ServiceInstallerTest::everyPathReachesTheShellUnchanged_data() {
  QTest::addColumn<QString>("path");
  // Each row is named after its path, so a failure shows which path broke.
  for (const QString& path : kHostilePaths) QTest::newRow(qPrintable(path)) << path;
}

// printf prints each argument followed by a bar, so "path|path|" proves that each quoted word
// reached the shell as exactly one argument. The command runs in an empty directory, so any
// injected command that creates a file would make the final listing non-empty.
void ServiceInstallerTest::everyPathReachesTheShellUnchanged() {
  QFETCH(QString, path);
  QTemporaryDir cwd;
  QProcess osascript;
  osascript.setWorkingDirectory(cwd.path());
  osascript.start(
      u"osascript"_s,
      {u"-e"_s, tarnwick::appleScriptFor(u"printf '%s|' "_s + tarnwick::shellWord(path) + u' ' +
                                         tarnwick::shellWord(path))});
  QVERIFY(osascript.waitForFinished());
  // Any quoting error from the AppleScript or the shell would show up on stderr.
  QCOMPARE(osascript.readAllStandardError(), QByteArray());
  QCOMPARE(osascript.exitCode(), 0);
  QCOMPARE(QString::fromUtf8(osascript.readAllStandardOutput()), path + u'|' + path + u'|');
  QCOMPARE(QDir(cwd.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// Each row has one defect: a bare quote ends the string early, \n is an escape the decoder does
// not accept, the privileges clause is missing, or the final \" escapes the closing quote so the
// string never ends.
void ServiceInstallerTest::standInRefusesMisquotedScripts_data() {
  QTest::addColumn<QString>("script");
  QTest::newRow("bare double quote")
      << u"do shell script \"echo \"x\" with administrator privileges\n"_s;
  QTest::newRow("unknown escape")
      << u"do shell script \"echo \\n\" with administrator privileges\n"_s;
  QTest::newRow("no privileges") << u"do shell script \"echo\"\n"_s;
  QTest::newRow("unterminated") << u"do shell script \"echo \\\" with administrator privileges\n"_s;
}

void ServiceInstallerTest::standInRefusesMisquotedScripts() {
  QFETCH(QString, script);
  QProcess osascript;
  osascript.start(u"osascript"_s, {u"-e"_s, script});
  QVERIFY(osascript.waitForFinished());
  // Exit code 2 with empty stdout shows that the script was refused rather than run.
  QCOMPARE(osascript.exitCode(), 2);
  QCOMPARE(osascript.readAllStandardOutput(), QByteArray());
}

// The bootout is followed by ";" so a service that is not loaded does not stop the install. Every
// later step is joined by "&&", so any failure stops the rest, and launchctl load runs only after
// the property list is root-owned with mode 644.
void ServiceInstallerTest::privilegedCommandsAreExact() {
  const QString bundle = u"/Applications/Tarnwick.app/Contents/MacOS/"_s;
  const QString helper = u"/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon"_s;
  const QString plist = u"/Library/LaunchDaemons/online.tarnwick.vpn.daemon.plist"_s;
  QCOMPARE(
      tarnwick::installCommand({.tempPlist = u"/tmp/u/online.tarnwick.vpn.daemon.plist"_s,
                                .installedPlist = plist,
                                .daemon = bundle + u"tarnwick-daemon"_s,
                                .companions = {bundle + u"ssconnection"_s, bundle + u"tun2socks"_s},
                                .helperDir = helper,
                                .logDir = u"/Library/Logs/online.tarnwick.vpn.daemon"_s}),
      u"launchctl bootout system/online.tarnwick.vpn.daemon 2>/dev/null;"
      " rm -rf '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon'"
      " && mkdir -p '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon'"
      " '/Library/Logs/online.tarnwick.vpn.daemon'"
      " && cp '/Applications/Tarnwick.app/Contents/MacOS/tarnwick-daemon'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tarnwick-daemon'"
      " && cp '/Applications/Tarnwick.app/Contents/MacOS/ssconnection'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/ssconnection'"
      " && cp '/Applications/Tarnwick.app/Contents/MacOS/tun2socks'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tun2socks'"
      " && chown root:wheel '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon'"
      " '/Library/Logs/online.tarnwick.vpn.daemon'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tarnwick-daemon'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/ssconnection'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tun2socks'"
      " && chmod 755 '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon'"
      " '/Library/Logs/online.tarnwick.vpn.daemon'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tarnwick-daemon'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/ssconnection'"
      " '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon/tun2socks'"
      " && cp '/tmp/u/online.tarnwick.vpn.daemon.plist'"
      " '/Library/LaunchDaemons/online.tarnwick.vpn.daemon.plist'"
      " && chmod 644 '/Library/LaunchDaemons/online.tarnwick.vpn.daemon.plist'"
      " && chown root:wheel '/Library/LaunchDaemons/online.tarnwick.vpn.daemon.plist'"
      " && launchctl load -w '/Library/LaunchDaemons/online.tarnwick.vpn.daemon.plist'"_s);
  // Each step is joined by ";", so every removal is attempted even if an earlier one fails.
  QCOMPARE(tarnwick::uninstallCommand(plist, helper),
           u"launchctl bootout system/online.tarnwick.vpn.daemon 2>/dev/null;"
           " rm -f '/Library/LaunchDaemons/online.tarnwick.vpn.daemon.plist';"
           " rm -rf '/Library/PrivilegedHelperTools/online.tarnwick.vpn.daemon'"_s);
  QCOMPARE(tarnwick::restartCommand(),
           u"launchctl kickstart -k system/online.tarnwick.vpn.daemon"_s);
  // Backslashes and double quotes gain a backslash and single quotes stay as they are: echo "a\b"
  // 'c' becomes echo \"a\\b\" 'c' inside the AppleScript string, followed by the privileges clause
  // and a newline.
  QCOMPARE(tarnwick::appleScriptFor(u"echo \"a\\b\" 'c'"_s),
           u"do shell script \"echo \\\"a\\\\b\\\" 'c'\" with administrator privileges\n"_s);
}

// Runs the tests under a QCoreApplication, whose event loop the waits in these tests rely on.
QTEST_GUILESS_MAIN(ServiceInstallerTest)
#include "service_installer_test.moc"
