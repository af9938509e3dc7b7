#pragma once

#include <string>

namespace platform::ml {

// Why libtorch refused a TorchScript module or archive; the text is libtorch's own message.
struct ScriptError {
  std::string message;
};

}  // namespace platform::ml
