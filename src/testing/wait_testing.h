// SPDX-License-Identifier: MIT
// The one way tests wait: they watch what they wait for, looking again every
// few milliseconds until it holds or a deadline passes, instead of sleeping
// for a time that is too long on a quiet machine and too short on a busy one.
#pragma once

#include <functional>

namespace velmorin {

// Looks at `done` until it is true; false when `timeout_ms` passes first.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 15000);

// Looks at `holds` for `ms`: true when it held throughout, false as soon as
// it does not.
bool HoldsFor(const std::function<bool()>& holds, int ms);

}  // namespace velmorin
