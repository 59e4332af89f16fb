// The driver's command set (driver_commands.cpp).
#pragma once

#include <cstdint>

#include "card_set.h"

namespace dvr::cardsim {

// Runs one driver command on the function `c` for the device handle
// `handle`, with the card set's lock held. `known` is false for a command
// number the driver does not have; the result is false when the command
// failed.
bool RunCommand(CardSet& s, Chip& c, uint64_t handle, uint8_t* packet, uint32_t size, bool* known);

}  // namespace dvr::cardsim
