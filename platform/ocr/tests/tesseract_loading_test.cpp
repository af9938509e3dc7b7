/*
 * Checks lazy loading by looking for the library among the process's mapped files before and after
 * recognitions. The order matters: the library stays loaded once opened, so the unmapped checks
 * must come first.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ocr/text_recognizer.h"
#include "platform/testing/support/process_maps.h"

namespace platform::ocr {
namespace {

using platform::testing::isMapped;

// This test's program links no Tesseract: the first recognition brings it in.
TEST(TesseractLoading, TheLibraryIsOpenedByTheFirstRecognition) {
  auto recognizer = TextRecognizer::tesseract();
  EXPECT_FALSE(isMapped("libtesseract.so"));
  EXPECT_FALSE(recognizer->recognize(PixelImage{}, {"en-US"})) << "an empty image is refused before anything loads";
  EXPECT_FALSE(isMapped("libtesseract.so"));

  // An all-white image of 64 * 32 * 3 = 6144 bytes, just enough to pass the size check.
  PixelImage blank{64, 32, std::vector<std::uint8_t>(64 * 32 * 3, 255)};
  const auto recognised = recognizer->recognize(blank, {"en-US"});
  // Holds even without language data, since the library is opened before an engine is initialised.
  EXPECT_TRUE(isMapped("libtesseract.so"));
  if (!TextRecognizer::hasLanguageData({"en-US"})) GTEST_SKIP() << "the English recognition data are not installed";
  ASSERT_TRUE(recognised) << recognised.error().description;
  for (const TextObservation& line : *recognised) EXPECT_TRUE(line.candidates.empty()) << line.candidates.front();
}

}  // namespace
}  // namespace platform::ocr
