/*
 * Drives ImportDialog through its real widgets against a local HTTPS server, checking the
 * messages, the stored profile, the stored e-mail and the keychain. The certificates are made once
 * for the whole run. Each test then gets a fresh DialogRig holding the window, the providers, the
 * storage and the server. Widgets are found by object name, and helpers type, click and wait as a
 * user would. Most checks read the message text through t() in the rig's starting language, ja,
 * unless a test switches the locale.
 */
#include "screens/import_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>
#include <memory>

#include "core/fire_and_forget.h"
#include "core/l10n.h"
#include "core/theme/icon_font.h"
#include "dialog_rig.h"
#include "screenshot.h"
#include "wait_for.h"

using namespace Qt::Literals::StringLiterals;
using namespace tarnwick;

namespace {

// Every canned service answer is a 200 with a JSON content type; only the body varies.
HttpAnswer jsonAnswer(QByteArray body) {
  return {200, {{"Content-Type", "application/json"}}, std::move(body)};
}

// Looks a widget up by object name. It returns null if there is no such child, and the callers
// dereference the result assuming it exists.
template <typename T>
T* part(QWidget* dialog, const QString& name) {
  return dialog->findChild<T*>(name);
}

QLineEdit* emailField(QWidget* dialog) {
  return part<QLineEdit>(dialog, u"emailField"_s);
}
QLineEdit* passwordField(QWidget* dialog) {
  return part<QLineEdit>(dialog, u"passwordField"_s);
}
QPushButton* fetchButton(QWidget* dialog) {
  return part<QPushButton>(dialog, u"fetchButton"_s);
}
QLabel* message(QWidget* dialog) {
  return part<QLabel>(dialog, u"message"_s);
}

/// Types into both fields as the user would, replacing what they held.
void fill(QWidget* dialog, const QString& email, const QString& password) {
  emailField(dialog)->clear();
  passwordField(dialog)->clear();
  QTest::keyClicks(emailField(dialog), email);
  QTest::keyClicks(passwordField(dialog), password);
}

void pressFetch(QWidget* dialog) {
  QTest::mouseClick(fetchButton(dialog), Qt::LeftButton);
}

// The message label becoming visible is taken as the sign that a fetch has finished. Waits up to
// 30 seconds.
bool waitForMessage(QWidget* dialog) {
  return QTest::qWaitFor([dialog] { return message(dialog)->isVisible(); }, 30000);
}

/// Lets deleteLater of a closed dialog take effect now.
void flushDeletes() {
  // Processes pending deleteLater calls at once, so a closed dialog is destroyed before the next
  // check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Starts a clock at the moment a widget is shown.
class ShowClock : public QObject {
 public:
  // elapsed returns -1 until the widget is first shown. The clock restarts on every Show event, so
  // it measures from the latest showing.
  explicit ShowClock(QWidget* widget) { widget->installEventFilter(this); }
  qint64 elapsed() const { return clock_.isValid() ? clock_.elapsed() : -1; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) clock_.start();
    // Returns false so the Show event still reaches the widget.
    return false;
  }

 private:
  QElapsedTimer clock_;
};

// One complete connection whose password is "pw". Tests use it wherever the match must succeed.
const QByteArray kOneConnection =
    R"({"connections":[{"ip":"vpn.example","port":8388,"password":"pw","method":"chacha20"}]})";

}  // namespace

class ImportDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void blankFieldsSendNothing_data();
  void blankFieldsSendNothing();
  void enterInAFieldDoesNotFetch();
  void outcomeOfTheAnswer_data();
  void outcomeOfTheAnswer();
  void unreachableServiceGivesNoSubscription();
  void refusedStoreGivesImportFailed();
  void successIsStoredAtOnceAndClosesASecondLater();
  void messagesKeepTheLanguageTheFetchStartedIn();
  void busyWhileFetchingAndClosableAtAnyTime();
  void closingDuringFetchStillStoresTheMatchedProfile();
  void fieldsShowHintsIconsAndMaskThePassword();
  void closesByItsControlsAndByAClickOutside_data();
  void closesByItsControlsAndByAClickOutside();
  void atMost400PixelsWideOverAnyWindow();
  void screenshots();

 private:
  ImportDialog* openDialog();

  // Made once in initTestCase and shared by every rig, because generating certificates takes
  // several openssl runs.
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<DialogRig> rig_;
};

void ImportDialogTest::initTestCase() {
  QVERIFY(loadIconFont());
  certificates_ = std::make_unique<TestCertificates>();
  QVERIFY2(certificates_->isValid(), "openssl could not make the test certificates");
}

void ImportDialogTest::init() {
  rig_ = std::make_unique<DialogRig>(*certificates_);
  QVERIFY(rig_->shown());
}

void ImportDialogTest::cleanup() {
  // Dialogs are deleted before the rig so none outlives the window and providers it refers to.
  for (auto* dialog : rig_->window.findChildren<ImportDialog*>()) delete dialog;
  rig_.reset();
}

// The dialog is a child of the rig's window. It returns null if the window is never exposed, and
// the callers QVERIFY that result.
ImportDialog* ImportDialogTest::openDialog() {
  auto* dialog = new ImportDialog(rig_->providers, &rig_->window);
  dialog->open();
  if (!QTest::qWaitForWindowExposed(dialog)) return nullptr;
  return dialog;
}

void ImportDialogTest::blankFieldsSendNothing_data() {
  QTest::addColumn<QString>("email");
  QTest::addColumn<QString>("password");
  QTest::newRow("both empty") << QString() << QString();
  QTest::newRow("e-mail empty") << QString() << u"pw"_s;
  QTest::newRow("e-mail blank") << u"   "_s << u"pw"_s;
  QTest::newRow("password empty") << u"a@b.c"_s << QString();
  QTest::newRow("password blank") << u"a@b.c"_s << u"  "_s;
}

// Each blank row must leave the button enabled and show no message. The later complete fetch must
// then be the service's only request; a count of 2 would mean a blank row had sent one.
void ImportDialogTest::blankFieldsSendNothing() {
  QFETCH(QString, email);
  QFETCH(QString, password);
  rig_->server.setHandler([](const QByteArray&) { return jsonAnswer("{}"); });
  ImportDialog* dialog = openDialog();
  QVERIFY(dialog);

  fill(dialog, email, password);
  pressFetch(dialog);
  QVERIFY(fetchButton(dialog)->isEnabled());
  QVERIFY(message(dialog)->isHidden());

  // A fetch with both fields filled is the first request the service sees.
  fill(dialog, u"a@b.c"_s, u"pw"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));
  QCOMPARE(rig_->server.targets().size(), 1);
}

void ImportDialogTest::enterInAFieldDoesNotFetch() {
  ImportDialog* dialog = openDialog();
  QVERIFY(dialog);
  fill(dialog, u"a@b.c"_s, u"pw"_s);

  // Presses both Return and the keypad Enter in each field. Neither may start a fetch or close the
  // dialog.
  for (QLineEdit* field : {emailField(dialog), passwordField(dialog)}) {
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter);
    // A fetch turns the button busy before its first wait.
    QVERIFY(fetchButton(dialog)->isEnabled());
    QCOMPARE(fetchButton(dialog)->text(), t(u"importBtn", u"ja"));
  }
  QVERIFY(dialog->isVisible());
}

void ImportDialogTest::outcomeOfTheAnswer_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("server");  // empty: nothing stored
  QTest::addColumn<qint64>("port");
  QTest::addColumn<QString>("method");

  // When several entries match the password, the first one wins.
  QTest::newRow("first of two matches")
      << QByteArray(R"({"connections":[)"
                    R"({"ip":"first.example","port":8388,"password":"pw","method":"chacha20"},)"
                    R"({"ip":"second.example","port":9000,"password":"pw","method":"rc4"}]})")
      << u"pw"_s << u"importSuccess"_s << u"first.example"_s << qint64{8388} << u"chacha20"_s;
  // The single "connection" object is used only when no entry in "connections" matches.
  QTest::newRow("connection when no entry of connections matches")
      << QByteArray(
             R"({"connections":[{"ip":"a","port":1,"password":"other","method":"m"}],)"
             R"("connection":{"ip":"single.example","port":443,"password":"pw","method":"m2"}})")
      << u"pw"_s << u"importSuccess"_s << u"single.example"_s << qint64{443} << u"m2"_s;
  // An entry whose password is a number is skipped rather than failing the whole answer.
  QTest::newRow("a password that is no text never matches")
      << QByteArray(
             R"({"connections":[{"ip":"a","port":1,"password":123}],)"
             R"("connection":{"ip":"single.example","port":443,"password":"pw","method":"m"}})")
      << u"pw"_s << u"importSuccess"_s << u"single.example"_s << qint64{443} << u"m"_s;
  // An entry that matches the password but lacks an ip is still chosen. It then fails as a
  // mismatch, and the valid "connection" is never reached.
  QTest::newRow("incomplete match in connections hides connection")
      << QByteArray(
             R"({"connections":[{"port":1,"password":"pw","method":"m"}],)"
             R"("connection":{"ip":"single.example","port":443,"password":"pw","method":"m"}})")
      << u"pw"_s << u"passwordMismatch"_s << QString() << qint64{0} << QString();
  // Passwords are compared case-sensitively, but the next row shows a trailing space typed by the
  // user does not prevent a match.
  QTest::newRow("password in other letter case")
      << kOneConnection << u"PW"_s << u"passwordMismatch"_s << QString() << qint64{0} << QString();
  QTest::newRow("typed password with trailing space")
      << kOneConnection << u"pw "_s << u"importSuccess"_s << u"vpn.example"_s << qint64{8388}
      << u"chacha20"_s;
  // A missing method falls back to AES-256-CFB.
  QTest::newRow("method missing")
      << QByteArray(R"({"connections":[{"ip":"vpn.example","port":8388,"password":"pw"}]})")
      << u"pw"_s << u"importSuccess"_s << u"vpn.example"_s << qint64{8388} << u"AES-256-CFB"_s;
  QTest::newRow("ip missing") << QByteArray(R"({"connections":[{"port":8388,"password":"pw"}]})")
                              << u"pw"_s << u"passwordMismatch"_s << QString() << qint64{0}
                              << QString();
  QTest::newRow("no connections at all") << QByteArray("{}") << u"pw"_s << u"passwordMismatch"_s
                                         << QString() << qint64{0} << QString();
  // Deeper than a stack holds when walked by recursion.
  constexpr qsizetype depth = 200'000;
  QTest::newRow("deeply nested member in the match")
      << R"({"connections":[{"ip":"vpn.example","port":8388,"password":"pw","method":"m","x":)" +
             QByteArray(depth, '[') + QByteArray(depth, ']') + "}]}"
      << u"pw"_s << u"importSuccess"_s << u"vpn.example"_s << qint64{8388} << u"m"_s;
  // Unlike a missing field, a port of the wrong type fails the import with importFailed.
  QTest::newRow("port as a string")
      << QByteArray(R"({"connections":[{"ip":"x","port":"8388","password":"pw","method":"m"}]})")
      << u"pw"_s << u"importFailed"_s << QString() << qint64{0} << QString();
  QTest::newRow("connections not an array")
      << QByteArray(R"({"connections":{"ip":"x","port":1,"password":"pw"}})") << u"pw"_s
      << u"importFailed"_s << QString() << qint64{0} << QString();
  // A non-object entry before the match fails the whole answer, even though a matching object
  // follows.
  QTest::newRow("no object met before the match")
      << QByteArray(R"({"connections":[7,{"ip":"x","port":1,"password":"pw"}]})") << u"pw"_s
      << u"importFailed"_s << QString() << qint64{0} << QString();
  QTest::newRow("connection not an object")
      << QByteArray(R"({"connection":"pw"})") << u"pw"_s << u"importFailed"_s << QString()
      << qint64{0} << QString();
}

void ImportDialogTest::outcomeOfTheAnswer() {
  QFETCH(QByteArray, answer);
  QFETCH(QString, typed);
  QFETCH(QString, key);
  QFETCH(QString, server);
  QFETCH(qint64, port);
  QFETCH(QString, method);
  // The lambda copies the row's answer, so it stays valid after the data variables go out of
  // scope.
  rig_->server.setHandler([=](const QByteArray&) { return jsonAnswer(answer); });
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);

  fill(dialog, u" user+vpn@example.com "_s, typed);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));

  QCOMPARE(message(dialog)->text(), t(key, u"ja"));
  const bool success = key == u"importSuccess"_s;
  QCOMPARE(message(dialog)->property("isSuccess").toBool(), success);
  QVERIFY(fetchButton(dialog)->isEnabled());
  QCOMPARE(rig_->server.targets(),
           QList<QByteArray>{"/api/subscription/status?email=user%2Bvpn%40example.com"});
  // What the home screen draws from is there the moment the message shows.
  const std::optional<SsProfile>& profile = rig_->providers.profileProvider().state();
  QCOMPARE(profile.has_value(), success);
  // On success the trimmed address is stored. On any failure nothing is stored, and the field
  // keeps what the user typed.
  QCOMPARE(rig_->storage.stored(u"ss_email"_s).toString(),
           success ? u"user+vpn@example.com"_s : QString());
  if (!success) {
    QVERIFY(!rig_->storage.stored(u"ss_profile"_s).isValid());
    QCOMPARE(emailField(dialog)->text(), u" user+vpn@example.com "_s);  // kept for a retry
    return;
  }
  QCOMPARE(profile->serverIp(), server);
  QCOMPARE(profile->port(), port);
  QCOMPARE(profile->method(), method);
  QCOMPARE(profile->password(), u"pw"_s);
  QCOMPARE(profile->email(), u"user+vpn@example.com"_s);
  // The password goes to the keychain as well as into the profile.
  QVERIFY(rig_->storage.keychain.password == std::optional<QString>(u"pw"_s));
}

void ImportDialogTest::unreachableServiceGivesNoSubscription() {
  // Binds a loopback port and then closes it, giving an address with no listener. The rig is
  // rebuilt to use it, so the fetch meets a refused connection.
  QTcpServer gone;
  QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
  const QUrl service(u"https://127.0.0.1:"_s + QString::number(gone.serverPort()));
  gone.close();
  rig_.reset();
  rig_ = std::make_unique<DialogRig>(*certificates_, service);
  QVERIFY(rig_->shown());
  ImportDialog* dialog = openDialog();
  QVERIFY(dialog);

  fill(dialog, u"a@b.c"_s, u"pw"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));

  QCOMPARE(message(dialog)->text(), t(u"noSubscription", u"ja"));
  QCOMPARE(message(dialog)->property("isSuccess").toBool(), false);
  QVERIFY(!rig_->providers.profileProvider().state());
  QVERIFY(!rig_->storage.stored(u"ss_email"_s).isValid());
}

void ImportDialogTest::refusedStoreGivesImportFailed() {
  rig_->server.setHandler([](const QByteArray&) { return jsonAnswer(kOneConnection); });
  // A failing keychain makes the whole import fail: no profile, no profile record and not even the
  // e-mail is stored.
  rig_->storage.keychain.failure = u"The keychain is locked"_s;
  ImportDialog* dialog = openDialog();
  QVERIFY(dialog);

  fill(dialog, u"a@b.c"_s, u"pw"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));

  QCOMPARE(message(dialog)->text(), t(u"importFailed", u"ja"));
  QVERIFY(!rig_->providers.profileProvider().state());
  QVERIFY(!rig_->storage.stored(u"ss_profile"_s).isValid());
  QVERIFY(!rig_->storage.stored(u"ss_email"_s).isValid());
  QVERIFY(fetchButton(dialog)->isEnabled());
}

void ImportDialogTest::successIsStoredAtOnceAndClosesASecondLater() {
  rig_->server.setHandler([](const QByteArray&) { return jsonAnswer(kOneConnection); });
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);
  QCOMPARE(emailField(dialog)->text(), QString());

  // Timing from the message's first showing checks that the dialog closes about a second after
  // success. The 990 ms bound leaves 10 ms of slack, and the wait allows up to 10 seconds.
  ShowClock sinceSuccess(message(dialog));
  fill(dialog, u"  me@example.com"_s, u"pw"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));
  QCOMPARE(message(dialog)->text(), t(u"importSuccess", u"ja"));
  QVERIFY(rig_->providers.profileProvider().state());
  QVERIFY(dialog->isVisible());

  QVERIFY(QTest::qWaitFor([&] { return dialog.isNull(); }, 10000));
  QVERIFY2(sinceSuccess.elapsed() >= 990, qPrintable(QString::number(sinceSuccess.elapsed())));

  // The next opening offers the address of this import.
  QPointer<ImportDialog> next = openDialog();
  QVERIFY(next);
  // The next dialog fills in the trimmed address of the last import, possibly after opening, hence
  // the wait. The password is left empty.
  QVERIFY(QTest::qWaitFor([&] { return emailField(next)->text() == u"me@example.com"_s; }));
  QCOMPARE(passwordField(next)->text(), QString());
  QVERIFY(message(next)->isHidden());
}

void ImportDialogTest::messagesKeepTheLanguageTheFetchStartedIn() {
  LocaleNotifier& locale = rig_->providers.localeProvider();
  test::waitFor(locale.setLocale(u"en"_s));
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);
  const QString title = u"title"_s;
  QCOMPARE(part<QLabel>(dialog, title)->text(), t(u"importTitle", u"en"));
  // The user switches to Chinese while the request is on its way.
  rig_->server.setHandler([&](const QByteArray&) {
    fireAndForget(locale.setLocale(u"zh"_s));
    return jsonAnswer("{}");
  });

  fill(dialog, u"a@b.c"_s, u"pw"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));

  QCOMPARE(message(dialog)->text(), t(u"passwordMismatch", u"en"));
  QCOMPARE(part<QLabel>(dialog, title)->text(), t(u"importTitle", u"zh"));
  QCOMPARE(part<QLabel>(dialog, u"emailLabel"_s)->text(), t(u"emailLabel", u"zh"));
  QCOMPARE(part<QLabel>(dialog, u"passwordLabel"_s)->text(), t(u"passwordLabel", u"zh"));
  QCOMPARE(emailField(dialog)->placeholderText(), t(u"emailHint", u"zh"));
  QCOMPARE(passwordField(dialog)->placeholderText(), t(u"passwordHint", u"zh"));
  QCOMPARE(fetchButton(dialog)->text(), t(u"importBtn", u"zh"));
}

void ImportDialogTest::busyWhileFetchingAndClosableAtAnyTime() {
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);
  struct Seen {
    bool enabled = true;
    bool spinner = false;
    QString text = u"?"_s;
    bool closable = false;
    bool messageHidden = false;
  } seen;
  // Looked at while the request is on its way.
  rig_->server.setHandler([&](const QByteArray&) {
    seen = {fetchButton(dialog)->isEnabled(), part<QWidget>(dialog, u"spinner"_s)->isVisible(),
            fetchButton(dialog)->text(), part<QToolButton>(dialog, u"closeButton"_s)->isEnabled(),
            message(dialog)->isHidden()};
    return jsonAnswer("{}");
  });

  fill(dialog, u"a@b.c"_s, u"pw"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));
  QCOMPARE(seen.enabled, false);
  QCOMPARE(seen.spinner, true);
  QCOMPARE(seen.text, QString());
  QCOMPARE(seen.closable, true);
  // A second fetch hides the first one's message while it runs.
  pressFetch(dialog);
  QVERIFY(QTest::qWaitFor([&] { return rig_->server.targets().size() == 2; }, 30000));
  QVERIFY(waitForMessage(dialog));
  QCOMPARE(seen.messageHidden, true);
  QVERIFY(!part<QWidget>(dialog, u"spinner"_s)->isVisible());
  QCOMPARE(fetchButton(dialog)->text(), t(u"importBtn", u"ja"));
}

void ImportDialogTest::closingDuringFetchStillStoresTheMatchedProfile() {
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);
  bool goneBeforeAnswer = false;
  // Clicks close from inside the handler and flushes the deletes, so the dialog is gone before the
  // answer is written. The profile and e-mail must still be stored.
  rig_->server.setHandler([&](const QByteArray&) {
    QTest::mouseClick(part<QToolButton>(dialog, u"closeButton"_s), Qt::LeftButton);
    flushDeletes();
    goneBeforeAnswer = dialog.isNull();
    return jsonAnswer(kOneConnection);
  });

  fill(dialog, u"late@example.com"_s, u"pw"_s);
  pressFetch(dialog);

  ProfileNotifier& profiles = rig_->providers.profileProvider();
  QVERIFY(QTest::qWaitFor([&] { return profiles.state().has_value(); }, 30000));
  QVERIFY(goneBeforeAnswer);
  QCOMPARE(profiles.state()->serverIp(), u"vpn.example"_s);
  QVERIFY(QTest::qWaitFor(
      [&] { return rig_->storage.stored(u"ss_email"_s).toString() == u"late@example.com"_s; }));
}

void ImportDialogTest::fieldsShowHintsIconsAndMaskThePassword() {
  ImportDialog* dialog = openDialog();
  QVERIFY(dialog);
  // The e-mail field takes focus once the dialog opens.
  QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == emailField(dialog); }));
  fill(dialog, u"a@b.c"_s, u"Se cret"_s);

  // "Se cret" has seven characters, space included, so seven U+2022 bullets are shown.
  QCOMPARE(passwordField(dialog)->displayText(), QString(7, QChar(0x2022)));
  QCOMPARE(emailField(dialog)->displayText(), u"a@b.c"_s);
  QCOMPARE(emailField(dialog)->placeholderText(), t(u"emailHint", u"ja"));
  QCOMPARE(passwordField(dialog)->placeholderText(), t(u"passwordHint", u"ja"));
  QVERIFY(emailField(dialog)->inputMethodHints() & Qt::ImhEmailCharactersOnly);
  // Each field carries exactly one action, expected to be its leading icon. The loop below checks
  // that every icon glyph exists in the icon font.
  QCOMPARE(emailField(dialog)->actions().size(), 1);
  QCOMPARE(passwordField(dialog)->actions().size(), 1);
  const QFontMetrics icons(iconFont(24));
  for (const char16_t icon : {Icon::fileDownload, Icon::mailOutline, Icon::vpnKey, Icon::close}) {
    QVERIFY2(icons.inFontUcs4(icon), qPrintable(QString::number(icon, 16)));
  }
}

void ImportDialogTest::closesByItsControlsAndByAClickOutside_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("close button") << u"close"_s;
  QTest::newRow("click outside") << u"outside"_s;
  QTest::newRow("Escape") << u"escape"_s;
}

void ImportDialogTest::closesByItsControlsAndByAClickOutside() {
  QFETCH(QString, how);
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);
  // A click on the card itself, outside any control, keeps the dialog.
  QTest::mouseClick(dialog->card(), Qt::LeftButton, {}, QPoint(4, 4));
  QVERIFY(dialog->isVisible());

  if (how == u"close"_s) {
    QTest::mouseClick(part<QToolButton>(dialog, u"closeButton"_s), Qt::LeftButton);
  } else if (how == u"outside"_s) {
    // (5, 5) is on the dialog's overlay, outside the card, so the click counts as a click outside.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
  } else {
    QTest::keyClick(emailField(dialog), Qt::Key_Escape);
  }
  QVERIFY(QTest::qWaitFor([&] { return dialog.isNull(); }));
  QVERIFY(!rig_->providers.profileProvider().state());
}

void ImportDialogTest::atMost400PixelsWideOverAnyWindow() {
  rig_->window.resize(900, 700);
  ImportDialog* dialog = openDialog();
  QVERIFY(dialog);
  // The dialog covers its window exactly, and a 900-pixel window gives a card of the full 400.
  QCOMPARE(dialog->geometry(), rig_->window.geometry());
  QCOMPARE(dialog->card()->width(), 400);

  // It follows its window, and a narrower window makes it narrower.
  rig_->window.resize(380, 600);
  QVERIFY(QTest::qWaitFor([&] { return dialog->geometry() == rig_->window.geometry(); }));
  QVERIFY(QTest::qWaitFor([&] { return dialog->card()->width() < 380; }));
  QVERIFY(dialog->card()->geometry().left() > 0);
}

void ImportDialogTest::screenshots() {
  rig_->window.resize(420, 680);
  // For each language, opens a filled dialog, shoots it and deletes it, then saves the shots side
  // by side under name.
  const auto shootLanguages = [&](const QString& name) {
    QList<QImage> shots;
    for (const QString& language : {u"ja"_s, u"en"_s, u"zh"_s}) {
      test::waitFor(rig_->providers.localeProvider().setLocale(language));
      QPointer<ImportDialog> dialog = openDialog();
      QVERIFY(dialog);
      fill(dialog, u"user@example.com"_s, u"secret"_s);
      shots << test::shotOf(rig_->window, *dialog);
      delete dialog;
    }
    QVERIFY(test::sideBySide(shots).save(test::screenshotPath(name)));
  };
  shootLanguages(u"import-light"_s);

  // Busy, refused and succeeded, in English.
  test::waitFor(rig_->providers.localeProvider().setLocale(u"en"_s));
  QPointer<ImportDialog> dialog = openDialog();
  QVERIFY(dialog);
  QList<QImage> states;
  // The shot taken inside the handler catches the busy state. The refused and succeeded states are
  // shot after each answer.
  rig_->server.setHandler([&](const QByteArray&) {
    states << test::shotOf(rig_->window, *dialog);
    return jsonAnswer("{}");
  });
  fill(dialog, u"user@example.com"_s, u"wrong"_s);
  pressFetch(dialog);
  QVERIFY(waitForMessage(dialog));
  states << test::shotOf(rig_->window, *dialog);
  rig_->server.setHandler([](const QByteArray&) { return jsonAnswer(kOneConnection); });
  fill(dialog, u"user@example.com"_s, u"pw"_s);
  pressFetch(dialog);
  // The message is already visible from the refusal, so the wait looks for isSuccess instead.
  QVERIFY(QTest::qWaitFor([&] { return message(dialog)->property("isSuccess").toBool(); }, 30000));
  states << test::shotOf(rig_->window, *dialog);
  QCOMPARE(states.size(), 3);
  QVERIFY(test::sideBySide(states).save(test::screenshotPath(u"import-states"_s)));
  delete dialog;

  // Shoots the same three languages again after switching the theme.
  QVERIFY(rig_->toggleTheme());
  shootLanguages(u"import-dark"_s);
}

QTEST_MAIN(ImportDialogTest)
#include "import_dialog_test.moc"
