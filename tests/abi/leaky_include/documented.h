// The API of the leaky fixture library: one class.
#pragma once

#include <quorel/export.h>

namespace quorel {

class QUOREL_API Documented {
  public:
    int value() const;
};

}  // namespace quorel
