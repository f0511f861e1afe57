// SPDX-License-Identifier: MIT
// What runs is what the administrator's menu holds. Each round the session
// reads the shared definition itself, with the catalogue's reader; what
// velmorin leaves in the user's own directory (temp.bat, LASTEXEC.DAT) then
// only names an item of that reading, and the commands run are the ones the
// reading holds, never the file's.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "catalogue/program_state.h"

namespace velmorin {

// Fills the catalogue of `menu` from the definition at `path` (absolute),
// taken as an administrator's file (administrator_files.h); false with
// `why` (and `missing` when it is not there at all) when it cannot be.
[[nodiscard]] bool ReadSharedMenu(const std::string& path, bool login, uid_t user,
                                  ProgramState& menu, std::string& why, bool* missing = nullptr);

// The bytes velmorin writes to temp.bat for item `item` of menu `menu` of
// the catalogue.
std::string ExpectedBatch(const ProgramState& catalogue, int menu, int item);

// A saved position brought inside the catalogue: a menu beyond its menus
// becomes menu 1, item 1; an item beyond its menu's items becomes item 1.
// True when the position changed.
bool FitPosition(const ProgramState& catalogue, int8_t& menu, int8_t& item);

}  // namespace velmorin
