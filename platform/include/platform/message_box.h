// MessageBox never blocks here: the text goes to stderr and to a hook that
// tests read. It answers as if the first button had been pressed.
#pragma once

#include "platform/kernel_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

typedef void (*DvrMessageBoxHook)(const char* text, const char* caption, UINT type, void* user);

DVR_KERNEL_API int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
DVR_KERNEL_API void DvrSetMessageBoxHook(DvrMessageBoxHook hook, void* user);
// Quiet mode keeps the texts off stderr (tests that provoke boxes on purpose).
DVR_KERNEL_API void DvrMessageBoxQuiet(BOOL quiet);
// Number of boxes shown since the process started.
DVR_KERNEL_API long DvrMessageBoxCount(void);

#ifdef __cplusplus
}
#endif
