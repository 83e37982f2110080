// Citation linking: \cite{a,b} becomes a bracketed list of links to the cited
// entries' numbers; afterwards every brace and closing-brace placeholder goes.
#pragma once

#include "run_state.h"

namespace quillmark {

Text ResolveCitations(Text text);

}  // namespace quillmark
