/*
 * Holds the constant register values for standards, pixel formats and prescale factors, and
 * assembles the 60-word programs that switch a source's interrupt handling in and out. Lookups
 * hand out pointers or references into constant tables, so results stay valid for the whole run
 * and must not be freed. An unknown standard falls back to a default row, whereas an unknown
 * format or factor yields null.
 */
#include "chip_tables.h"

#include <cstring>

namespace corvak {
namespace {

// StandardOfCode picks rows by position, so reordering them changes which standard a code selects.
constexpr StandardRow kStandards[] = {
    //  name     id        sync luma ch1  gain ch2 gate hs  he   vs  ve   vbs vbe timing
    {"PAL", 0xFF, 56, 64, 1, 42, 6, 26, 10, 713, 24, 311, 7, 22, 4},
    {"NTSC", 0x3000, 89, 64, 137, 42, 14, 24, 2, 703, 22, 257, 10, 21, 1},
    {"SECAM", 0x7F0000, 24, 27, 209, 128, 0, 28, 0, 719, 24, 311, 7, 22, 4},
    {"PAL-M", 0x100, 89, 64, 185, 42, 14, 24, 0, 719, 22, 262, 10, 21, 1},
    {"PAL-Nc", 0x400, 24, 64, 161, 42, 6, 28, 0, 719, 24, 311, 7, 22, 4},
};

constexpr FormatRow kFormats[] = {
    {"8 bpp gray", "GREY", 8, 6, 0, 0, 0},
    {"15 bpp RGB, le", "RGBO", 16, 0x93, 0, 0, 0},
    {"15 bpp RGB, be", "RGBQ", 16, 0x93, 0, 0, 1},
    {"16 bpp RGB, le", "RGBP", 16, 0x90, 0, 0, 0},
    {"16 bpp RGB, be", "RGBR", 16, 0x90, 0, 0, 1},
    {"24 bpp RGB, le", "BGR3", 24, 0x11, 0, 0, 0},
    {"24 bpp RGB, be", "RGB3", 24, 0x11, 0, 0, 1},
    {"32 bpp RGB, le", "BGR4", 32, 0x12, 0, 0, 0},
    {"32 bpp RGB, be", "RGB4", 32, 0x12, 0, 0, 3},
    {"4:2:2 packed, YUYV", "YUYV", 16, 0, 0, 0, 5},
    {"4:2:2 packed, UYVY", "UYVY", 16, 0, 0, 0, 4},
    {"4:2:2 planar, Y-Cb-Cr", "422P", 16, 9, 1, 0, 12},
    {"4:2:0 planar, Y-Cb-Cr", "YU12", 12, 0x0A, 1, 1, 12},
    {"4:2:0 planar, Y-Cb-Cr", "YV12", 12, 0x0A, 1, 1, 28},
    {"4:1:1 packet, Y41P", "Y41P", 12, 3, 0, 0, 4},
};

struct FormatCode {
  int code;
  const char* fourcc;
};
// Each FourCC here must also appear in kFormats, or FormatOfCode returns null for its code. Code
// 64, for example, leads through "YU12" to the 12-bit planar row.
constexpr FormatCode kFormatCodes[] = {
    {4, "RGBO"}, {8, "RGBP"}, {16, "RGB3"}, {32, "RGB4"}, {64, "YU12"}, {256, "422P"}, {1024, "YUYV"}, {2048, "Y41P"},
};

constexpr PrescalerRow kPrescalers[] = {
    {1, 0, 0, 0, 0}, {2, 1, 1, 1, 0},  {3, 4, 1, 3, 2},  {4, 7, 0, 3, 2},  {5, 8, 1, 4, 2},
    {6, 8, 1, 4, 3}, {7, 8, 1, 4, 3}, {8, 15, 0, 4, 3}, {9, 15, 0, 4, 3}, {10, 16, 1, 5, 3},
};

// The match is exact, including letter case, and the first matching row wins.
const FormatRow* FormatOfFourcc(const char* fourcc) {
  for (const FormatRow& row : kFormats)
    if (std::strcmp(row.fourcc, fourcc) == 0) return &row;
  return nullptr;
}

// One word of a register program that differs from the list's default.
struct ProgramWord {
  // Must stay below 60, the size of the word array it indexes; the highest in use is 46.
  uint8_t index;
  uint32_t value;
};

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr ProgramWord kVideoInstall[] = {{3, 55}, {7, 716}, {9, 716}, {12, 524}, {28, 65}, {30, 524},
                                         {43, 255}, {45, 0xFFFFF}};
constexpr ProgramWord kField2Install[] = {{3, 55},   {7, 716},  {9, 716},  {12, 688},     {13, 524},
                                          {14, 540}, {27, 680}, {28, 65},  {29, 129},     {30, 524},
                                          {31, 540}, {42, 3},   {43, 255}, {44, 255},     {45, 0xFFFFF},
                                          {46, 0xFFFFF}};
constexpr ProgramWord kAudioInstall[] = {{3, 8}, {7, 716}, {9, 716}, {12, 720}};
constexpr ProgramWord kVideoRemove[] = {{3, 15}, {5, 708}, {7, 716}};
// Equals the audio install list without its word 12.
constexpr ProgramWord kAudioRemove[] = {{3, 8}, {7, 716}, {9, 716}};

}  // namespace

// Writes auto_detect on every path, so the pointer must not be null. Codes other than 1, 2 and 4
// get the PAL row with the flag set.
const StandardRow& StandardOfCode(int code, bool* auto_detect) {
  *auto_detect = false;
  switch (code) {
    case 1: return kStandards[1];
    case 2: return kStandards[0];
    case 4: return kStandards[2];
    default:
      *auto_detect = true;
      return kStandards[0];
  }
}

const FormatRow* FormatOfCode(int code) {
  for (const FormatCode& c : kFormatCodes)
    if (c.code == code) return FormatOfFourcc(c.fourcc);
  return nullptr;
}

// Dereferences the lookup without a check, which relies on kFormats keeping its YUYV row.
const FormatRow& YuyvFormat() { return *FormatOfFourcc("YUYV"); }

// Returns null for a factor outside 1 to 10, so the result has to be checked.
const PrescalerRow* PrescalerOf(int factor) {
  for (const PrescalerRow& row : kPrescalers)
    if (row.factor == factor) return &row;
  return nullptr;
}

// Builds the program in three layers: a default fill, the words common to all programs, then the
// entries of the chosen list. The list comes last and would win over a common word, though no
// present list names one.
void RegisterProgramWords(ProgramKind kind, bool install, uint32_t sub_device, uint32_t window_base,
                          uint32_t words[60]) {
  const ProgramWord* list = nullptr;
  size_t count = 0;
  // Taking the table by reference keeps its array type, so sizeof yields the entry count, 8 for
  // kVideoInstall; a pointer parameter would lose it.
  auto take = [&](const auto& table) {
    list = table;
    count = sizeof table / sizeof table[0];
  };
  // Both video kinds share one removal list, so kField2 is removed exactly as kVideo is.
  bool video_removal = !install && kind != ProgramKind::kAudio;
  if (install) {
    if (kind == ProgramKind::kVideo) take(kVideoInstall);
    if (kind == ProgramKind::kField2) take(kField2Install);
    if (kind == ProgramKind::kAudio) take(kAudioInstall);
  } else if (video_removal) {
    take(kVideoRemove);
  } else {
    take(kAudioRemove);
  }
  // The video removal list is zero from word 4 on; every other list is -1.
  for (int i = 0; i < 60; ++i) words[i] = video_removal && i >= 4 ? 0 : kNone;
  words[0] = sub_device;
  words[1] = 0;
  words[2] = window_base;
  // Needed for the lists whose fill is -1; in the video removal this word is already zero.
  words[4] = 0;
  words[11] = window_base;
  words[57] = words[58] = words[59] = 0;
  for (size_t i = 0; i < count; ++i) words[list[i].index] = list[i].value;
}

}  // namespace corvak
