// The operations behind the library's main exports.
#pragma once

namespace corvak {

// 1; a second call before UninitSdk changes nothing.
int InitSdk();
// Tears everything down, each stage under its own guard.
void UninitSdk();
// Builds the sources, channels and threads on the first successful call;
// sets the last error.
int GetChannelCount();

}  // namespace corvak
