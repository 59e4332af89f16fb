// LoadLibrary/GetProcAddress over dlopen/dlsym.

#include "platform/module.h"

#include <dlfcn.h>

#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

namespace dvr {

namespace {
// Maps Windows library names to shared objects, loads them from a fixed list of folders and looks
// up their symbols. LoadLibrary records why it failed in this per-thread string, which
// LastModuleError returns; a later success does not clear it.
thread_local std::string t_lastError;
}  // namespace

std::string ModuleFileName(const std::string& name) {
  std::string base = ToForwardSlashes(name);
  size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  // A name ending in .so is kept without its folder, while "C:\x\Foo.DLL" and "Foo" both become
  // "libFoo.so".
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) return base;
  if (base.size() > 4 && EqualsNoCase(base.substr(base.size() - 4), ".dll")) base.resize(base.size() - 4);
  return "lib" + base + ".so";
}

std::string LastModuleError() { return t_lastError; }

}  // namespace dvr

HMODULE LoadLibrary(const char* name) {
  if (!name || !*name) return nullptr;
  std::string file = dvr::ModuleFileName(name);
  // The program folder first, then the installation folder, then the folder
  // of the library that asks.
  std::vector<std::string> folders = {dvr::ProgramFolder(), dvr::ExecutableFolder(),
                                      dvr::ModuleFolder(reinterpret_cast<const void*>(&LoadLibrary))};
  for (const std::string& dir : folders) {
    std::string path = dvr::ResolvePath(dvr::JoinPath(dir, file));
    // The first folder that has the file decides: if loading it fails, the later folders are not
    // tried.
    if (!dvr::FileExists(path)) continue;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) return h;
    dvr::t_lastError = dlerror();
    return nullptr;
  }
  dvr::t_lastError = "not found: " + file;
  return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  if (void* p = dlsym(module, name)) return p;
  // Decorated 32-bit names ("_Name@16") are exported under the plain name.
  std::string plain = name;
  if (!plain.empty() && plain[0] == '_') plain.erase(0, 1);
  size_t at = plain.find('@');
  if (at != std::string::npos) plain.resize(at);
  // The exact name has already failed, so a second lookup is made only if stripping changed it:
  // "_Name@16" is looked up again as "Name".
  if (plain != name) return dlsym(module, plain.c_str());
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }
