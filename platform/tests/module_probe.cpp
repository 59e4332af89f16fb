// A module that LoadLibrary("DvrModuleProbe.dll") finds in the test folder.
#include "platform/export.h"
DVR_API int ProbeAnswer() { return 42; }
DVR_API int ProbeDecorated(int a, int b) { return a + b; }
