#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/pixel_image.h"
#include "platform/core/result.h"

namespace platform::ocr {

// A line of recognised text. The box is normalised to 0…1 with its origin at the lower
// left of the image, so a larger y is higher up.
struct TextObservation {
  struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };
  Box box;
  // Absent candidates are lines the recogniser located but could not read.
  std::vector<std::string> candidates;
  double confidence = 0;
};

struct RecognitionError {
  std::string description;
};

// Accurate on-device text recognition of a still image, languages in order of preference
// ("ja-JP", "en-US"). Blocking: call it off the main thread.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual Result<std::vector<TextObservation>, RecognitionError> recognize(const PixelImage& image,
                                                                          const std::vector<std::string>& languages) = 0;

  // Tesseract with its LSTM models; one engine per worker thread.
  static std::shared_ptr<TextRecognizer> tesseract();
  // True when the trained data for every language is installed.
  static bool hasLanguageData(const std::vector<std::string>& languages);
};

}  // namespace platform::ocr
