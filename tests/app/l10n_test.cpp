/*
 * Checks the t(key, language) lookup: fixed sample texts, a full key list in three languages, the
 * fallback for unknown languages, and the pass-through of unknown keys. Each _data method feeds Qt
 * Test rows into its matching test, and most tests loop over kLanguages and kKeys. Language codes
 * must match exactly. Anything else, including case variants, region suffixes, a leading blank or
 * an empty string, is expected to read as Japanese.
 */
#include "core/l10n.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using tarnwick::t;

namespace {

// The three codes with texts of their own, all in exact lower case.
const QStringList kLanguages{u"ja"_s, u"en"_s, u"zh"_s};

/// Every key the screens may ask for.
const QStringList kKeys{
    u"appTitle"_s,          u"connected"_s,     u"connecting"_s,       u"disconnecting"_s,
    u"disconnected"_s,      u"tapConnect"_s,    u"tapDisconnect"_s,    u"noProfile"_s,
    u"import_"_s,           u"settings"_s,      u"server"_s,           u"port"_s,
    u"protocol"_s,          u"encryption"_s,    u"fetchTitle"_s,       u"emailLabel"_s,
    u"emailHint"_s,         u"passwordLabel"_s, u"passwordHint"_s,     u"fetch"_s,
    u"fetchSuccess"_s,      u"fetchError"_s,    u"importTitle"_s,      u"importBtn"_s,
    u"importSuccess"_s,     u"importFailed"_s,  u"noSubscription"_s,   u"passwordMismatch"_s,
    u"deleteProfile"_s,     u"website"_s,       u"contact"_s,          u"welcomeTitle"_s,
    u"welcomeSubtitle"_s,   u"serviceSetup"_s,  u"serviceSetupDesc"_s, u"installService"_s,
    u"serviceInstalling"_s, u"serviceError"_s,  u"uninstallService"_s, u"feature1"_s,
    u"feature1Desc"_s,      u"feature2"_s,      u"feature2Desc"_s,     u"feature3"_s,
    u"feature3Desc"_s,
};

}  // namespace

class L10nTest : public QObject {
  Q_OBJECT

 private slots:
  void lookup_data();
  void lookup();
  void everyKeyHasItsOwnTextInEveryLanguage();
  void unknownLanguageFallsBackToJapanese_data();
  void unknownLanguageFallsBackToJapanese();
  void unknownKeyIsReturnedUnchanged_data();
  void unknownKeyIsReturnedUnchanged();
  void setupNoteKeepsItsTwoParagraphs();
  void sharedTextsAgreeWithinEachLanguage_data();
  void sharedTextsAgreeWithinEachLanguage();
};

void L10nTest::lookup_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("text");
  QTest::newRow("connected en") << u"connected"_s << u"en"_s << u"Connected"_s;
  QTest::newRow("connected zh") << u"connected"_s << u"zh"_s << u"已连接"_s;
  QTest::newRow("connected ja") << u"connected"_s << u"ja"_s << u"接続済み"_s;
  QTest::newRow("import_ en") << u"import_"_s << u"en"_s << u"Fetch"_s;
  QTest::newRow("welcomeSubtitle ja")
      << u"welcomeSubtitle"_s << u"ja"_s << u"高速・安全な Shadowsocks VPN"_s;
  QTest::newRow("passwordMismatch zh")
      << u"passwordMismatch"_s << u"zh"_s << u"未找到匹配密码的连接信息"_s;
  QTest::newRow("appTitle zh") << u"appTitle"_s << u"zh"_s << u"Tarnwick VPN"_s;
}

void L10nTest::lookup() {
  QFETCH(QString, key);
  QFETCH(QString, language);
  QTEST(t(key, language), "text");
}

void L10nTest::everyKeyHasItsOwnTextInEveryLanguage() {
  // Guards the list itself: adding or dropping a key without updating the count fails here first.
  QCOMPARE(kKeys.size(), 45);
  for (const QString& language : kLanguages) {
    for (const QString& key : kKeys) {
      const QString text = t(key, language);
      // Either an empty result or the key echoed back means the language lacks an entry; the
      // failure message names the language and the key.
      QVERIFY2(!text.isEmpty() && text != key, qPrintable(language + u' ' + key));
    }
  }
  // A language that falls back would pass the loop above; its own words tell it apart.
  QCOMPARE(t(u"settings"_s, u"en"_s), u"Settings"_s);
  QCOMPARE(t(u"settings"_s, u"zh"_s), u"设置"_s);
  QCOMPARE(t(u"settings"_s, u"ja"_s), u"設定"_s);
}

void L10nTest::unknownLanguageFallsBackToJapanese_data() {
  QTest::addColumn<QString>("language");
  // Case variants, region-tagged codes, a leading blank and the null string are all expected to
  // miss the table.
  for (const QString& code : {u"fr"_s, u"EN"_s, u"ZH"_s, u"JA"_s, u"en-US"_s, u"zh_CN"_s,
                              u"ja-JP"_s, u" en"_s, QString()}) {
    // Quotes around each code make the empty and blank-prefixed row names readable in the output.
    QTest::newRow(qPrintable(u'"' + code + u'"')) << code;
  }
}

void L10nTest::unknownLanguageFallsBackToJapanese() {
  QFETCH(QString, language);
  // Comparing with t(key, "ja") instead of fixed texts keeps this test valid when the Japanese
  // wording changes.
  for (const QString& key : kKeys) QCOMPARE(t(key, language), t(key, u"ja"_s));
}

void L10nTest::unknownKeyIsReturnedUnchanged_data() {
  QTest::addColumn<QString>("key");
  // Keys match case and spacing exactly, and a translated text such as Settings is not itself a
  // key.
  QTest::newRow("unknown") << u"notAKey"_s;
  QTest::newRow("other case") << u"Connected"_s;
  QTest::newRow("trailing blank") << u"connected "_s;
  QTest::newRow("a text, not a key") << u"Settings"_s;
  QTest::newRow("empty") << QString();
}

void L10nTest::unknownKeyIsReturnedUnchanged() {
  QFETCH(QString, key);
  // Adding an unknown and an empty language shows that the unknown-key rule holds on the Japanese
  // fallback path too.
  for (const QString& language : kLanguages + QStringList{u"fr"_s, QString()}) {
    QCOMPARE(t(key, language), key);
  }
}

void L10nTest::setupNoteKeepsItsTwoParagraphs() {
  for (const QString& language : kLanguages) {
    // Exactly two pieces after splitting on a blank line, with no single newline inside either,
    // means two paragraphs and no stray line breaks.
    const QStringList paragraphs = t(u"serviceSetupDesc"_s, language).split(u"\n\n"_s);
    QCOMPARE(paragraphs.size(), 2);
    QVERIFY(!paragraphs[0].contains(u'\n') && !paragraphs[1].contains(u'\n'));
  }
  QVERIFY(t(u"serviceSetupDesc"_s, u"en"_s)
              .endsWith(u"You will be asked for your administrator password."_s));
}

void L10nTest::sharedTextsAgreeWithinEachLanguage_data() {
  QTest::addColumn<QStringList>("keys");
  // Each row lists keys that must give the same text in every language, and the first key in each
  // row is the reference.
  QTest::newRow("fetch button") << QStringList{u"import_"_s, u"fetch"_s, u"importBtn"_s};
  QTest::newRow("dialog title") << QStringList{u"importTitle"_s, u"fetchTitle"_s};
  QTest::newRow("success") << QStringList{u"importSuccess"_s, u"fetchSuccess"_s};
  QTest::newRow("failure") << QStringList{u"importFailed"_s, u"fetchError"_s};
}

void L10nTest::sharedTextsAgreeWithinEachLanguage() {
  QFETCH(QStringList, keys);
  for (const QString& language : kLanguages) {
    for (const QString& key : keys) QCOMPARE(t(key, language), t(keys.first(), language));
  }
}

QTEST_GUILESS_MAIN(L10nTest)
#include "l10n_test.moc"
