// LeakSanitizer's default suppressions for test programs that open an X
// display through SDL: SDL starts text input at video start, which opens the
// session bus through libdbus, and libdbus keeps its connection data for the
// life of the process. Nothing else is suppressed.

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
