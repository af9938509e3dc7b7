/*
 * Times Mandarin text to phonemes on about 10,000 characters, once with the dictionary alone and
 * once with a tiny generated model added. dictionary and standInG2pw build everything in code, and
 * both benchmarks hand their MandarinG2P to run, which generates the text and does the timing.
 * Because dictionary and text are the same in both, the gap between the results shows what the
 * model path costs.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/text/utf8.h"
#include "vantrel/tts/frontend/mandarin/mandarin_g2p.h"

namespace {

using vantrel::MandarinG2P;
using vantrel::MandarinPinyinDict;

// Readings per character, with the order significant where there are several. Every Chinese
// character used in mandarinText has an entry, so a new sentence there may need new entries here.
const std::vector<std::pair<std::string, std::vector<std::string>>> kSingles = {
    {"我", {"wǒ"}},  {"们", {"men"}},  {"今", {"jīn"}},  {"天", {"tiān"}}, {"去", {"qù"}},   {"银", {"yín"}},
    {"行", {"xíng", "háng"}},          {"长", {"cháng", "zhǎng"}},        {"好", {"hǎo", "hào"}},
    {"大", {"dà"}},  {"家", {"jiā"}},  {"说", {"shuō"}}, {"一", {"yī"}},   {"不", {"bù"}},   {"是", {"shì"}},
    {"的", {"de"}},  {"有", {"yǒu"}},  {"个", {"gè"}},   {"人", {"rén"}},  {"会", {"huì"}},  {"议", {"yì"}},
    {"年", {"nián"}}, {"月", {"yuè"}}, {"日", {"rì"}},   {"点", {"diǎn"}}, {"分", {"fēn"}},  {"二", {"èr"}},
    {"零", {"líng"}}, {"四", {"sì"}},  {"十", {"shí"}},  {"五", {"wǔ"}},   {"三", {"sān"}},  {"百", {"bǎi"}},
};

MandarinPinyinDict dictionary() {
  MandarinPinyinDict::Singles singles;
  for (const auto& [character, readings] : kSingles) {
    // Singles are keyed by code point, so each string in kSingles must hold exactly one; front()
    // would ignore further ones.
    singles[static_cast<uint32_t>(platform::text::Utf8::decode(character).front())] = readings;
  }
  // A phrase can pick a reading that is not the first of its character: 银行 gives 行 as háng, while
  // kSingles lists xíng first.
  MandarinPinyinDict::Phrases phrases = {
      {"我们", {"wǒ", "men"}}, {"今天", {"jīn", "tiān"}}, {"银行", {"yín", "háng"}}, {"大家", {"dà", "jiā"}},
      {"会议", {"huì", "yì"}}, {"不是", {"bù", "shì"}}};
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

// Counts code points, digits and punctuation included, and adds whole sentences. The four have 8,
// 14, 20 and 5, so a round is 47; asking for 10000 takes 212 rounds and three more sentences,
// 10006 in all.
std::string mandarinText(std::size_t characters) {
  const std::vector<std::string> sentences = {
      "我们今天去银行，", "大家说长好不是一个人的会议。", "2024年3月15日14:30有3个人！", "行长说好。"};
  std::string text;
  std::size_t count = 0;
  for (std::size_t i = 0; count < characters; ++i) {
    const std::string& sentence = sentences[i % sentences.size()];
    text += sentence;
    count += platform::text::Utf8::decode(sentence).size();
  }
  return text;
}

std::shared_ptr<vantrel::MandarinG2pwModel> standInG2pw() {
  using platform::ml::MLMultiArrayDataType;
  using platform::ml::testing::TinyModelBuilder;
  // The process id keeps benchmark processes running at the same time from sharing, and deleting,
  // one folder.
  const auto folder = std::filesystem::temp_directory_path() / ("vantrel-bench-g2pw-" + std::to_string(getpid()));
  TinyModelBuilder builder;
  // Reads the id one place after the target position and repeats its remainder modulo 6 across all
  // six logits. The scores are always tied, so the output says nothing about accuracy; only the
  // work of a prediction counts.
  builder.define(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, target_position: Tensor) -> Tensor:
    p = int(target_position[0].item())
    return (input_ids[0, p + 1] % 6).float() * torch.ones(1, 6)
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("input_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("attention_mask", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_type_ids", {1, -1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("target_position", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("logits", {1, 6})}));
  auto model = platform::ml::MLModel::load(builder.save(folder));
  // The folder is needed only until load returns, so it goes before the model is used.
  std::filesystem::remove_all(folder);
  auto tokenizer = vantrel::MandarinBertTokenizer::make(
      vantrel::MandarinBertTokenizer::parseVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n好\n大\n说\n"));
  // Lists the same three characters that have two readings in kSingles, so the polyphones of both
  // tables agree.
  auto catalog = vantrel::MandarinPolyphoneCatalog::parse("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n好 ㄏㄠˇ\n好 ㄏㄠˋ\n");
  return std::make_shared<vantrel::MandarinG2pwModel>(*model, std::move(*tokenizer), std::move(*catalog), 512);
}

void run(benchmark::State& state, const MandarinG2P& g2p) {
  const std::string text = mandarinText(10000);
  std::size_t length = 0;
  for (auto _ : state) {
    auto phonemes = g2p.phonemize(text);
    // A failed call counts as length 0, so an outputBytes of 0 in the report means the timing is
    // not that of a successful conversion.
    length = phonemes ? phonemes->size() : 0;
    benchmark::DoNotOptimize(length);
  }
  state.counters["outputBytes"] = static_cast<double>(length);
}

// The pipeline alone: every polyphone keeps its first dictionary reading.
void BM_MandarinPipeline10kCharacters(benchmark::State& state) {
  const MandarinG2P g2p(dictionary(), vantrel::MandarinCustomLexicon::empty());
  run(state, g2p);
}
BENCHMARK(BM_MandarinPipeline10kCharacters)->Unit(benchmark::kMillisecond);

// The same with a stand-in g2pW; its predictions are the difference to the line above.
void BM_MandarinPipeline10kCharactersWithStandInG2pw(benchmark::State& state) {
  const MandarinG2P g2p(dictionary(), std::nullopt, standInG2pw());
  run(state, g2p);
}
BENCHMARK(BM_MandarinPipeline10kCharactersWithStandInG2pw)->Unit(benchmark::kMillisecond);

}  // namespace
