// The chip side of the field engine (chip.cpp): when a chip's next field or
// audio block is due, running it, and the GPIO latch and I2C bus that react
// to register writes. All of it runs with the card set's lock held.
#pragma once

#include <cstdint>

#include "card_set.h"

namespace dvr::cardsim {

// Starts the chip's field clock at `now` (plus its field phase), from the
// first field of a frame, with both scaler tasks and the audio engine idle.
void StartChipClock(CardSet& s, Chip& c, uint64_t now);
// When the chip's next field or audio block is due; UINT64_MAX when the chip
// runs nothing (closed, or not a capture chip).
uint64_t NextChipEvent(const Chip& c);
// Runs the chip's earliest due event: a field of both tasks, or an audio
// block.
void RunChipEvent(CardSet& s, Chip& c);
// A write to the GPIO registers, seen as the chip's bus cycle sees it.
void OnGpioWrite(Chip& c, uint32_t offset, uint32_t width);

}  // namespace dvr::cardsim
