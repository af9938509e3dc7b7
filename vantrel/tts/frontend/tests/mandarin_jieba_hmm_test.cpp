#include "vantrel/tts/frontend/mandarin/mandarin_jieba_hmm.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>

#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

using Bytes = std::vector<uint8_t>;
using Tables = MandarinJiebaHmmTables;
constexpr double kImpossible = -1e30;

void appendFloat(Bytes& out, float value) {
  const auto raw = std::bit_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(raw >> shift));
}
void appendRecord(Bytes& out, uint32_t scalar, std::array<float, 4> values) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(scalar >> shift));
  for (float v : values) appendFloat(out, v);
}

// Start at B or S; B->M/E, M->M/E, E->B/S, S->B/S all equally likely.
Tables uniformTables() {
  Tables tables;
  tables.start = {std::log(0.5), kImpossible, kImpossible, std::log(0.5)};
  const double half = std::log(0.5);
  tables.trans = {{{kImpossible, half, half, kImpossible},
                   {kImpossible, half, half, kImpossible},
                   {half, kImpossible, kImpossible, half},
                   {half, kImpossible, kImpossible, half}}};
  return tables;
}

std::string error(const platform::Result<Tables, Tables::LoadError>& r) {
  return r ? "parsed" : r.error().errorDescription();
}

TEST(MandarinJiebaHmmTables, ParsesTheThreeImagesAndRoundTrips) {
  Tables tables = uniformTables();
  tables.emit[U'中'] = {-1.0, -2.0, -3.0, -4.0};
  tables.emit[U'国'] = {-5.0, -6.0, -7.0, -8.0};
  const auto images = tables.serialized();
  EXPECT_EQ(images.start.size(), 16u);
  EXPECT_EQ(images.trans.size(), 64u);
  EXPECT_EQ(images.emit.size(), 40u);
  // Ascending scalar order: 中 (U+4E2D) before 国 (U+56FD).
  EXPECT_EQ(images.emit[0], 0x2D);
  auto parsed = Tables::parse(images.start, images.trans, images.emit);
  ASSERT_TRUE(parsed.hasValue());
  EXPECT_EQ(parsed->emit.at(U'国')[2], -7.0);
  EXPECT_FLOAT_EQ(static_cast<float>(parsed->trans[2][0]), static_cast<float>(std::log(0.5)));

  platform::testing::TemporaryDirectory dir;
  const auto write = [&](const char* name, const Bytes& bytes) {
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  write("jieba_hmm_start.bin", images.start);
  write("jieba_hmm_trans.bin", images.trans);
  Bytes duplicate = images.emit;
  appendRecord(duplicate, U'中', {-9.0f, -9.0f, -9.0f, -9.0f});
  write("jieba_hmm_emit.bin", duplicate);
  auto loaded = Tables::load(dir.path());
  ASSERT_TRUE(loaded.hasValue());
  EXPECT_EQ(loaded->emit.at(U'中')[0], -9.0);
  EXPECT_EQ(loaded->emit.size(), 2u);
  std::filesystem::remove(dir.path() / "jieba_hmm_trans.bin");
  auto missing = Tables::load(dir.path());
  ASSERT_FALSE(missing.hasValue());
  EXPECT_TRUE(std::holds_alternative<platform::fs::FsError>(missing.error()));
}

TEST(MandarinJiebaHmmTables, WrongSizesAndBadScalarsFail) {
  const Bytes start(16, 0);
  const Bytes trans(64, 0);
  Bytes surrogate;
  appendRecord(surrogate, 0xD800, {0, 0, 0, 0});
  Bytes beyond;
  appendRecord(beyond, 0x110000, {0, 0, 0, 0});
  EXPECT_EQ(error(Tables::parse(Bytes(15, 0), trans, {})), "Jieba HMM table start has size 15 bytes, expected 16");
  EXPECT_EQ(error(Tables::parse(start, Bytes(65, 0), {})), "Jieba HMM table trans has size 65 bytes, expected 64");
  EXPECT_EQ(error(Tables::parse(start, trans, Bytes(21, 0))),
            "Jieba HMM table emit (size not a multiple of 20) is truncated");
  EXPECT_EQ(error(Tables::parse(start, trans, surrogate)), "Jieba HMM table emit codepoint U+D800 is truncated");
  EXPECT_EQ(error(Tables::parse(start, trans, beyond)), "Jieba HMM table emit codepoint U+110000 is truncated");
  auto empty = Tables::parse(start, trans, {});
  ASSERT_TRUE(empty.hasValue());
  EXPECT_TRUE(empty->emit.empty());
}

TEST(MandarinJiebaHmm, CutsByTheMostLikelyStates) {
  Tables tables = uniformTables();
  // 中 and 国 like to begin and end a word; 的 stands alone.
  tables.emit[U'中'] = {-0.1, -9, -9, -5};
  tables.emit[U'国'] = {-9, -9, -0.1, -5};
  tables.emit[U'的'] = {-9, -9, -9, -0.1};
  tables.emit[U'人'] = {-9, -0.1, -9, -9};
  const MandarinJiebaHmm hmm(tables);
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"中国的", {"中国", "的"}},
      {"的中国", {"的", "中国"}},
      {"中人国", {"中人国"}},
      {"中人人国的的", {"中人人国", "的", "的"}},
      {"好", {"好"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hmm.cut(c.text), c.words) << c.text;
}

TEST(MandarinJiebaHmm, TiesGoToEndAndToTheEarlierListedState) {
  // No emissions and equal start and transition scores: every character scores the same
  // in each reachable state, so the tie rules alone decide. The last character ends in E
  // (E over S on a tie); E's predecessor B is listed before M; B's predecessor E before S.
  Tables tables;
  tables.start = {0, 0, 0, 0};
  for (auto& row : tables.trans) row = {0, 0, 0, 0};
  const MandarinJiebaHmm hmm(tables);
  EXPECT_EQ(hmm.cut("一二"), (std::vector<std::string>{"一二"}));
  EXPECT_EQ(hmm.cut("一二三四"), (std::vector<std::string>{"一二", "三四"}));
  // Unknown characters use the minimum log probability for every state, and the cut is
  // still complete.
  EXPECT_EQ(hmm.cut("一二三"), (std::vector<std::string>{"一", "二三"}));
}

}  // namespace
}  // namespace vantrel
