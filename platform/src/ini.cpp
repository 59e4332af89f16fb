// Private-profile INI files: reading, and writing that keeps the rest of the
// file byte for byte.

#include "platform/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/paths.h"
#include "platform/text.h"

namespace dvr::ini {

namespace {

// Parses INI text into lines that keep their own endings, so that joining them again gives back
// the same bytes. Reads go through Load, FindSection and KeyValue and take no lock, since a writer
// swaps in a complete new file by rename. Writes go through Modify, which locks, reads the file
// afresh, lets a callback change the lines and hands the result to AtomicReplace. The
// Windows-style functions at the end map their null arguments onto these calls and pack lists of
// names into the caller's buffer.
struct Line {
  std::string text;    // without the line ending
  std::string ending;  // "\r\n", "\n" or "" (last line)
};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// "a\r\nb" gives {a, CRLF} and {b, none}. A final newline adds no empty line after it, and a lone
// CR stays in the text.
std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back({data.substr(pos), ""});
      break;
    }
    size_t end = nl;
    std::string ending = "\n";
    if (end > pos && data[end - 1] == '\r') {
      --end;
      ending = "\r\n";
    }
    lines.push_back({data.substr(pos, end - pos), ending});
    pos = nl + 1;
  }
  return lines;
}

std::string Join(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.text + l.ending;
  return out;
}

bool ReadFile(const std::string& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *data = ss.str();
  return true;
}

// A section header's name, or false when the line is not a header.
bool SectionName(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  // Text after the closing bracket is ignored, so "[ Net ] x" names the section "Net".
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyValue(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  // The first equals sign splits the line, so "a=b=c" has the key "a" and the value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  if (value) {
    std::string v = Trim(t.substr(eq + 1));
    // One matching pair of quotes is removed. The size check keeps a lone quote character, which
    // is both front and back, as a value.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
      v = v.substr(1, v.size() - 2);
    *value = v;
  }
  // A line such as "=5" is no key, though the outputs have been written by then; callers use them
  // only on true.
  return !key->empty();
}

// Range of a section: the header line and one past its last line.
bool FindSection(const std::vector<Line>& lines, const std::string& section, size_t* header, size_t* end) {
  // The first section of that name wins; a later one with the same name is not looked at. The
  // range runs to the next header of any name or to the end of the file.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!SectionName(lines[i].text, &name) || !EqualsNoCase(name, section)) continue;
    size_t j = i + 1;
    std::string other;
    while (j < lines.size() && !SectionName(lines[j].text, &other)) ++j;
    *header = i;
    *end = j;
    return true;
  }
  return false;
}

std::vector<Line> Load(const std::string& file) {
  std::string data;
  // An unreadable or missing file reads as one without sections, so lookups fall back to their
  // defaults.
  if (!ReadFile(ResolvePath(file), &data)) return {};
  return SplitLines(data);
}

// Serialises writers: a mutex inside this process and a lock on the folder
// across processes (and across the copies of this layer in other libraries).
class WriteLock {
 public:
  // The mutex is taken before the folder lock and, being a member, released after the destructor
  // body has dropped that lock. It is not recursive, so an edit callback must not start another
  // write.
  explicit WriteLock(const std::string& dir) : lock_(Mutex()) {
    // The lock sits on the folder because AtomicReplace puts a new file under the name, and a lock
    // on the old file would not hold back a writer that opens the new one.
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~WriteLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
  int fd_ = -1;
};

std::string DirOf(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

bool AtomicReplace(const std::string& path, const std::string& data) {
  // The temporary file is in the target's folder, because rename cannot move a file across file
  // systems. Process and thread id keep concurrent writers from sharing a name.
  std::string tmp = path + ".~" + std::to_string(getpid()) + "." + std::to_string(gettid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = write(fd, p, left);
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  // The data is flushed before the rename, so that the final name is not given to contents still
  // waiting to be written.
  fsync(fd);
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Edits one file under the write lock. `edit` changes the lines and returns
// false when nothing needs writing.
template <typename Edit>
bool Modify(const std::string& file, Edit edit) {
  std::string path = ResolvePath(file);
  std::string dir = DirOf(path);
  if (!MakeDirectories(dir)) return false;
  WriteLock lock(dir);
  // Resolve again under the lock: another writer may just have created it.
  path = ResolvePath(file);
  std::string data;
  // For a missing file data stays empty, and the edit then builds the file from no lines.
  ReadFile(path, &data);
  std::vector<Line> lines = SplitLines(data);
  // New lines follow the ending of the file's first line; a new file gets CRLF.
  std::string ending = "\r\n";
  if (!lines.empty() && !lines[0].ending.empty()) ending = lines[0].ending;
  // Nothing to change counts as success, so deleting an absent key returns true and leaves the
  // file untouched.
  if (!edit(lines, ending)) return true;
  return AtomicReplace(path, Join(lines));
}

}  // namespace

// Reads leading digits and stops at the first other character: "12abc" gives 12, "abc" gives 0
// with found false.
int ParseProfileInt(const char* text, bool* found) {
  if (found) *found = false;
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  uint32_t value = 0;
  bool any = false;
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + uint32_t(*p - '0');  // wraps, as GetPrivateProfileInt does
    any = true;
    ++p;
  }
  if (found) *found = any;
  if (!any) return 0;
  // Negating as unsigned keeps the wrap defined: "-5" becomes 0u - 5, which converts to -5, and
  // "4294967295" gives -1.
  return static_cast<int>(negative ? 0u - value : value);
}

bool SectionExists(const std::string& file, const std::string& section) {
  size_t h, e;
  return FindSection(Load(file), section, &h, &e);
}

std::vector<std::string> SectionNames(const std::string& file) {
  std::vector<std::string> names;
  for (const Line& l : Load(file)) {
    std::string n;
    if (SectionName(l.text, &n)) names.push_back(n);
  }
  return names;
}

std::vector<std::string> KeyNames(const std::string& file, const std::string& section) {
  std::vector<Line> lines = Load(file);
  std::vector<std::string> keys;
  size_t h, e;
  if (!FindSection(lines, section, &h, &e)) return keys;
  for (size_t i = h + 1; i < e; ++i) {
    std::string k;
    if (KeyValue(lines[i].text, &k, nullptr)) keys.push_back(k);
  }
  return keys;
}

static bool Lookup(const std::vector<Line>& lines, const std::string& section, const std::string& key,
                   std::string* value) {
  size_t h, e;
  if (!FindSection(lines, section, &h, &e)) return false;
  // The first matching key in the section wins. A key with nothing after the equals sign is found
  // with an empty value.
  for (size_t i = h + 1; i < e; ++i) {
    std::string k, v;
    if (KeyValue(lines[i].text, &k, &v) && EqualsNoCase(k, key)) {
      *value = v;
      return true;
    }
  }
  return false;
}

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  std::string v;
  // An empty value in the file is returned as it is; the default stands in only for an absent key.
  if (Lookup(Load(file), section, key, &v)) return v;
  return defaultValue;
}

int ReadInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue) {
  std::string v;
  // Unlike ReadString, an empty value also gives the default. Text without digits gives 0.
  if (!Lookup(Load(file), section, key, &v) || v.empty()) return defaultValue;
  return ParseProfileInt(v.c_str());
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value) {
  return Modify(file, [&](std::vector<Line>& lines, const std::string& ending) {
    size_t h, e;
    std::string newLine = key + "=" + value;
    if (!FindSection(lines, section, &h, &e)) {
      // Without this the new header would be glued to a last line that has no ending.
      if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
      lines.push_back({"[" + section + "]", ending});
      lines.push_back({newLine, ending});
      return true;
    }
    // Starting at the header puts the first key of an empty section directly below it.
    size_t lastKey = h;
    for (size_t i = h + 1; i < e; ++i) {
      std::string k;
      if (KeyValue(lines[i].text, &k, nullptr)) {
        lastKey = i;
        if (EqualsNoCase(k, key)) {
          // The key keeps its spelling in the file.
          std::string replaced = k + "=" + value;
          // The whole line is compared, so "Port = 80" is rewritten as "Port=80" even though the
          // value is the same.
          if (lines[i].text == replaced) return false;
          lines[i].text = replaced;
          return true;
        }
      }
    }
    // New key after the section's last key, before trailing blank lines.
    if (lines[lastKey].ending.empty()) lines[lastKey].ending = ending;
    // With [A], x=1, a blank line and [B] at indexes 0 to 3, lastKey is 1 and the new key goes in
    // at 2, above the blank line.
    lines.insert(lines.begin() + long(lastKey + 1), Line{newLine, ending});
    return true;
  });
}

bool WriteInt(const std::string& file, const std::string& section, const std::string& key, int value) {
  return WriteString(file, section, key, std::to_string(value));
}

bool DeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  return Modify(file, [&](std::vector<Line>& lines, const std::string&) {
    size_t h, e;
    if (!FindSection(lines, section, &h, &e)) return false;
    for (size_t i = h + 1; i < e; ++i) {
      std::string k;
      if (KeyValue(lines[i].text, &k, nullptr) && EqualsNoCase(k, key)) {
        // Erasing shifts the later lines, so the loop ends here; a second key of the same name
        // stays.
        lines.erase(lines.begin() + long(i));
        return true;
      }
    }
    return false;
  });
}

bool DeleteSection(const std::string& file, const std::string& section) {
  return Modify(file, [&](std::vector<Line>& lines, const std::string&) {
    size_t h, e;
    if (!FindSection(lines, section, &h, &e)) return false;
    // Comments and blank lines up to the next header go with the section.
    lines.erase(lines.begin() + long(h), lines.begin() + long(e));
    return true;
  });
}

}  // namespace dvr::ini

namespace {

// Copies a list of names as "a\0b\0\0", truncated as the Windows interface
// truncates it.
DWORD CopyList(const std::vector<std::string>& items, char* out, DWORD size) {
  if (!out || size == 0) return 0;
  if (size == 1) {
    out[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const std::string& s : items) {
    size_t need = s.size() + 1;
    // One byte is held back for the final NUL. "ab" and "cd" fill size 7 exactly and return 6;
    // with size 6 the second name has room 2, so the buffer holds "ab", "c" and two NULs, and 4 is
    // returned.
    if (pos + need > size - 1) {
      // Truncated: copy what fits, end in two NULs, report size-2.
      size_t room = size - 1 - pos;
      // With no room left, room - 1 would wrap round to a huge length.
      if (room > 0) {
        std::memcpy(out + pos, s.data(), room - 1 < s.size() ? room - 1 : s.size());
      }
      out[size - 2] = 0;
      out[size - 1] = 0;
      return size - 2;
    }
    std::memcpy(out + pos, s.c_str(), need);
    pos += DWORD(need);
  }
  out[pos] = 0;
  return pos;
}

}  // namespace

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* file) {
  if (!section || !key || !file) return defaultValue;
  return dvr::ini::ReadInt(file, section, key, defaultValue);
}

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* out, DWORD size,
                              const char* file) {
  if (!out || size == 0 || !file) return 0;
  // A null section lists the section names, and a null key lists the keys of the section.
  if (!section) return CopyList(dvr::ini::SectionNames(file), out, size);
  if (!key) return CopyList(dvr::ini::KeyNames(file, section), out, size);
  std::string def = defaultValue ? defaultValue : "";
  // Trailing blanks of the default are dropped, as the Windows interface does.
  while (!def.empty() && def.back() == ' ') def.pop_back();
  std::string v = dvr::ini::ReadString(file, section, key, def);
  // A value that is too long is cut to size - 1 characters: "hello" in a buffer of 4 becomes "hel"
  // and returns 3.
  size_t n = v.size() < size - 1 ? v.size() : size - 1;
  std::memcpy(out, v.data(), n);
  out[n] = 0;
  return DWORD(n);
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (!section || !file) return FALSE;
  // The key is tested before the value, so a null key removes the whole section whatever value is
  // passed.
  if (!key) return dvr::ini::DeleteSection(file, section);
  if (!value) return dvr::ini::DeleteKey(file, section, key);
  return dvr::ini::WriteString(file, section, key, value);
}

DWORD GetPrivateProfileSection(const char* section, char* out, DWORD size, const char* file) {
  if (!section || !file) return 0;
  std::vector<std::string> items;
  // Entries are rebuilt from parsed keys and values, so comments, blanks around the equals sign
  // and enclosing quotes do not appear in the list.
  for (const std::string& k : dvr::ini::KeyNames(file, section))
    items.push_back(k + "=" + dvr::ini::ReadString(file, section, k));
  return CopyList(items, out, size);
}
