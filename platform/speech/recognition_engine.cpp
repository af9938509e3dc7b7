#include "platform/speech/recognition_engine.h"

#include <algorithm>
#include <limits>

namespace platform::speech {

bool endsSentence(std::string_view text, std::string_view next) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  for (std::string_view mark : {"。", "！", "？", "．"}) {
    if (text.ends_with(mark)) return true;
  }
  if (text.back() == '?' || text.back() == '!') return true;
  return text.back() == '.' && (next.empty() || next.starts_with(' '));
}

RecognitionEngine::Finals finalsByUtterance(RecognitionEngine::Runs runs,
                                            const std::vector<std::pair<double, double>>& utterances) {
  std::vector<RecognitionEngine::Runs> groups(std::max<std::size_t>(1, utterances.size()));
  std::size_t current = 0;
  for (auto& run : runs) {
    if (run.audioTimeRange && !utterances.empty()) {
      const double at = run.audioTimeRange->start;
      // The utterance that holds the run's start, else the nearest one; never an earlier one
      // than the run before, so that the words keep their order.
      std::size_t best = current;
      double bestDistance = std::numeric_limits<double>::infinity();
      for (std::size_t i = current; i < utterances.size(); ++i) {
        const auto [begin, end] = utterances[i];
        const double distance = at < begin ? begin - at : (at > end ? at - end : 0.0);
        if (distance < bestDistance) {
          best = i;
          bestDistance = distance;
        }
        if (begin > at) break;
      }
      current = best;
    }
    // An untimed run goes with the run before it.
    groups[current].push_back(std::move(run));
  }
  RecognitionEngine::Finals finals;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto& group = groups[i];
    if (group.empty()) continue;
    // Word runs after the recording's first carry a leading space; a segment starts without one.
    if (group.front().text.starts_with(' ')) group.front().text.erase(0, 1);
    TranscriberResult result;
    std::optional<double> first;
    std::optional<double> last;
    for (auto& run : group) {
      if (run.audioTimeRange) {
        if (!first) first = run.audioTimeRange->start;
        last = std::max(last.value_or(run.audioTimeRange->end()), run.audioTimeRange->end());
      }
      result.text.runs.push_back(std::move(run));
    }
    if (result.text.characters().empty()) continue;
    const double start = first.value_or(utterances.empty() ? 0.0 : utterances[i].first);
    const double end = std::max(start, last.value_or(utterances.empty() ? 0.0 : utterances[i].second));
    result.range = TimeRange{start, end - start};
    result.isFinal = true;
    finals.push_back(std::move(result));
  }
  return finals;
}

}  // namespace platform::speech
