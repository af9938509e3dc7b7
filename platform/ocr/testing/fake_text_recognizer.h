/*
 * Stands in for a real recognizer by returning preset results and recording how it was called.
 */
#pragma once

#include <mutex>

#include "platform/ocr/text_recognizer.h"

namespace platform::ocr {

// Answers every image with the observations (or the error) the test set.
class FakeTextRecognizer final : public TextRecognizer {
 public:
  Result<std::vector<TextObservation>, RecognitionError> recognize(const PixelImage&,
                                                                  const std::vector<std::string>& languages) override {
    // Covers only concurrent calls; tests use the public fields without the lock, so they should
    // do so while no call is running.
    std::lock_guard<std::mutex> hold(mutex_);
    ++calls;
    lastLanguages = languages;
    // An error wins over any observations, and the call has already been counted.
    if (error) return platform::fail(RecognitionError{*error});
    return observations;
  }

  std::vector<TextObservation> observations;
  std::optional<std::string> error;
  int calls = 0;
  std::vector<std::string> lastLanguages;

 private:
  std::mutex mutex_;
};

}  // namespace platform::ocr
