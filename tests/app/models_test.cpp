/*
 * Tests the models: SsProfile's stored JSON form (toJson and fromJson), its service form (fromApi)
 * and its isValid rule, plus VpnConnectionState's copyWith and the text form of VpnStatus. Row
 * tables from the _data methods drive the reading and validity tests. A row marked fails expects
 * FormatError and checks nothing more. The QTest::toString specialisation lets a failing QCOMPARE
 * print VpnStatus values through textForm.
 */
#include <QTest>

#include "core/errors.h"
#include "models/ss_profile.h"
#include "models/vpn_connection_state.h"

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using tarnwick::FormatError;
using tarnwick::Json;
using tarnwick::SsProfile;
using tarnwick::VpnConnectionState;
using tarnwick::VpnStatus;

namespace QTest {
// qstrdup returns a heap copy, which Qt Test frees after printing it.
template <>
char* toString(const VpnStatus& status) {
  return qstrdup(qPrintable(tarnwick::textForm(status)));
}
}  // namespace QTest

class ModelsTest : public QObject {
  Q_OBJECT

 private slots:
  void storedFormRoundTripsInMemberOrder();
  void storedFormReading_data();
  void storedFormReading();
  void serviceFormReading_data();
  void serviceFormReading();
  void validityTrimsNothingAndIgnoresEmail_data();
  void validityTrimsNothingAndIgnoresEmail();
  void copyWithNeverCarriesTheError();
  void statusTextForm();
};

void ModelsTest::storedFormRoundTripsInMemberOrder() {
  // The password mixes a non-ASCII letter, a space, a quote and a backslash, so the expected JSON
  // pins how each is written. The empty email still appears as "".
  const SsProfile profile(u"vpn.example.net"_s, 8388, u"pä ss\"\\"_s, u"AES-256-CFB"_s, {});
  // The exact string fixes the member order (serverIp, port, password, method, email) and a
  // compact form with no spaces.
  QCOMPARE(
      profile.toJson(),
      uR"({"serverIp":"vpn.example.net","port":8388,"password":"pä ss\"\\","method":"AES-256-CFB","email":""})"_s);

  const SsProfile back = SsProfile::fromJson(profile.toJson());
  QCOMPARE(back.serverIp(), profile.serverIp());
  QCOMPARE(back.port(), profile.port());
  QCOMPARE(back.password(), profile.password());
  QCOMPARE(back.method(), profile.method());
  // An empty email comes back as an empty QString.
  QCOMPARE(back.email(), QString());
}

void ModelsTest::storedFormReading_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("fails");
  QTest::addColumn<QString>("serverIp");
  QTest::addColumn<qint64>("port");
  QTest::addColumn<QString>("method");
  QTest::addColumn<bool>("valid");

  const QString cfb = u"AES-256-CFB"_s;
  // Missing members take defaults: an empty server, port 0 and method AES-256-CFB. A profile read
  // this way is not valid.
  QTest::newRow("empty object takes defaults")
      << u"{}"_s << false << QString() << 0LL << cfb << false;
  QTest::newRow("complete")
      << uR"({"serverIp":"1.2.3.4","port":443,"password":"p","method":"chacha20","email":"a@b"})"_s
      << false << u"1.2.3.4"_s << 443LL << u"chacha20"_s << true;
  // A null member reads the same as a missing one.
  QTest::newRow("null members take defaults")
      << uR"({"serverIp":null,"port":null,"password":"p","method":null})"_s << false << QString()
      << 0LL << cfb << false;
  QTest::newRow("unknown members ignored")
      << uR"({"serverIp":"h","port":1,"password":"p","extra":[1]})"_s << false << u"h"_s << 1LL
      << cfb << true;
  // Validity does not cap the port at 65535: 70000 passes, while the -1 row below and the
  // zero-port service row fail.
  QTest::newRow("port beyond TCP range stays valid")
      << uR"({"serverIp":"h","port":70000,"password":"p"})"_s << false << u"h"_s << 70000LL << cfb
      << true;
  QTest::newRow("negative port reads but is invalid")
      << uR"({"serverIp":"h","port":-1,"password":"p"})"_s << false << u"h"_s << -1LL << cfb
      << false;
  // The top level must be an object; an array, a bare string or non-JSON text all throw.
  QTest::newRow("array") << u"[]"_s << true << QString() << 0LL << QString() << false;
  QTest::newRow("not json") << u"serverIp=h"_s << true << QString() << 0LL << QString() << false;
  QTest::newRow("string") << u"\"x\""_s << true << QString() << 0LL << QString() << false;
  // The port must be a JSON integer. A string, 8388.0, 8e3 or a value past 64 bits all throw, even
  // when the number is whole.
  QTest::newRow("port as string") << uR"({"port":"8388"})"_s << true << QString() << 0LL
                                  << QString() << false;
  QTest::newRow("port with fraction")
      << uR"({"port":8388.0})"_s << true << QString() << 0LL << QString() << false;
  QTest::newRow("port with exponent")
      << uR"({"port":8e3})"_s << true << QString() << 0LL << QString() << false;
  QTest::newRow("port beyond 64 bits")
      << uR"({"port":18446744073709551615})"_s << true << QString() << 0LL << QString() << false;
  // 1E400 overflows a double and must be rejected rather than read as a number.
  QTest::newRow("number beyond any double")
      << uR"({"serverIp":"h","port":1E400})"_s << true << QString() << 0LL << QString() << false;
  // Members of the wrong type throw instead of being converted: a number is not taken as a server,
  // nor false as an email.
  QTest::newRow("number as serverIp")
      << uR"({"serverIp":1234})"_s << true << QString() << 0LL << QString() << false;
  QTest::newRow("bool as email") << uR"({"email":false})"_s << true << QString() << 0LL << QString()
                                 << false;
}

void ModelsTest::storedFormReading() {
  QFETCH(QString, text);
  QFETCH(bool, fails);
  // Failing rows only check the exception, because no profile exists to inspect.
  if (fails) {
    QVERIFY_THROWS_EXCEPTION(FormatError, SsProfile::fromJson(text));
    return;
  }
  const SsProfile profile = SsProfile::fromJson(text);
  QTEST(profile.serverIp(), "serverIp");
  QTEST(profile.port(), "port");
  QTEST(profile.method(), "method");
  QTEST(profile.isValid(), "valid");
}

void ModelsTest::serviceFormReading_data() {
  QTest::addColumn<QByteArray>("entry");
  QTest::addColumn<bool>("fails");
  QTest::addColumn<QString>("method");
  QTest::addColumn<bool>("valid");

  // The service form names the server "ip". The method defaults to AES-256-CFB when it is missing
  // or null, and extra members are ignored.
  QTest::newRow("without method") << R"({"ip":"h","port":8388,"password":"p"})"_ba << false
                                  << u"AES-256-CFB"_s << true;
  QTest::newRow("null method") << R"({"ip":"h","port":8388,"password":"p","method":null})"_ba
                               << false << u"AES-256-CFB"_s << true;
  QTest::newRow("own method and extra members")
      << R"({"ip":"h","port":8388,"password":"p","method":"rc4-md5","name":"Tokyo"})"_ba << false
      << u"rc4-md5"_s << true;
  QTest::newRow("zero port") << R"({"ip":"h","port":0,"password":"p"})"_ba << false
                             << u"AES-256-CFB"_s << false;
  // A serverIp key is ignored here, so the server stays empty and the profile reads but is
  // invalid.
  QTest::newRow("serverIp key is not read")
      << R"({"serverIp":"h","port":1,"password":"p"})"_ba << false << u"AES-256-CFB"_s << false;
  QTest::newRow("port as string") << R"({"ip":"h","port":"8388","password":"p"})"_ba << true
                                  << QString() << false;
  QTest::newRow("number as password")
      << R"({"ip":"h","port":1,"password":1})"_ba << true << QString() << false;
  QTest::newRow("not an object") << R"(["h",1])"_ba << true << QString() << false;
}

void ModelsTest::serviceFormReading() {
  QFETCH(QByteArray, entry);
  QFETCH(bool, fails);
  // The Json library parses the entry first, so these rows test fromApi's member checks, not JSON
  // syntax.
  const Json json = Json::parse(entry.toStdString());
  if (fails) {
    QVERIFY_THROWS_EXCEPTION(FormatError, SsProfile::fromApi(json, u"a@b.c"_s));
    return;
  }
  const SsProfile profile = SsProfile::fromApi(json, u"a@b.c"_s);
  // The email comes from fromApi's argument, not from the entry.
  QCOMPARE(profile.email(), u"a@b.c"_s);
  QTEST(profile.method(), "method");
  QTEST(profile.isValid(), "valid");
}

void ModelsTest::validityTrimsNothingAndIgnoresEmail_data() {
  QTest::addColumn<QString>("serverIp");
  QTest::addColumn<qint64>("port");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("method");
  QTest::addColumn<bool>("valid");

  // Nothing is trimmed: a single blank counts as a password.
  QTest::newRow("blank password") << u"h"_s << 1LL << u" "_s << u"m"_s << true;
  QTest::newRow("empty server") << QString() << 443LL << u"p"_s << u"m"_s << false;
  QTest::newRow("empty password") << u"h"_s << 443LL << QString() << u"m"_s << false;
  QTest::newRow("empty method") << u"h"_s << 443LL << u"p"_s << QString() << false;
  // The method is checked only for emptiness, so an unknown cipher name passes.
  QTest::newRow("unknown cipher") << u"h"_s << 1LL << u"p"_s << u"no-such-cipher"_s << true;
}

void ModelsTest::validityTrimsNothingAndIgnoresEmail() {
  QFETCH(QString, serverIp);
  QFETCH(qint64, port);
  QFETCH(QString, password);
  QFETCH(QString, method);
  // Every row passes an empty email, which shows the email plays no part in validity.
  QTEST(SsProfile(serverIp, port, password, method, {}).isValid(), "valid");
}

void ModelsTest::copyWithNeverCarriesTheError() {
  const VpnConnectionState failed(VpnStatus::disconnected, 42s, u"boom"_s);

  // Setting one field through copyWith changes that field, keeps the 42 s duration and drops the
  // error message.
  const VpnConnectionState connected = failed.copyWith({.status = VpnStatus::connected});
  QCOMPARE(connected.status(), VpnStatus::connected);
  // 42 s converts exactly to 42,000,000 microseconds, the duration's unit.
  QCOMPARE(connected.connectionDuration(), std::chrono::microseconds(42s));
  QCOMPARE(connected.errorMessage(), std::nullopt);

  // Even an empty copyWith clears the error, so a copy never inherits it.
  const VpnConnectionState cleared = failed.copyWith();
  QCOMPARE(cleared.status(), VpnStatus::disconnected);
  QCOMPARE(cleared.connectionDuration(), std::chrono::microseconds(42s));
  QCOMPARE(cleared.errorMessage(), std::nullopt);

  // An error given explicitly is kept, and the status carries over from the source.
  const VpnConnectionState renamed = connected.copyWith({.errorMessage = u"new"_s});
  QCOMPARE(renamed.status(), VpnStatus::connected);
  QCOMPARE(renamed.errorMessage(), u"new"_s);

  // A default-built state is disconnected, with zero duration and no error.
  const VpnConnectionState initial;
  QCOMPARE(initial.status(), VpnStatus::disconnected);
  QCOMPARE(initial.connectionDuration(), 0us);
  QCOMPARE(initial.errorMessage(), std::nullopt);
}

void ModelsTest::statusTextForm() {
  // Each text form is the enum's name prefixed with "VpnStatus.".
  QCOMPARE(textForm(VpnStatus::disconnected), u"VpnStatus.disconnected"_s);
  QCOMPARE(textForm(VpnStatus::connecting), u"VpnStatus.connecting"_s);
  QCOMPARE(textForm(VpnStatus::connected), u"VpnStatus.connected"_s);
  QCOMPARE(textForm(VpnStatus::disconnecting), u"VpnStatus.disconnecting"_s);
}

QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"
