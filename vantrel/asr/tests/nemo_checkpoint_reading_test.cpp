// How a .nemo checkpoint is read: its state dict's tensors through either form of the zip
// directory, and checkpoints that declare what they do not hold, each refused with its kind and
// its cause before anything the size of what it declares is allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/nemo/nemo_tdt_export.h"
#include "vantrel/asr/nemo/state_dict.h"
#include "vantrel/asr/nemo/testing/crafted_nemo.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Kind = NemoExportError::Kind;
using testing::CraftedRecord;
using testing::CraftedTensor;

// As float32 elements this is 512 MiB a view, so the eight views below come to 4 GiB.
constexpr std::int64_t k2p27 = std::int64_t(1) << 27;

// A state dict of `tensors` over one storage of four floats.
std::string weightsOf(const std::vector<CraftedTensor>& tensors) {
  // The storage's elements are 0 to 3. A view of four from offset 1 ends at element 4 and is one
  // too long, while a view with stride 0 stays on its first element whatever its length.
  return testing::torchArchive({{"data.pkl", testing::stateDictPickle(tensors)}, {"data/0", std::string(16, '\0')}});
}

// No storage record goes with the pickle, so a case built here has to be refused on the pickle
// alone.
std::string withPickle(std::string pickle) { return testing::torchArchive({{"data.pkl", std::move(pickle)}}); }

// The crafted config with `from` replaced by `to`.
std::string configWith(const std::string& from, const std::string& to) {
  // `from` must occur in the crafted config word for word. If it does not, find gives npos and
  // replace throws std::out_of_range, so a case cannot quietly run on the unchanged config.
  std::string config = testing::craftedConfig();
  return config.replace(config.find(from), from.size(), to);
}

// The fixture has to be longer than `bytes` for this to be a true prefix: whatever the read does
// not fill stays zero.
std::string fixturePrefix(std::size_t bytes) {
  std::ifstream stream(fs::path(OSTREL_NEMO_FIXTURES) / "tdt" / "tiny.nemo", std::ios::binary);
  std::string out(bytes, '\0');
  stream.read(out.data(), std::streamsize(bytes));
  return out;
}

// Element [i, j] of "rows" sits at 3i + j, so [1, 2] is element 5. "evens" steps by two through 0,
// 2 and 4, and "tail" starts at offset 4 and gives 4 and 5. Each element's value is its own index,
// so a wrong stride or offset shows in the numbers read.
TEST(StateDict, ReadsEachTensorThroughItsStridesFromEitherZipDirectory) {
  std::string storage(6 * sizeof(float), '\0');
  for (int i = 0; i < 6; ++i) {
    const float value = float(i);
    std::memcpy(storage.data() + i * sizeof(float), &value, sizeof value);
  }
  const std::string pickle = testing::stateDictPickle({{"rows", {2, 3}, {3, 1}}, {"evens", {3}, {2}}, {"tail", {2}, {1}, 4}});
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "zip");
    const std::string archive = testing::torchArchive({{"data.pkl", pickle}, {"data/0", storage}}, zip64);
    // The reader borrows `archive` by reference, so the archive has to live as long as `dict`,
    // whose tensors may be read through it later.
    auto dict = StateDict::open(archive.size(), [&](std::uint64_t at, void* into, std::uint64_t n) {
      // Testing `at` first keeps the subtraction from wrapping. Comparing at + n with the size
      // could itself overflow for a large request.
      if (at > archive.size() || n > archive.size() - at) return false;
      std::memcpy(into, archive.data() + at, n);
      return true;
    });
    ASSERT_TRUE(dict) << dict.error().message;
    // Names come back sorted, not in the pickle's order, which starts with "rows".
    EXPECT_EQ(dict->names(), (std::vector<std::string>{"evens", "rows", "tail"}));
    const std::map<std::string, std::vector<float>> expected{
        {"rows", {0, 1, 2, 3, 4, 5}}, {"evens", {0, 2, 4}}, {"tail", {4, 5}}};
    for (const auto& [name, values] : expected) {
      auto tensor = dict->tensor(name);
      ASSERT_TRUE(tensor) << tensor.error().message;
      // The bytes are the view's own elements, packed: "evens" gives 12 bytes and three floats,
      // though it spans five elements of the storage.
      std::vector<float> read(tensor->bytes.size() / sizeof(float));
      std::memcpy(read.data(), tensor->bytes.data(), tensor->bytes.size());
      EXPECT_EQ(read, values) << name;
    }
    EXPECT_EQ(dict->shape("rows"), (std::vector<std::int64_t>{2, 3}));
  }
}

TEST(NemoExport, RefusesCraftedCheckpointsWithTheirKindAndCause) {
  const std::uint64_t eightGiB = std::uint64_t(8) << 30;
  std::vector<CraftedTensor> eightViews;
  // With stride 0 each view touches only element 0 and so fits its 16-byte storage. Only the sum
  // over the views can give this checkpoint away.
  for (int i = 0; i < 8; ++i) eightViews.push_back({"w" + std::to_string(i), {k2p27}, {0}});
  struct Case {
    const char* what;
    std::string nemo;
    // `malformed` goes with content that contradicts itself or ends early, `exceedsLimits` with
    // content that is consistent but too large or deep, and `unsupported` with settings the export
    // cannot use.
    Kind kind;
    // A part of the message, not all of it, so the wording around the cause is free to change.
    const char* cause;
  };
  // The first two cases have sizes that wrap to a harmless-looking 0 in 64 bits: 2^62 elements of
  // 4 bytes are 2^64 bytes, and nine elements at stride 2^61 span 8 x 2^61 = 2^64 elements. A
  // bounds check made after the wrapped arithmetic would let both through.
  const std::vector<Case> cases{
      {"a view of 2^62 elements with stride 0 over 16 bytes",
       testing::craftedNemo(weightsOf({{"w", {std::int64_t(1) << 62}, {0}}})), Kind::malformed, "overflow"},
      {"a stride of 2^61 whose span wraps", testing::craftedNemo(weightsOf({{"w", {9}, {std::int64_t(1) << 61}}})),
       Kind::malformed, "overflow"},
      {"a view one element past its storage", testing::craftedNemo(weightsOf({{"w", {4}, {1}, 1}})), Kind::malformed,
       "reaches past its storage"},
      {"eight views of 2^27 elements over one 16-byte storage", testing::craftedNemo(weightsOf(eightViews)),
       Kind::exceedsLimits, "hold more than 2 times"},
      {"a pickle nested 2,000,000 deep",
       testing::craftedNemo(withPickle("\x80\x02)" + std::string(2'000'000, '\x85') + ".")), Kind::exceedsLimits,
       "nests deeper"},
      {"a pickle of 2,000,000 values", testing::craftedNemo(withPickle("\x80\x02(" + std::string(2'000'000, 'N') + "t.")),
       Kind::exceedsLimits, "holds more than"},
      {"a pickle cut inside an integer",
       testing::craftedNemo(withPickle("\x80\x02" + std::string(20, 'N') + "\x8a\x08\x01\x02")), Kind::malformed,
       "ends early"},
      {"a tar member declaring 8 GiB",
       testing::ustar({{"./model_config.yaml", std::string(17'000, ' '), '0', eightGiB}}), Kind::malformed,
       "past its end"},
      {"a pax header declaring 8 GiB",
       testing::ustar({{"./PaxHeaders/model_weights.ckpt", std::string(17'000, 'p'), 'x', eightGiB}}), Kind::malformed,
       "past its end"},
      {"a record declaring more than the archive",
       testing::craftedNemo(testing::torchArchive({{"data.pkl", "\x80\x02}.", 0, 1u << 30}})), Kind::malformed,
       "past its records"},
      {"a compressed record", testing::craftedNemo(testing::torchArchive({{"data.pkl", "\x80\x02}.", 8}})),
       Kind::malformed, "compresses"},
      {"a damaged record", testing::craftedNemo(testing::torchArchive({{"data.pkl", "\x80\x02}.", 0, {}, true}})),
       Kind::malformed, "CRC"},
      {"a config with a number where its settings belong",
       testing::craftedNemo(weightsOf({}), configWith("tokenizer: {spe_tokenizer_vocab: 'nemo:vocab.txt'}", "tokenizer: 5")),
       Kind::unsupported, "tokenizer.spe_tokenizer_vocab"},
      {"a window of no length and no n_fft",
       testing::craftedNemo(weightsOf({}), configWith("window_size: 0.025, window_stride: 0.01, n_fft: 512",
                                                      "window_size: 0, window_stride: 0.01")),
       Kind::unsupported, "window_size"},
      {"a config nested 100,000 deep",
       testing::craftedNemo(weightsOf({}), "a: " + std::string(100'000, '[') + std::string(100'000, ']')), Kind::malformed,
       "model_config.yaml cannot be read"},
      {"a checkpoint cut short", fixturePrefix(1 << 20), Kind::malformed, "past its end"},
  };
  platform::testing::TemporaryDirectory dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path nemo = dir.path() / "crafted.nemo";
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // the export opens it. Truncating matters because every case reuses the one name.
    std::ofstream(nemo, std::ios::binary | std::ios::trunc) << c.nemo;
    auto exported = exportNemoTdtSet(nemo, dir.path() / "set", AsrModelVersion::tdtJa);
    // An accepted checkpoint has no error to look at, so the test stops here instead of going on
    // to the checks below.
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error().kind, c.kind) << exported.error().message;
    EXPECT_NE(exported.error().message.find(c.cause), std::string::npos) << exported.error().message;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message opens with the file's name.
    EXPECT_EQ(exported.error().message.rfind("crafted.nemo: ", 0), 0u) << exported.error().message;
  }
}

}  // namespace
}  // namespace vantrel
