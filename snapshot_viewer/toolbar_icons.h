// The toolbar's three 32 x 32 icons (printer set-up, print, exit), drawn
// rather than shipped as files, so the program needs nothing beside it.
#pragma once

#include <QIcon>

namespace tindle {

QIcon PrintSetupIcon();
QIcon PrintIcon();
QIcon ExitIcon();

}  // namespace tindle
