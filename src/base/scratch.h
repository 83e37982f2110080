// Working storage that a run lends to its conversion steps: the spare text
// buffers and the brace walks' tables. It is kept from text to text because
// allocating it anew for every rule would cost more than the rules
// themselves; nothing in it carries meaning from one text to the next.
#pragma once

#include <memory>
#include <string>

#include "base/spare_buffers.h"

namespace quillmark {

struct WalkStorage;  // the brace walks' tables, defined beside the walks

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  SpareBuffers spares;
  WalkStorage& walks() { return *walks_; }

 private:
  std::unique_ptr<WalkStorage> walks_;
};

}  // namespace quillmark
