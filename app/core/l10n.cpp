/*
 * Holds three compile-time catalogues of interface text, one per language, each an array of key
 * and text pairs in one shared key order. Static assertions check at build time that every
 * catalogue names each key once, gives every key a non-empty text and lists the keys in the
 * Japanese order. t picks a catalogue by exact language code and looks the key up by linear scan.
 * When that fails, it falls back first to the Japanese catalogue and then to the key itself. All
 * tables are constexpr, so no table is built at run time and there is no mutable state.
 */
#include "core/l10n.h"

#include <array>
#include <string_view>

namespace tarnwick {

namespace {

// Both views point at string literals with static storage, so entries never dangle.
struct Text {
  std::u16string_view key;
  std::u16string_view text;
};

// A table with more entries than this fails to compile; one with fewer gets empty trailing
// entries, which keysFilledAndDistinct rejects.
constexpr std::size_t kKeyCount = 45;
using Table = std::array<Text, kKeyCount>;

// clang-format off
constexpr Table kJapanese{{
    {u"appTitle", u"Tarnwick VPN"},
    {u"connected", u"接続済み"},
    {u"connecting", u"接続中..."},
    {u"disconnecting", u"切断中..."},
    {u"disconnected", u"未接続"},
    {u"tapConnect", u"クリックして接続"},
    {u"tapDisconnect", u"クリックして切断"},
    {u"noProfile", u"接続情報をインポートしてください"},
    {u"import_", u"取得"},
    {u"settings", u"設定"},
    {u"server", u"サーバー"},
    {u"port", u"ポート"},
    {u"protocol", u"プロトコル"},
    {u"encryption", u"暗号化方式"},
    {u"fetchTitle", u"サブスクリプション取得"},
    {u"emailLabel", u"メールアドレス"},
    {u"emailHint", u"登録メールアドレスを入力"},
    {u"passwordLabel", u"パスワード"},
    {u"passwordHint", u"メールに記載のパスワード"},
    {u"fetch", u"取得"},
    {u"fetchSuccess", u"接続情報を取得しました"},
    {u"fetchError", u"接続情報の取得に失敗しました"},
    {u"importTitle", u"サブスクリプション取得"},
    {u"importBtn", u"取得"},
    {u"importSuccess", u"接続情報を取得しました"},
    {u"importFailed", u"接続情報の取得に失敗しました"},
    {u"noSubscription", u"サブスクリプションが見つかりません"},
    {u"passwordMismatch", u"パスワードが一致する接続情報が見つかりません"},
    {u"deleteProfile", u"プロファイルを削除"},
    {u"website", u"ウェブサイト"},
    {u"contact", u"お問い合わせ"},
    {u"welcomeTitle", u"Tarnwick VPN へようこそ"},
    {u"welcomeSubtitle", u"高速・安全な Shadowsocks VPN"},
    {u"serviceSetup", u"VPNサービスセットアップ"},
    {u"serviceSetupDesc", u"Tarnwick VPN はShadowsocksプロトコルとClash/mihomoを使用して、高速で安全なVPN接続を提供します。\n\n初回のみVPNヘルパーのインストールが必要です。管理者パスワードが求められます。"},
    {u"installService", u"セットアップを開始"},
    {u"serviceInstalling", u"インストール中..."},
    {u"serviceError", u"サービスの起動に失敗しました"},
    {u"uninstallService", u"サービスをアンインストール"},
    {u"feature1", u"高速接続"},
    {u"feature1Desc", u"Shadowsocks で低遅延"},
    {u"feature2", u"強力な暗号化"},
    {u"feature2Desc", u"Shadowsocks プロトコル"},
    {u"feature3", u"ワンクリック"},
    {u"feature3Desc", u"簡単な接続操作"},
}};

constexpr Table kEnglish{{
    {u"appTitle", u"Tarnwick VPN"},
    {u"connected", u"Connected"},
    {u"connecting", u"Connecting..."},
    {u"disconnecting", u"Disconnecting..."},
    {u"disconnected", u"Disconnected"},
    {u"tapConnect", u"Click to connect"},
    {u"tapDisconnect", u"Click to disconnect"},
    {u"noProfile", u"Import connection info to start"},
    {u"import_", u"Fetch"},
    {u"settings", u"Settings"},
    {u"server", u"Server"},
    {u"port", u"Port"},
    {u"protocol", u"Protocol"},
    {u"encryption", u"Encryption"},
    {u"fetchTitle", u"Fetch Subscription"},
    {u"emailLabel", u"Email Address"},
    {u"emailHint", u"Enter your registered email"},
    {u"passwordLabel", u"Password"},
    {u"passwordHint", u"Password from your email"},
    {u"fetch", u"Fetch"},
    {u"fetchSuccess", u"Connection info fetched successfully"},
    {u"fetchError", u"Failed to fetch connection info"},
    {u"importTitle", u"Fetch Subscription"},
    {u"importBtn", u"Fetch"},
    {u"importSuccess", u"Connection info fetched successfully"},
    {u"importFailed", u"Failed to fetch connection info"},
    {u"noSubscription", u"No subscription found"},
    {u"passwordMismatch", u"No connection found matching this password"},
    {u"deleteProfile", u"Delete Profile"},
    {u"website", u"Website"},
    {u"contact", u"Contact Us"},
    {u"welcomeTitle", u"Welcome to Tarnwick VPN"},
    {u"welcomeSubtitle", u"Fast & Secure Shadowsocks VPN"},
    {u"serviceSetup", u"VPN Service Setup"},
    {u"serviceSetupDesc", u"Tarnwick VPN uses the Shadowsocks protocol with Clash/mihomo to provide fast and secure VPN connections.\n\nA one-time setup is required to install the VPN helper. You will be asked for your administrator password."},
    {u"installService", u"Start Setup"},
    {u"serviceInstalling", u"Installing..."},
    {u"serviceError", u"Failed to start service"},
    {u"uninstallService", u"Uninstall Service"},
    {u"feature1", u"Fast Connection"},
    {u"feature1Desc", u"Low latency with Shadowsocks"},
    {u"feature2", u"Strong Encryption"},
    {u"feature2Desc", u"Shadowsocks protocol"},
    {u"feature3", u"One Click"},
    {u"feature3Desc", u"Easy connect & disconnect"},
}};

constexpr Table kChinese{{
    {u"appTitle", u"Tarnwick VPN"},
    {u"connected", u"已连接"},
    {u"connecting", u"连接中..."},
    {u"disconnecting", u"断开中..."},
    {u"disconnected", u"未连接"},
    {u"tapConnect", u"点击连接"},
    {u"tapDisconnect", u"点击断开"},
    {u"noProfile", u"请导入连接信息"},
    {u"import_", u"获取"},
    {u"settings", u"设置"},
    {u"server", u"服务器"},
    {u"port", u"端口"},
    {u"protocol", u"协议"},
    {u"encryption", u"加密方式"},
    {u"fetchTitle", u"获取订阅"},
    {u"emailLabel", u"邮箱地址"},
    {u"emailHint", u"输入注册邮箱"},
    {u"passwordLabel", u"密码"},
    {u"passwordHint", u"邮件中的密码"},
    {u"fetch", u"获取"},
    {u"fetchSuccess", u"连接信息获取成功"},
    {u"fetchError", u"获取连接信息失败"},
    {u"importTitle", u"获取订阅"},
    {u"importBtn", u"获取"},
    {u"importSuccess", u"连接信息获取成功"},
    {u"importFailed", u"获取连接信息失败"},
    {u"noSubscription", u"未找到订阅"},
    {u"passwordMismatch", u"未找到匹配密码的连接信息"},
    {u"deleteProfile", u"删除配置"},
    {u"website", u"网站"},
    {u"contact", u"联系我们"},
    {u"welcomeTitle", u"欢迎使用 Tarnwick VPN"},
    {u"welcomeSubtitle", u"快速安全的 Shadowsocks VPN"},
    {u"serviceSetup", u"VPN 服务设置"},
    {u"serviceSetupDesc", u"Tarnwick VPN 使用 Shadowsocks 协议和 Clash/mihomo 提供快速安全的 VPN 连接。\n\n首次使用需要安装 VPN 助手，将请求管理员密码。"},
    {u"installService", u"开始设置"},
    {u"serviceInstalling", u"安装中..."},
    {u"serviceError", u"服务启动失败"},
    {u"uninstallService", u"卸载服务"},
    {u"feature1", u"快速连接"},
    {u"feature1Desc", u"Shadowsocks 低延迟"},
    {u"feature2", u"强加密"},
    {u"feature2Desc", u"Shadowsocks 协议"},
    {u"feature3", u"一键操作"},
    {u"feature3Desc", u"简单连接断开"},
}};
// clang-format on

struct Language {
  // Compared exactly with the requested code, so "ja-JP" or "EN" matches no entry and takes the
  // fallback.
  std::u16string_view code;
  // A reference to a namespace-scope constexpr table, so kLanguages stores no copies.
  const Table& table;
};

constexpr std::array<Language, 3> kLanguages{{
    {u"ja", kJapanese},
    {u"en", kEnglish},
    {u"zh", kChinese},
}};

// Consulted for unknown language codes; because all tables share their keys, a key absent from
// another table is absent here too, and t then returns the key.
constexpr const Table& kFallback = kJapanese;

// Every screen looks its texts up by key, so a key missing from one language would
// silently show Japanese there. The build refuses that instead.
constexpr bool sameKeysInSameOrder(const Table& a, const Table& b) {
  // Compares index by index, so the same keys in another order also fail, which keeps the tables
  // aligned line for line.
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (a[i].key != b[i].key) return false;
  }
  return true;
}

// Pairwise check, 45 × 44 / 2 = 990 key comparisons, evaluated by the compiler in the static
// assertions below.
constexpr bool keysFilledAndDistinct(const Table& table) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    // An entry left value-initialised by a short initialiser list has empty views and fails here.
    if (table[i].key.empty() || table[i].text.empty()) return false;
    for (std::size_t j = i + 1; j < kKeyCount; ++j) {
      if (table[i].key == table[j].key) return false;
    }
  }
  return true;
}

static_assert(keysFilledAndDistinct(kJapanese), "every key is named once and has a text");
static_assert(sameKeysInSameOrder(kJapanese, kEnglish), "English has the Japanese keys");
static_assert(sameKeysInSameOrder(kJapanese, kChinese), "Chinese has the Japanese keys");
// The keys are already known to be distinct and equal at this point; this repeat is what checks
// that each English and Chinese text is non-empty.
static_assert(keysFilledAndDistinct(kEnglish) && keysFilledAndDistinct(kChinese),
              "every text is filled in");

// Views QStringView's UTF-16 data in place as a u16string_view; no characters are copied.
std::u16string_view viewOf(QStringView text) {
  return {text.utf16(), static_cast<std::size_t>(text.size())};
}

// Linear scan over 45 entries; returns a pointer into the static table, never to a temporary.
const Text* find(const Table& table, std::u16string_view key) {
  for (const Text& entry : table) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Null when no language code matches exactly, which sends t to the fallback.
const Table* tableOf(std::u16string_view code) {
  for (const Language& language : kLanguages) {
    if (language.code == code) return &language.table;
  }
  return nullptr;
}

// toString copies the characters into a new QString that owns them.
QString toQString(std::u16string_view text) {
  return QStringView(text.data(), static_cast<qsizetype>(text.size())).toString();
}

}  // namespace

// Example: t(u"connected", u"en") gives "Connected"; t(u"connected", u"fr") finds no table and
// gives the Japanese text; t(u"nope", u"en") misses both lookups and returns "nope".
QString t(QStringView key, QStringView languageCode) {
  const std::u16string_view wanted = viewOf(key);
  if (const Table* table = tableOf(viewOf(languageCode))) {
    if (const Text* entry = find(*table, wanted)) return toQString(entry->text);
  }
  // Reached only when the code matched no language or its table lacked the key.
  if (const Text* entry = find(kFallback, wanted)) return toQString(entry->text);
  // Echoes the key, so a missing entry shows as its key rather than as an empty string.
  return key.toString();
}

}  // namespace tarnwick
