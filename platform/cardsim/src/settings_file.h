// The card set's configuration of first use (settings_file.cpp).
#pragma once

#include "card_set.h"

namespace dvr::cardsim {

// Loads the settings file (DVR_CARDSIM, else CardSim.ini in the program
// folder), or the default set when there is none, unless something already
// configured the simulator. Called without the card set's lock: the loader
// configures through the public calls, which take it. Concurrent callers
// wait until the loading is done.
void EnsureConfigured(CardSet& s);

}  // namespace dvr::cardsim
