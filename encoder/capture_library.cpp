// The capture libraries of the board types and their count calls.

#include "capture_library.h"

#include "platform/module.h"

namespace encoril {

namespace {
const CaptureLibrary kCaptureLibraries[] = {
    {9, "Grabon.dll", "YkGetTotalChannels", nullptr},
    {6, "Pondrix.dll", "VqGetTotalChannels", nullptr},
    {7, "Glimmet.dll", "GetTotalChannels", "GetSDKVersion"},
};

using CountFunction = int(__stdcall*)();
using VersionFunction = int(__stdcall*)(char* buffer);
}  // namespace

const CaptureLibrary* CaptureLibraryForBoard(int board_type) {
  for (const CaptureLibrary& lib : kCaptureLibraries) {
    if (lib.board_type == board_type) return &lib;
  }
  return nullptr;
}

int QueryTotalChannels(const CaptureLibrary& library) {
  HMODULE module = LoadLibrary(library.file_name);
  if (module == nullptr) return 0;
  if (library.version_function != nullptr) {
    // Asked once per open, as the board's own software expects; the answer
    // is not used.
    if (auto version = reinterpret_cast<VersionFunction>(GetProcAddress(module, library.version_function))) {
      char scratch[256] = {};
      version(scratch);
    }
  }
  auto count = reinterpret_cast<CountFunction>(GetProcAddress(module, library.count_function));
  if (count == nullptr) return 0;
  const int total = count();
  return total > 0 ? total : 0;
}

}  // namespace encoril
