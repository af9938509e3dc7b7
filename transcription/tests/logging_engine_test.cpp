/*
 * Guards a logging wrapper that must forward the whole engine interface. One test reads the two
 * headers as text, collects the engine's virtual members and looks for an override of each in the
 * wrapper. The other wraps a stub engine with recognisable answers, calls through the wrapper and
 * then reads the shared log. The first catches a member that is not forwarded, the second one
 * forwarded to the wrong place.
 */
#include "transcription/bench/logging_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace ostrel::bench {
namespace {

using platform::speech::EngineError;
using platform::speech::RecognitionEngine;

// The body of `class NAME ... { ... };` in a source file.
std::string classBody(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const auto start = source.find("class " + name);
  // An unreadable file gives an empty source and ends here too, so the caller sees an empty body.
  if (start == std::string::npos) return {};
  const auto open = source.find('{', start);
  // The closing brace must stand at the start of a line. Indented closings of nested types or
  // functions therefore do not cut the body short.
  const auto close = source.find("\n};", open);
  return source.substr(open, close - open);
}

// The names of the virtual members a class body declares, its destructor left out.
std::set<std::string> virtualMembers(const std::string& body) {
  std::set<std::string> names;
  for (auto at = body.find("virtual"); at != std::string::npos; at = body.find("virtual", at + 1)) {
    const auto paren = body.find('(', at);
    std::smatch name;
    const std::string head = body.substr(at, paren - at);
    // The name is the last identifier before the parenthesis: "virtual bool identifiesLanguage("
    // gives identifiesLanguage. The optional tilde is captured so that the destructor can be
    // recognised and dropped. Overloads share a name and collapse into one entry of the set.
    if (std::regex_search(head, name, std::regex(R"((~?\w+)\s*$)")) && name[1].str().front() != '~') {
      names.insert(name[1]);
    }
  }
  return names;
}

bool overrides(const std::string& body, const std::string& member) {
  // The parameter list may span lines and hold nested parentheses, but excluding ; and { keeps the
  // match inside one declaration. Requiring the parenthesis after the name stops decode from
  // matching decodeLong. Only const may stand before override; another specifier there, such as
  // noexcept, would make the member count as missing.
  return std::regex_search(body, std::regex("\\b" + member + R"(\s*\([^;{]*\)\s*(const\s*)?override)"));
}

// Read from the sources, so that a virtual the engine gains fails here until the wrapper
// forwards it.
TEST(LoggingEngine, OverridesEveryVirtualOfTheEngine) {
  const std::filesystem::path root = OSTREL_SOURCE_DIR;
  const auto members = virtualMembers(classBody(root / "platform/speech/recognition_engine.h", "RecognitionEngine"));
  // Without a lower bound, a failed extraction would yield no members and the loop below would
  // pass without checking anything.
  ASSERT_GE(members.size(), 7u);
  const auto wrapper = classBody(root / "transcription/bench/logging_engine.h", "LoggingEngine");
  for (const auto& member : members) EXPECT_TRUE(overrides(wrapper, member)) << member;
}

// Every answer differs from the others, so a call forwarded to the wrong method shows up in the
// value returned. The arguments, cancellation tokens included, are ignored.
class DistinctEngine final : public RecognitionEngine {
 public:
  platform::Result<Runs, EngineError> decode(std::span<const float>, int, const platform::CancellationToken&) override {
    return Runs{{"final", std::nullopt, std::nullopt}};
  }
  platform::Result<Finals, EngineError> decodeLong(std::vector<float>, const platform::speech::PieceSpeech&,
                                                   const Progress&, const platform::CancellationToken&) override {
    platform::speech::TranscriberResult row;
    row.text.runs = {{"long", std::nullopt, std::nullopt}};
    return Finals{row};
  }
  platform::Result<Runs, EngineError> decodeVolatile(std::span<const float>, int,
                                                     const platform::CancellationToken&) override {
    return Runs{{"volatile", std::nullopt, std::nullopt}};
  }
  bool volatileDecodesAreFinal() const override { return false; }
  std::int64_t maxUtteranceSamples() const override { return 1234; }
  std::int64_t filePieceSamples() const override { return 5678; }
  std::int64_t minimumPauseSamples() const override { return 910; }
  bool identifiesLanguage() const override { return true; }
  platform::Result<std::map<std::string, double>, EngineError> identifyLanguage(std::span<const float>, int,
                                                                                const platform::CancellationToken&) override {
    return std::map<std::string, double>{{"en", 1.0}};
  }
  platform::Result<std::map<std::string, double>, EngineError> identifyPieceLanguage(
      std::span<const float>, const platform::speech::PieceSpeech&, const platform::CancellationToken&) override {
    return std::map<std::string, double>{{"fr", 1.0}};
  }
};

// Each answer is the inner engine's, none the interface's default, and the live decodes are
// logged with their kind, threads and whether they were stopped.
TEST(LoggingEngine, AnswersAsTheEngineItWrapsAndLogsTheLiveDecodes) {
  auto log = std::make_shared<DecodeLog>();
  LoggingEngine engine(std::make_shared<DistinctEngine>(), log, true);
  const std::vector<float> audio(4800, 0.5f);
  platform::CancellationSource stopped;
  // Cancelled before the call, yet the stub still returns its text. The gaveWay flag checked below
  // therefore cannot come from a failed decode; it has to reflect the token.
  stopped.cancel();
  EXPECT_EQ(engine.decode(audio, 2, {})->front().text, "final");
  EXPECT_EQ(engine.decodeVolatile(audio, 1, stopped.token())->front().text, "volatile");
  EXPECT_EQ(engine.decodeLong(audio, {}, {}, {})->front().text.characters(), "long");
  EXPECT_FALSE(engine.volatileDecodesAreFinal());
  EXPECT_EQ(engine.maxUtteranceSamples(), 1234);
  EXPECT_EQ(engine.filePieceSamples(), 5678);
  EXPECT_EQ(engine.minimumPauseSamples(), 910);
  EXPECT_TRUE(engine.identifiesLanguage());
  EXPECT_EQ(engine.identifyLanguage(audio, 1, {})->at("en"), 1.0);
  EXPECT_EQ(engine.identifyPieceLanguage(audio, {}, {})->at("fr"), 1.0);

  const auto decodes = log->decodes();
  // Only decode and decodeVolatile leave entries, in call order; the long decode and the language
  // calls add none. Asserting the size first keeps the indexing below within bounds.
  ASSERT_EQ(decodes.size(), 2u);
  EXPECT_FALSE(decodes[0].volatileResult);
  EXPECT_EQ(decodes[0].threads, 2);
  EXPECT_FALSE(decodes[0].gaveWay);
  EXPECT_TRUE(decodes[1].volatileResult);
  EXPECT_TRUE(decodes[1].gaveWay);
  // The entry holds the full samples passed in, not just their count.
  EXPECT_EQ(decodes[1].audio, audio);
}

}  // namespace
}  // namespace ostrel::bench
