// The plain version of citation resolution: a rescan for "\cite" after every
// change and a linear key search over the stored slots.
#pragma once

#include "run/run_state.h"

namespace quillmark::reference {

Text ResolveCitations(Run& run, Text text);

}  // namespace quillmark::reference
