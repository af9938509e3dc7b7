// Writes the small echo model that the engine-loading tests load; their process must not
// link libtorch itself, so the model is made at build time by this tool.
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: write_tiny_model <folder> <samples> <scale>\n";
    return 2;
  }
  platform::ml::testing::TinyModelBuilder::echoScale(argv[1], std::stoll(argv[2]), std::stof(argv[3]));
  return 0;
}
