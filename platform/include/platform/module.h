// LoadLibrary over dlopen. The libraries load each other by the names of the
// recorder installation ("Grabon.dll"); this is the one place where such a
// name becomes "lib<Name>.so" in the program folder.
#pragma once

#include <string>

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif
HMODULE LoadLibrary(const char* name);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
#ifdef __cplusplus
}
#endif

namespace dvr {
// "Grabon.dll" -> "libGrabon.so"; names already in the ELF form are kept.
std::string ModuleFileName(const std::string& dllName);
// The message of the last failed LoadLibrary on this thread.
std::string LastModuleError();
}  // namespace dvr
