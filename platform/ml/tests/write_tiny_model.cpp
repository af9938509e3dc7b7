// Writes the small models that the engine-loading tests load; their process must not link
// libtorch itself, so the models are made at build time by this tool.
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"

int main(int argc, char** argv) {
  using platform::ml::testing::TinyModelBuilder;
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "echo" && argc == 5) {
    TinyModelBuilder::echoScale(argv[2], std::stoll(argv[3]), std::stof(argv[4]));
  } else if (kind == "matmul" && argc == 4) {
    TinyModelBuilder::matmul(argv[2], std::stoll(argv[3]));
  } else {
    std::cerr << "usage: write_tiny_model echo <folder> <samples> <scale> | matmul <folder> <n>\n";
    return 2;
  }
  return 0;
}
