/*
 * Builds small TorchScript models on disk for tests. A builder gathers buffers, method source and
 * a description, and save writes the module and the description side by side in one folder; the
 * static helpers at the end each run that sequence for one behaviour and return the folder.
 * Nothing here compares the description with the source, so argument names, output names and
 * shapes have to be kept in step by hand.
 */
#include "platform/ml/testing/tiny_model_builder.h"

#include <fstream>
#include <stdexcept>

#include "platform/ml/script_module_writer.h"

namespace platform::ml::testing {

namespace fs = std::filesystem;

namespace {

// Turns an error result into an exception, which leaves the builder methods free to return the
// builder for chaining.
void check(const Result<void, ScriptError>& done) {
  if (!done) throw std::runtime_error(done.error().message);
}

}  // namespace

struct TinyModelBuilder::Impl {
  explicit Impl(const std::string& name) : module(name) {}
  ScriptModuleWriter module;
  ModelDescription description;
};

TinyModelBuilder::TinyModelBuilder(const std::string& moduleName)
    : impl_(std::make_unique<Impl>(moduleName)) {}

// Defined here, after Impl, because unique_ptr needs the complete type to delete it.
TinyModelBuilder::~TinyModelBuilder() = default;

TinyModelBuilder& TinyModelBuilder::buffer(const std::string& name, std::vector<std::int64_t> shape,
                                           std::vector<float> values) {
  check(impl_->module.buffer(name, HostTensor::float32(std::move(shape), values)));
  return *this;
}

// Compiles the source at once, so a buffer the source reads through self has to be added before
// this call.
TinyModelBuilder& TinyModelBuilder::define(const std::string& source) {
  check(impl_->module.define(source));
  return *this;
}

// Replaces the whole description; a second call does not merge with the first.
TinyModelBuilder& TinyModelBuilder::description(ModelDescription description) {
  impl_->description = std::move(description);
  return *this;
}

fs::path TinyModelBuilder::save(const fs::path& folder) const {
  fs::create_directories(folder);
  // Written first, so a failed save throws before the description file is touched.
  check(impl_->module.save(folder / "model.pt"));
  std::ofstream stream(folder / "coremldata.bin", std::ios::binary | std::ios::trunc);
  stream << impl_->description.toJson();
  // Catches a failed open as well as a failed write, since either leaves the stream in a failed
  // state.
  if (!stream) throw std::runtime_error("cannot write model description");
  return folder;
}

MLFeatureDescription TinyModelBuilder::array(const std::string& name, std::vector<std::int64_t> shape,
                                             MLMultiArrayDataType type) {
  MLFeatureDescription feature;
  feature.name = name;
  feature.dataType = type;
  feature.shape = std::move(shape);
  return feature;
}

// Wraps the features as one function, "main", that calls the method "forward". Source used with it
// must define that method.
ModelDescription TinyModelBuilder::single(std::vector<MLFeatureDescription> inputs,
                                          std::vector<MLFeatureDescription> outputs,
                                          std::vector<MLFeatureDescription> states) {
  ModelDescription description;
  MLFunctionDescription function;
  function.method = "forward";
  function.inputs = std::move(inputs);
  function.outputs = std::move(outputs);
  function.states = std::move(states);
  description.functions.emplace("main", std::move(function));
  return description;
}

// The one-element buffer broadcasts over the whole row: scale 2 turns {1, -3} into {2, -6}. The
// dictionary key is the declared output name.
fs::path TinyModelBuilder::echoScale(const fs::path& folder, std::int64_t n, float scale) {
  TinyModelBuilder builder;
  builder.buffer("scale", {1}, {scale});
  builder.define(R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    return {"scaled": audio * self.scale}
)");
  builder.description(single({array("audio", {1, n})}, {array("scaled", {1, n})}));
  return builder.save(folder);
}

// The method returns a view with its strides swapped, not packed memory: a packed 2 by 3 input has
// strides {3, 1} and its 3 by 2 result {1, 3}. It is a bare tensor, so it takes the single
// declared output name, "t".
fs::path TinyModelBuilder::transposed(const fs::path& folder, std::int64_t rows, std::int64_t cols) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, x: Tensor) -> Tensor:
    return x.transpose(0, 1)
)");
  builder.description(single({array("x", {rows, cols})}, {array("t", {cols, rows})}));
  return builder.save(folder);
}

// add_ changes the state tensor in place, so a caller that passes the same total again sees it
// grow: from 0, two calls with 3 return 3 and then 6. Multiplying by 1.0 makes a new tensor, which
// keeps the output apart from the state's memory.
fs::path TinyModelBuilder::accumulator(const fs::path& folder, std::int64_t n) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, x: Tensor, total: Tensor) -> Dict[str, Tensor]:
    total.add_(x)
    return {"sum": total * 1.0}
)");
  builder.description(single({array("x", {1, n})}, {array("sum", {1, n})}, {array("total", {1, n})}));
  return builder.save(folder);
}

// Both functions take the same input but give different results, which shows which one ran: 3
// becomes 4 in prefill and 6 in generate. The description is built by hand because single makes
// only one function.
fs::path TinyModelBuilder::twoFunctions(const fs::path& folder, std::int64_t n) {
  TinyModelBuilder builder;
  builder.define(R"(
def prefill(self, x: Tensor) -> Tensor:
    return x + 1.0

def generate(self, x: Tensor) -> Tensor:
    return x * 2.0
)");
  ModelDescription description;
  description.defaultFunction = "prefill";
  for (const char* name : {"prefill", "generate"}) {
    MLFunctionDescription function;
    function.method = name;
    function.inputs = {array("x", {1, n})};
    function.outputs = {array("y", {1, n})};
    description.functions.emplace(name, function);
  }
  builder.description(description);
  return builder.save(folder);
}

// Features are float16 on both sides while the arithmetic runs in float32, so 1.5 is widened,
// doubled and returned as a half 3.0.
fs::path TinyModelBuilder::halfPrecision(const fs::path& folder, std::int64_t n) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": (x.float() * 2.0).half()}
)");
  builder.description(single({array("x", {1, n}, MLMultiArrayDataType::float16)},
                             {array("y", {1, n}, MLMultiArrayDataType::float16)}));
  return builder.save(folder);
}

fs::path TinyModelBuilder::matmul(const fs::path& folder, std::int64_t n) {
  TinyModelBuilder builder;
  std::vector<float> weights(static_cast<std::size_t>(n * n));
  // Repeats seven values from -0.375 to 0.375 in steps of an eighth, all exact in float32; for n =
  // 2 the weights are -0.375, -0.25, -0.125 and 0. The remainder becomes an int before 3 is
  // subtracted, as the unsigned type would wrap below zero.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(static_cast<int>(i % 7) - 3) / 8.0f;
  builder.buffer("w", {n, n}, weights);
  builder.define(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": torch.matmul(x, self.w)}
)");
  builder.description(single({array("x", {n, n})}, {array("y", {n, n})}));
  return builder.save(folder);
}

}  // namespace platform::ml::testing
