// Text recognition over Tesseract. Its headers stay in this file.
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/ocr/text_recognizer.h"

namespace platform::ocr {

namespace {

std::string tesseractLanguage(const std::string& language) {
  if (language.rfind("ja", 0) == 0) return "jpn";
  if (language.rfind("en", 0) == 0) return "eng";
  return language;
}

std::string languageSpec(const std::vector<std::string>& languages) {
  std::string spec;
  for (const std::string& language : languages) {
    if (!spec.empty()) spec += "+";
    spec += tesseractLanguage(language);
  }
  return spec.empty() ? "eng" : spec;
}

std::vector<std::filesystem::path> dataFolders() {
  std::vector<std::filesystem::path> folders;
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) folders.emplace_back(prefix);
  folders.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
  folders.emplace_back("/usr/share/tesseract-ocr/4.00/tessdata");
  return folders;
}

// The engines of one worker thread, one per language set.
struct ThreadEngines {
  std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> engines;
  ~ThreadEngines() {
    for (auto& [spec, engine] : engines) engine->End();
  }
};

tesseract::TessBaseAPI* engineFor(const std::string& spec) {
  thread_local ThreadEngines local;
  auto found = local.engines.find(spec);
  if (found != local.engines.end()) return found->second.get();
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  if (engine->Init(nullptr, spec.c_str(), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  // Without it Tesseract puts spaces between Japanese characters.
  engine->SetVariable("preserve_interword_spaces", "1");
  engine->SetVariable("debug_file", "/dev/null");
  auto* raw = engine.get();
  local.engines.emplace(spec, std::move(engine));
  return raw;
}

class TesseractRecognizer final : public TextRecognizer {
 public:
  Result<std::vector<TextObservation>, RecognitionError> recognize(const PixelImage& image,
                                                                  const std::vector<std::string>& languages) override {
    if (image.empty() || image.rgb.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
      return platform::fail(RecognitionError{"the image is empty"});
    }
    std::string spec = languageSpec(languages);
    tesseract::TessBaseAPI* engine = engineFor(spec);
    if (!engine) return platform::fail(RecognitionError{"the text recognizer for " + spec + " cannot be loaded"});
    engine->SetImage(image.rgb.data(), image.width, image.height, 3, image.width * 3);
    if (engine->Recognize(nullptr) != 0) {
      engine->Clear();
      return platform::fail(RecognitionError{"text recognition failed"});
    }
    std::vector<TextObservation> out;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (it) {
      do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        TextObservation line;
        line.box = {static_cast<double>(left) / image.width, 1.0 - static_cast<double>(bottom) / image.height,
                    static_cast<double>(right - left) / image.width,
                    static_cast<double>(bottom - top) / image.height};
        line.confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (text) {
          std::string value(text.get());
          while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
          if (!value.empty()) line.candidates.push_back(std::move(value));
        }
        out.push_back(std::move(line));
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    engine->Clear();
    return out;
  }
};

}  // namespace

std::shared_ptr<TextRecognizer> TextRecognizer::tesseract() { return std::make_shared<TesseractRecognizer>(); }

bool TextRecognizer::hasLanguageData(const std::vector<std::string>& languages) {
  for (const std::string& language : languages) {
    bool found = false;
    for (const auto& folder : dataFolders()) {
      std::error_code ec;
      if (std::filesystem::exists(folder / (tesseractLanguage(language) + ".traineddata"), ec)) found = true;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace platform::ocr
