#pragma once

#include <string>
#include <vector>

namespace vantrel {

// A piece of a window's text: its tokens' bytes gathered into whole characters (a Japanese
// character often spans tokens), timed from its first token's start to the next piece's (the
// last to its segment's end), with the probability of its tokens.
struct WhisperPiece {
  std::string text;
  double start = 0;
  double end = 0;
  double confidence = 0;
  bool operator==(const WhisperPiece&) const = default;
};

// A stretch of a window's speech and its text. With timestamps, as the model's timestamps open
// and close it, its pieces' times held within it; without, the window's one segment runs from its
// first piece to the end of the window's audio. Seconds from the window's start, or on the piece
// of a recording the window was packed from.
struct WhisperSegment {
  double start = 0;
  double end = 0;
  std::vector<WhisperPiece> pieces;
  bool operator==(const WhisperSegment&) const = default;
};

}  // namespace vantrel
