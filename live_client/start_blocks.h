// The blocks Jx_ClientStartEx hands to the core, filled from the viewer's
// records. Texts are read with bounds (a text longer than its field is cut,
// a null text counts as empty), so a record without a terminating NUL is
// never read past its field.
#pragma once

#include "Vantor.h"
#include "mp4_client.h"

namespace vantor {

CoreStartBlock BuildStartBlock(const ClientStartInfoEx& info);
CoreUserBlock BuildUserBlock(const ClientUserInfo& user);

}  // namespace vantor
