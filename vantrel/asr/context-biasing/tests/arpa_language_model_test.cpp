/*
 * Checks that ARPA text is read into unigram and bigram tables and that scores come out of those
 * tables with backoff. The loading tests write their text into a temporary folder and read it
 * back, while the scoring test fills the tables by hand. Expected values are the file's base-ten
 * logarithms multiplied by `kLn10`, mostly compared for exact equality, so the order of the float
 * operations matters.
 */
#include "vantrel/asr/context-biasing/arpa_language_model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
constexpr float kLn10 = 2.3025851f;

// Binary mode keeps line feeds and CR LF pairs as given on every platform. The temporary stream
// closes at the end of its statement, so the file is complete before its path is returned.
fs::path write(const fs::path& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder / name, std::ios::binary) << text;
  return folder / name;
}

// Every kind of line the reader meets.
const std::string kModel =
    "-1.0\tORPHAN\n"
    "\\data\\\n"
    "ngram 1=5\n"
    "ngram 2=bad\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\tA\t-0.5\n"
    "-2\tB\n"
    "-3.0\tC\tnot-a-number\n"
    "oops\tD\n"
    "-1.5\tE\t-0.25\textra\n"
    "\\2-grams:\n"
    "-0.1\tA\tC\n"
    "-0.2\tA\n"
    "-4.0\tE\tB\t-0.3\n"
    "\\3-grams:\n"
    "-0.5\tA\tB\tC\n"
    "\\end\\\n"
    "-1.0\tLATE\n";

// Entries before the first section and after the end mark must not be stored. An unreadable
// probability drops the line (D), an unreadable backoff becomes 0 (C), and a surplus field is
// ignored (E). Neither the bad count in the header nor the trigram section makes the load fail.
TEST(ARPALanguageModelTest, LoadsTheUnigramAndBigramSections) {
  platform::testing::TemporaryDirectory folder;
  auto sink = std::make_shared<platform::log::CaptureSink>();
  // Must be in place before the load, whose warnings are checked below.
  platform::log::ScopedSink scoped(sink);
  auto model = ARPALanguageModel::load(write(folder.path(), "lm.arpa", kModel));
  ASSERT_TRUE(model);
  using Entry = ARPALanguageModel::Entry;
  EXPECT_EQ(model->unigrams.size(), 4u);  // A, B, C, E
  EXPECT_EQ(model->unigrams.at("A"), (Entry{-1.0f * kLn10, -0.5f * kLn10}));
  EXPECT_EQ(model->unigrams.at("B"), (Entry{-2.0f * kLn10, 0.0f}));
  EXPECT_EQ(model->unigrams.at("C"), (Entry{-3.0f * kLn10, 0.0f}));
  EXPECT_EQ(model->unigrams.at("E").backoff, -0.25f * kLn10);
  EXPECT_EQ(model->unigrams.count("D"), 0u);
  EXPECT_EQ(model->unigrams.count("LATE"), 0u);
  // The outer table is keyed by the first word, so the two entries are A and E.
  ASSERT_EQ(model->bigrams.size(), 2u);
  EXPECT_EQ(model->bigrams.at("A").size(), 1u);
  EXPECT_EQ(model->bigrams.at("A").at("C"), (Entry{-0.1f * kLn10, 0.0f}));
  EXPECT_EQ(model->bigrams.at("E").at("B"), (Entry{-4.0f * kLn10, -0.3f * kLn10}));
  EXPECT_TRUE(sink->contains("Skipping malformed ARPA line: oops\tD"));
  // The short bigram line is dropped too, but without this warning.
  EXPECT_FALSE(sink->contains("Skipping malformed ARPA line: -0.2\tA"));
  EXPECT_EQ(model->unigrams.count("ORPHAN"), 0u);
}

TEST(ARPALanguageModelTest, LineEndingsDoNotMatter) {
  platform::testing::TemporaryDirectory folder;
  std::string crlf;
  // A carriage return left on a line would end up in its last field, for instance in the word B,
  // and the tables would then differ from the plain ones.
  for (char c : kModel) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string unterminated = "\\1-grams:\n-1.0\tA\t-0.5\n-2\tB";  // no final line feed
  const auto plain = ARPALanguageModel::load(write(folder.path(), "lf.arpa", kModel));
  const auto windows = ARPALanguageModel::load(write(folder.path(), "crlf.arpa", crlf));
  const auto last = ARPALanguageModel::load(write(folder.path(), "last.arpa", unterminated));
  ASSERT_TRUE(plain && windows && last);
  EXPECT_EQ(windows->unigrams, plain->unigrams);
  EXPECT_EQ(windows->bigrams, plain->bigrams);
  EXPECT_EQ(last->unigrams.at("B").logProb, -2.0f * kLn10);
  // Longer than one read block, with a line across the block boundary.
  std::string big = "\\1-grams:\n";
  // The lines come to about 159,000 bytes. The last one, word7999, is checked as well as the
  // count, so an early stop would show.
  for (int i = 0; i < 8000; ++i) big += "-1.25\tword" + std::to_string(i) + "\t-0.5\n";
  const auto large = ARPALanguageModel::load(write(folder.path(), "big.arpa", big));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->unigrams.size(), 8000u);
  EXPECT_EQ(large->unigrams.at("word7999").backoff, -0.5f * kLn10);
  // An empty file is an empty model.
  const auto empty = ARPALanguageModel::load(write(folder.path(), "empty.arpa", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->unigrams.empty() && empty->bigrams.empty());
}

// A followed by B has no bigram, so A's backoff of -0.5 is added to B's -2.0, and -2.5 times ln 10
// is about -5.7565. A followed by C uses its bigram of -9.0 even though backing off would give
// -1.5. An unknown word scores -23.026, plus the backoff of the previous word when that word is
// known.
TEST(ARPALanguageModelTest, Scores) {
  ARPALanguageModel model;
  model.unigrams["A"] = {-1.0f * kLn10, -0.5f * kLn10};
  model.unigrams["B"] = {-2.0f * kLn10, 0.0f};
  model.bigrams["A"]["C"] = {-9.0f * kLn10, 0.0f};  // lower than its backed-off estimate
  model.unigrams["C"] = {-1.0f * kLn10, 0.0f};
  EXPECT_NEAR(model.score("B", std::string("A")), -5.7565f, 1e-4);
  EXPECT_EQ(model.score("B", std::string("A")), -0.5f * kLn10 + -2.0f * kLn10);
  EXPECT_EQ(model.score("C", std::string("A")), -9.0f * kLn10);
  EXPECT_EQ(model.score("unknown"), -23.026f);
  EXPECT_EQ(model.score("unknown", std::string("A")), -0.5f * kLn10 - 23.026f);
  EXPECT_EQ(model.score("unknown", std::string("nobody")), -23.026f);
  EXPECT_EQ(model.score("B"), -2.0f * kLn10);
}

TEST(ARPALanguageModelTest, AFileThatCannotBeOpened) {
  platform::testing::TemporaryDirectory folder;
  const auto missing = folder.path() / "missing.arpa";
  auto model = ARPALanguageModel::load(missing);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().localizedDescription(), "Cannot open ARPA file: " + missing.string());
  // Unlike the missing file, this path exists, so the load has to reject it for another reason.
  EXPECT_FALSE(ARPALanguageModel::load(folder.path()));  // a folder is no file
}

}  // namespace
}  // namespace vantrel
