/*
 * Runs the term-centric, word-centric and rescue passes on made-up audio and checks the resulting
 * text. A scene pairs CTC frames that spell what was said with the differing words a recogniser
 * heard, so a term can win on the frames. The pass helpers hold bonus and margin fixed, which
 * leaves vocabulary, configuration and heard words to change an outcome. The rescue is also called
 * on its own, to see its candidates before they are applied. Where text cannot show which path
 * ran, a capture sink reads the debug lines, so debugMode must be on before the call.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/log/log_sinks.h"
#include "rescorer_test_support.h"
#include "vantrel/asr/context-biasing/vocabulary_rescorer.h"

namespace vantrel {
namespace {

using testing::letterRescorer;
using testing::letterTerm;
using testing::scene;
using Rescorer = VocabularyRescorer;

// Keeps the rescue out of the scan tests: it can replace spans that the scans reject, which would
// hide the limits on joined words that those tests look for.
Rescorer::Config withoutRescue() {
  Rescorer::Config config;
  config.spotterRescueEnabled = false;
  return config;
}

// The scene's text is what was heard; only the frames carry the words that were said.
RescoreOutput termCentric(const Rescorer& rescorer, const testing::Scene& s, float minSimilarity = 0.5f) {
  return rescorer.rescoreTermCentric(s.text, s.words, s.logProbs, s.frameDuration, 4.5f, 0.5, minSimilarity);
}

RescoreOutput wordCentric(const Rescorer& rescorer, const testing::Scene& s, float minSimilarity = 0.5f) {
  return rescorer.rescoreWordCentric(s.text, s.words, s.logProbs, s.frameDuration, 4.5f, 0.5, minSimilarity);
}

// The term is stored in lower case, and the capital K comes from matchCapitalization because the
// heard word began with a capital. One letter in ten differs, a similarity of 0.9.
TEST(TermCentricPassTest, AMisheardTermIsReplacedAndOtherTextKept) {
  const auto rescorer = letterRescorer({letterTerm("kubernetes"), letterTerm("grafana")});
  const auto heard = scene("we deploy kubernetes today", {"We", "deploy", "Cubernetes", "today"});
  const auto out = termCentric(rescorer, heard);
  EXPECT_EQ(out.text, "We deploy Kubernetes today");
  ASSERT_EQ(out.replacements.size(), 1u);
  EXPECT_EQ(out.replacements[0].originalWord, "Cubernetes");
  EXPECT_TRUE(out.wasModified);
  // Words the CTC frames do not favour the term over stay, but the text is rebuilt from them.
  const auto plain = scene("we deploy servers today", {"we", "deploy", "servers", "today"});
  // The doubled and trailing spaces vanish because the output is joined from the words, yet
  // wasModified stays false: it reports replacements, not a change in the text.
  const auto kept = rescorer.rescoreTermCentric("we  deploy servers today ", plain.words, plain.logProbs, 0.04, 4.5f,
                                                0.5, 0.5f);
  EXPECT_EQ(kept.text, "we deploy servers today");
  EXPECT_FALSE(kept.wasModified);
  // No words or no frames: the given text untouched.
  EXPECT_EQ(rescorer.rescoreTermCentric(" Raw ", {}, heard.logProbs, 0.04, 4.5f, 0.5, 0.5f).text, " Raw ");
  EXPECT_EQ(rescorer.rescoreTermCentric(" Raw ", heard.words, {}, 0.04, 4.5f, 0.5, 0.5f).text, " Raw ");
  // An empty vocabulary changes nothing.
  EXPECT_FALSE(termCentric(letterRescorer({}), heard).wasModified);
}

// The bars cut one heard entry into words that share the time of one spoken word. The frames spell
// the term in every case, so its length decides how many words may be joined. For jenkins, "jen
// kin" covers six of the seven letters and is replaced, while the s is left behind as a word.
TEST(TermCentricPassTest, WordsRunTogetherByTermLength) {
  struct Case {
    std::string term;
    std::vector<std::string> heard;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"npm", {"n|pm"}, "n pm"},                     // 3 characters: never joined
      {"kafka", {"kaf|ka"}, "kafka"},                // two words joined
      {"jenkins", {"jen|kin|s"}, "jenkins s"},       // 7 characters: two, not three
      {"postgres", {"post|gre|s"}, "postgres"},      // 8 characters: three
      {"kubernetes", {"k|kubernetes"}, "k kubernetes"},  // the next word alone already matches
  };
  for (const auto& c : cases) {
    const auto rescorer = letterRescorer({letterTerm(c.term)}, withoutRescue());
    EXPECT_EQ(termCentric(rescorer, scene(c.term, c.heard)).text, c.expected) << c.term;
  }
}

// For "new york" heard as "new yo rk", the two-word span "new yo" is two edits in eight
// characters, 0.75, while the three-word span is one edit in nine, about 0.89. Taking the wider
// span leaves no stray "rk".
TEST(TermCentricPassTest, PhrasesOfMultiWordForms) {
  const auto run = [](std::vector<CustomVocabularyTerm> terms, const std::string& spoken,
                      std::vector<std::string> heard) {
    return termCentric(letterRescorer(std::move(terms), withoutRescue()), scene(spoken, heard)).text;
  };
  // A 2-word form is also sought in 3-word spans, which win here on similarity.
  EXPECT_EQ(run({letterTerm("new york")}, "new york", {"new", "yo|rk"}), "new york");
  // A 4-word form is sought; a 5-word form never is.
  EXPECT_EQ(run({letterTerm("alpha beta gamma delta")}, "alpha beta gamma delta",
                {"alpha", "beta", "gamma", "delto"}),
            "alpha beta gamma delta");
  // One letter in 28 differs, a similarity of about 0.96, so the number of words and not the
  // spelling keeps this form out.
  EXPECT_EQ(run({letterTerm("alpha beta gamma delta omega")}, "alpha beta gamma delta omega",
                {"alpha", "beta", "gamma", "delta", "omego"}),
            "alpha beta gamma delta omego");
  // A span that spells another term is left to that term.
  auto rescorer = letterRescorer({letterTerm("new york"), letterTerm("new yorker")}, withoutRescue());
  rescorer.debugMode = true;
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  // The frames spell "new york" and the span is 0.8 similar to it, so only its match with the
  // other term holds the replacement back.
  EXPECT_EQ(termCentric(rescorer, scene("new york", {"new", "yorker"})).text, "new yorker");
  EXPECT_TRUE(sink->contains("  [MULTI] Skipping 'new york': phrase 'new yorker' matches another vocab term"));
}

TEST(SpotterRescueTest, RunsOnlyForSmallVocabulariesAndWhenEnabled) {
  // Words that sound like the term but are spelled too differently for the scans.
  std::vector<CustomVocabularyTerm> terms{letterTerm("kubernetes")};
  // The four heard words split the 0.88 s of the one spoken word, 0.22 s each, so a detection of
  // the term covers them all.
  const auto heard = scene("kubernetes", {"cool|burn|at|ease"});
  EXPECT_EQ(termCentric(letterRescorer(terms), heard).text, "kubernetes");
  EXPECT_EQ(termCentric(letterRescorer(terms, withoutRescue()), heard).text, "cool burn at ease");
  // The fillers resemble nothing heard; they only bring the vocabulary to the limit, where ten
  // terms still run the rescue and eleven do not.
  for (int i = 0; i < 9; ++i) terms.push_back(letterTerm("filler" + std::string(1, static_cast<char>('a' + i))));
  EXPECT_EQ(termCentric(letterRescorer(terms), heard).text, "kubernetes");  // 10 terms
  terms.push_back(letterTerm("fillerz"));
  EXPECT_EQ(termCentric(letterRescorer(terms), heard).text, "cool burn at ease");  // 11 terms
}

// Calls the rescue by itself and lists its candidates as "heard->term", before applyReplacements
// sorts them or drops overlapping spans.
std::vector<std::string> rescued(const Rescorer& rescorer, const std::vector<RescorerWordTiming>& words,
                                 const CtcKeywordSpotter::LogProbs& logProbs) {
  std::vector<Rescorer::PendingReplacement> pending;
  rescorer.spotterRescue(words, logProbs, rescorer.allNormalizedForms(), pending, 0.04, 4.5f, 0.5);
  std::vector<std::string> out;
  for (const auto& p : pending) out.push_back(p.candidate.originalPhrase + "->" + p.candidate.vocabTerm);
  return out;
}

TEST(SpotterRescueTest, SpansItSkips) {
  struct Case {
    std::string spoken;
    std::vector<std::string> heard;
    std::vector<std::string> expected;
  };
  // With the same frames, four heard words give a candidate and five give none, so the width of
  // the span decides.
  const std::vector<Case> cases = {
      {"andthe", {"and|the"}, {}},                                           // only stop-words
      {"kubernetes", {"k|u|b|e|r"}, {}},                                     // five words
      {"kubernetes", {"ku|ber|net|es"}, {"ku ber net es->kubernetes"}},      // four words
  };
  for (const auto& c : cases) {
    const auto s = scene(c.spoken, c.heard);
    EXPECT_EQ(rescued(letterRescorer({letterTerm(c.spoken)}), s.words, s.logProbs), c.expected) << c.heard[0];
  }
  // Said twice, heard as one word: one candidate for the pair of detections.
  const auto twice = testing::spelledFrames("kubernetes kubernetes");
  // Two utterances of 11 symbols, two frames each at 40 ms, last 1.76 s, so this word covers both
  // detections.
  const std::vector<RescorerWordTiming> one{{"cubernetis", 0.0, 1.76}};
  EXPECT_EQ(rescued(letterRescorer({letterTerm("kubernetes")}), one, twice),
            (std::vector<std::string>{"cubernetis->kubernetes"}));
  // Words that spell another term, or the term itself, are no candidates.
  const auto cubes = scene("kubernetes", {"cubes"});
  EXPECT_TRUE(rescued(letterRescorer({letterTerm("kubernetes"), letterTerm("cubes")}), cubes.words, cubes.logProbs).empty());
}

// "the" and "thea" are both 0.75 similar to "thee", so only the stop-word rule separates them.
// "kub" scores 3/8 = 0.375, enough for the term's own 0.3 but not for the raised 0.8, while
// "kuber" at 0.625 keeps the floor of 0.3.
TEST(WordCentricPassTest, ThresholdRules) {
  struct Case {
    std::vector<CustomVocabularyTerm> terms;
    std::string spoken;
    std::vector<std::string> heard;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{letterTerm("thee")}, "thee", {"the"}, "the"},                            // a stop-word alone stays
      {{letterTerm("thee")}, "thee", {"thea"}, "thee"},
      {{letterTerm("bag of words")}, "bag of words", {"bag", "of", "wordz"}, "bag of words"},  // 0.92
      {{letterTerm("bag of words")}, "bag of words", {"bog", "of", "wards"}, "bog of wards"},  // 0.83 < 0.85
      {{letterTerm("kuberctl", 0.3f)}, "kuberctl", {"kub"}, "kub"},            // 3 characters: at least 0.8
      {{letterTerm("kuberctl", 0.3f)}, "kuberctl", {"kuber"}, "kuberctl"},     // 5 characters keep 0.3
      {{letterTerm("Postgres", std::nullopt, std::vector<std::string>{"postgre"})}, "postgres", {"postgre"}, "Postgres"},
      {{letterTerm("Postgres"), letterTerm("Postgre")}, "postgres", {"postgre"}, "postgre"},  // another term
  };
  for (const auto& c : cases) {
    auto rescorer = letterRescorer(c.terms);
    rescorer.useBKTree = true;  // no tree: the linear scan
    EXPECT_EQ(wordCentric(rescorer, scene(c.spoken, c.heard)).text, c.expected) << c.heard.back();
  }
}

// "graphana" is two edits from "grafana" over eight letters, 0.75, and "new yorc" is one in eight,
// 0.875, so one sentence tries single words and a phrase on both lookups.
TEST(WordCentricPassTest, TreeAndScanAgreeAndRescoreChoosesThePass) {
  const std::vector<CustomVocabularyTerm> terms{letterTerm("kubernetes"), letterTerm("grafana"), letterTerm("new york")};
  const auto heard = scene("we run kubernetes and grafana in new york", {"we", "run", "cubernetes", "and", "graphana", "in", "new", "yorc"});
  auto scan = letterRescorer(terms);
  scan.useBKTree = true;
  // Copying keeps vocabulary, tokenizer and flags the same, so the tree is the only difference
  // between the two.
  auto tree = scan;
  tree.bkTree = BKTree(terms);
  const std::string expected = "we run kubernetes and grafana in new york";
  EXPECT_EQ(wordCentric(scan, heard).text, expected);
  EXPECT_EQ(wordCentric(tree, heard).text, expected);
  // `rescore` takes token timings and runs the word-centric pass only with `useBKTree`.
  std::vector<TokenTiming> tokens;
  // One marked token per word lets buildWordTimings give back the same words and times; without
  // the mark a token would be glued to the word before it.
  for (const auto& w : heard.words) tokens.push_back({"\xE2\x96\x81" + w.word, 0, w.startTime, w.endTime, 1});
  EXPECT_EQ(tree.rescore(heard.text, tokens, heard.logProbs, 0.04, 4.5f, 0.5, 0.5f).text, expected);
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  tree.debugMode = true;
  tree.rescore(heard.text, tokens, heard.logProbs, 0.04, 4.5f, 0.5, 0.5f);
  EXPECT_TRUE(sink->contains("Mode: BK-tree O(W \xC3\x97 log V)"));
  // The tree is still set here: the flag decides, not the presence of a tree. The sink also keeps
  // the earlier lines, which does not matter as the two headers differ.
  tree.useBKTree = false;
  tree.rescore(heard.text, tokens, heard.logProbs, 0.04, 4.5f, 0.5, 0.5f);
  EXPECT_TRUE(sink->contains("=== VocabularyRescorer (Constrained CTC - Term-Centric) ==="));
}

}  // namespace
}  // namespace vantrel
