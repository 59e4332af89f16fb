// Simulator time (field_clock.cpp): the platform clock or the manual clock,
// and the simulator thread that runs the chips' events on the platform clock.
#pragma once

#include <cstdint>

#include "card_set.h"

namespace dvr::cardsim {

// Simulator time in nanoseconds: the platform clock, or the manual clock.
uint64_t NowNs(CardSet& s);
// Starts the simulator thread when thread timing is on and a function is
// open; stops it otherwise. Called with the lock held.
void UpdateClockThread(CardSet& s);
// Stops the simulator thread and waits until it has gone. Called without
// the lock.
void StopClockThread(CardSet& s);
// Runs every chip event due at or before `until` (lock held); RunNext runs
// the earliest one and tells whether there was one.
void RunUntil(CardSet& s, uint64_t until);
bool RunNext(CardSet& s, uint64_t until);

}  // namespace dvr::cardsim
