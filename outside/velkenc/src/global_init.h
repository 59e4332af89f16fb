// The encoder core's one-time global initialisation. It sets up the core's
// processor-specific routines, which must never be done twice or
// concurrently, yet every channel creation asks for it.
#pragma once

namespace velkenc {

// Runs the core's initialisation the first time it is called in the process
// (with these processor flags) and returns that run's result every time.
int EnsureInitialised(unsigned int cpu_flags, int debug);

}  // namespace velkenc
