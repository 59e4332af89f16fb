// The player over Ravelo's exports.
#pragma once

#include <memory>

#include "player.h"

namespace lumora {

std::unique_ptr<Player> MakeRaveloPlayer();

}  // namespace lumora
