#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/transcript_segment.h"

namespace ostrel {

// Pairs of adjacent user-perceived characters of the text once lower-cased and stripped of
// white space and punctuation; a single character left gives itself.
std::set<std::string> characterBigrams(std::string_view text);

// Dice coefficient of the two texts' bigram sets; 0 when either set is empty.
double bigramDiceSimilarity(std::string_view a, std::string_view b);

// Whether system-audio segments cover more than half of the microphone segment and say
// (nearly) the same, alone or joined.
bool isEchoOfSpeakerSegments(const TranscriptSegment& mic, const std::vector<TranscriptSegment>& speakers);

// The segments without the microphone segments that echo system-audio segments, in order.
// Expects the segments sorted by start.
std::vector<TranscriptSegment> removeEchoDuplicateSegments(const std::vector<TranscriptSegment>& segments);

}  // namespace ostrel
