#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/frontend/mandarin/mandarin_custom_lexicon.h"
#include "vantrel/tts/frontend/mandarin/mandarin_g2pw_model.h"
#include "vantrel/tts/frontend/mandarin/mandarin_jieba_hmm.h"
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_dict.h"
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_normalizer.h"
#include "vantrel/tts/shared/kokoro_error.h"

namespace vantrel {

// Chinese text to the phoneme string of the Mandarin voice: numbers and punctuation
// normalised, words cut (custom lexicon, longest dictionary phrase, HMM), readings from
// the dictionary with polyphones settled by g2pW, erhua and tone sandhi, and each syllable
// spelled in bopomofo with its tone digit. Punctuation and ASCII text pass through.
class MandarinG2P {
 public:
  struct Pinyin {
    std::vector<std::string> readings;
    int characterCount = 0;
    // The characters read, one reading each.
    std::string text;
  };
  struct Syllables {
    std::vector<MandarinPinyinNormalizer::Syllable> syllables;
  };
  struct Punctuation {
    std::string character;
  };
  struct Literal {
    std::string text;
  };
  struct BopomofoOverride {
    std::string text;
  };
  using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal, BopomofoOverride>;

  struct PolyphoneTarget {
    std::size_t segmentIdx = 0;
    int charPos = 0;
  };

  struct Segmentation {
    std::vector<Segment> segments;
    std::vector<PolyphoneTarget> targets;
  };

  MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
              std::shared_ptr<MandarinG2pwModel> g2pw,
              MandarinCustomLexicon customLexicon = MandarinCustomLexicon::empty());
  MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

  platform::Result<std::string, KokoroError> phonemize(std::string_view text) const;

  static bool containsHan(std::string_view text);
  static std::string cleanPunctuation(std::string_view text);
  Segmentation segment(const std::vector<std::string>& characters) const;

  const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
  void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }
  const MandarinPinyinDict& dict() const { return dict_; }

 private:
  struct SegmentState;
  void flushHanRun(SegmentState& state) const;
  static void appendLexiconSegments(const std::vector<MandarinCustomLexicon::Token>& tokens,
                                    std::vector<Segment>& segments);
  struct PendingSyllables {
    std::vector<MandarinPinyinNormalizer::Syllable> syllables;
    // Whether an "er" may merge into the syllable before it: not when it is the reading of
    // a character other than 儿 (二, 而, 耳 are whole syllables of their own).
    std::vector<bool> mayMerge;
  };
  void flushSyllables(PendingSyllables& pending, std::string& output) const;

  MandarinPinyinDict dict_;
  std::optional<MandarinJiebaHmm> jiebaHmm_;
  std::shared_ptr<MandarinG2pwModel> g2pw_;
  MandarinCustomLexicon customLexicon_;
  AppLogger logger_{"MandarinG2P"};
};

}  // namespace vantrel
