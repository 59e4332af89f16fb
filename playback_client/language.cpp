// Language look-up: id -> file name (Lumora.ini) -> [Font] and [String Table].
#include "language.h"

#include <QLocale>

#include <cstdio>
#include <cstdlib>

#include "platform/ini.h"
#include "platform/paths.h"
#include "settings.h"

namespace lumora {
namespace {

struct BuiltInText {
  int key;
  const char* text;
};
constexpr BuiltInText kBuiltInTexts[] = {
    {1, "全部"},
    {2, "手动"},
    {3, "自动"},
    {4, "报警"},
    {5, "事件"},
    {6, "请先选择录像通道！"},
    {7, "请输入或选择远程服务器地址！"},
    {8, "请输入或选择网络存储中心地址！"},
    {9, "查询Socket连接失败！"},
    {10, "回放线程还未退出，不能播放"},
    {11, "数据Socket连接失败！"},
    {12, "服务器忙，在线人数太多，请稍候再用！"},
    {13, "远程数据库查询失败！"},
    {14, "录像文件打开失败，可能文件正在录制！"},
    {15, "文件不存在！该录像文件已被删除！"},
    {16, "播放更多的通道需要更快的CPU支持，请确定你的CPU速度足够快！"},
    {2101, "数据Socket连接失败！"},
    {2102, "共"},
    {2103, "已复制"},
    {2104, "录像文件打开失败，可能文件正在录制！"},
    {2105, "文件不存在！该录像文件已被删除！"},
    {3013, "正常"},
};

struct LocaleLanguage {
  QLocale::Language language;
  int id;
};
constexpr LocaleLanguage kLocaleLanguages[] = {
    {QLocale::Chinese, 2052}, {QLocale::English, 1033}, {QLocale::German, 1031},
    {QLocale::French, 1036},  {QLocale::Japanese, 1041}, {QLocale::Korean, 1042},
};

// A whole decimal number, else nothing.
bool ParseId(const std::string& text, int* id) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end || v <= 0 || v > 0xFFFF) return false;
  *id = int(v);
  return true;
}

}  // namespace

std::string TextTable::Text(int key) const {
  const std::string k = std::to_string(key);
  for (const auto& line : lines_)
    if (line.first == k) return line.second;
  return {};
}

void TextTable::AddBuiltIn() {
  for (const BuiltInText& t : kBuiltInTexts) lines_.emplace_back(std::to_string(t.key), t.text);
}

int SystemLanguageId() {
  const QLocale::Language language = QLocale::system().language();
  for (const LocaleLanguage& l : kLocaleLanguages)
    if (l.language == language) return l.id;
  return 1033;
}

std::string LanguageOverride(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 ? arguments[0] : std::string();
}

void LoadLanguage(Language* language, const std::string& override_id) {
  language->from_file = false;
  const std::string ini = ProgramFile(kLumoraIni);
  std::string id_text = override_id.empty() ? dvr::ini::ReadString(ini, "LanguageID", "ID", "0") : override_id;
  int id = 0;
  if (id_text == "0" || !ParseId(id_text, &id)) id = SystemLanguageId();
  char key[16];
  std::snprintf(key, sizeof(key), "%.4d", id);
  std::string name = dvr::ini::ReadString(ini, "LanguageINI", key, "");
  std::string file;
  if (!name.empty() && dvr::FileExists(ProgramFile(name))) file = ProgramFile(name);
  else if (dvr::FileExists(ProgramFile(kDefaultLanguageFile))) file = ProgramFile(kDefaultLanguageFile);
  if (file.empty()) {
    // Texts of a language left behind must not shadow the built-in ones.
    language->table.Reset();
    return;
  }
  language->font.name = dvr::ini::ReadString(file, "Font", "Name", "宋体");
  language->font.size = dvr::ini::ReadInt(file, "Font", "Size", 8);
  std::vector<std::pair<std::string, std::string>> lines;
  for (const std::string& k : dvr::ini::KeyNames(file, "String Table"))
    lines.emplace_back(k, dvr::ini::ReadString(file, "String Table", k, ""));
  language->table.Replace(std::move(lines));
  language->from_file = true;
}

void ApplyBuiltInTexts(Language* language) {
  language->table.Reset();
  language->table.AddBuiltIn();
}

}  // namespace lumora
