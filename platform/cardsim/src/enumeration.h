// What the device-interface enumeration (enumeration.cpp) tells the other
// units about a function: its device path and its board's location.
#pragma once

#include <string>

#include "card_set.h"

namespace dvr::cardsim {

// The device-interface path of a function, as enumeration hands it out.
std::string DevicePathOf(const Chip& c);
// The function's board and the board's location (the first chip's when the
// board has none of its own).
void BoardLocationOf(CardSet& s, const Board& b, int boardIndex, int* bus, int* device, int* function);

}  // namespace dvr::cardsim
