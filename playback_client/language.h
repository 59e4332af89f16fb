// The numbered texts of every caption, hint and message, read from the
// language file that the language id names, or a small built-in set when
// there is none. The language file also names the font.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumora {

inline constexpr const char* kDefaultLanguageFile = "1033.ini";

class TextTable {
 public:
  // The first line with the key wins; a missing key gives "".
  std::string Text(int key) const;
  void Replace(std::vector<std::pair<std::string, std::string>> lines) { lines_ = std::move(lines); }
  void Reset() { lines_.clear(); }
  void AddBuiltIn();
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

struct LanguageFont {
  std::string name = "宋体";
  int size = 8;
};

// The language system of the form: table, flag and font.
struct Language {
  TextTable table;
  bool from_file = false;
  LanguageFont font;
};

// The id the system's locale stands for (1033 English, 2052 Chinese, ...).
int SystemLanguageId();

// The command line's language id: its one argument, else "" (none or several).
std::string LanguageOverride(const std::vector<std::string>& arguments);

// Loads the language named by `override_id` (else Lumora.ini's LanguageID),
// resetting the table when no language file is found.
void LoadLanguage(Language* language, const std::string& override_id);

// The texts that stand in for a missing language file.
void ApplyBuiltInTexts(Language* language);

}  // namespace lumora
