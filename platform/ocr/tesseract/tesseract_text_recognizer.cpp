// Text recognition over Tesseract. Its headers stay in this file. The program links none of
// Tesseract's libraries: they, and the image and network libraries they bring, are loaded on
// the first recognition rather than before the launch can show anything.
#include <dlfcn.h>
#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <type_traits>

#include "platform/ocr/text_recognizer.h"

namespace platform::ocr {

namespace {

// Compares only the first two letters, so "ja-JP" gives "jpn" and "en-US" gives "eng". Other
// values pass through unchanged, so they must already be Tesseract names, such as "deu".
std::string tesseractLanguage(const std::string& language) {
  if (language.rfind("ja", 0) == 0) return "jpn";
  if (language.rfind("en", 0) == 0) return "eng";
  return language;
}

// Keeps the caller's order: {"ja-JP", "en-US"} gives "jpn+eng", and an empty list gives "eng". The
// result is also the key of the engine cache, so the same languages in another order get an engine
// of their own.
std::string languageSpec(const std::vector<std::string>& languages) {
  std::string spec;
  for (const std::string& language : languages) {
    if (!spec.empty()) spec += "+";
    spec += tesseractLanguage(language);
  }
  return spec.empty() ? "eng" : spec;
}

// Only hasLanguageData searches these folders; engineFor passes a null data path and leaves the
// search to Tesseract. An unset or empty variable adds no folder.
std::vector<std::filesystem::path> dataFolders() {
  std::vector<std::filesystem::path> folders;
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) folders.emplace_back(prefix);
  folders.emplace_back("/usr/share/tesseract-ocr/5/tessdata");
  folders.emplace_back("/usr/share/tesseract-ocr/4.00/tessdata");
  return folders;
}

// Two steps are needed because # does not expand its argument. With major version 5 the pair gives
// "5", where one step would give the macro's name.
#define OSTREL_STRINGIFY_VALUE(value) #value
#define OSTREL_STRINGIFY(value) OSTREL_STRINGIFY_VALUE(value)

// Tesseract's C interface, from the library of the major version this file was built against.
struct Tesseract {
  // decltype takes each signature from the header without using the function, so the table creates
  // no link-time reference to the library.
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
  decltype(&TessBaseAPISetVariable) setVariable = nullptr;
  decltype(&TessBaseAPISetImage) setImage = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetIterator) iterator = nullptr;
  decltype(&TessResultIteratorGetPageIterator) pageIterator = nullptr;
  decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
  decltype(&TessResultIteratorConfidence) confidence = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
  decltype(&TessDeleteText) deleteText = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  bool complete = false;
};

// Set once the program is ending. The library's own statics, made when it was loaded, go before
// the worker threads are joined, so engines still held by a worker then are left to the end of
// the process rather than ended over what is gone.
std::atomic<bool> programEnding{false};

// Null when the library or one of its functions cannot be loaded. Never unloaded.
const Tesseract* tesseractLibrary() {
  // Initialised once, even when several workers arrive together. A failed load is kept too, so
  // installing the library later has no effect until the program restarts.
  static const Tesseract loaded = [] {
    Tesseract api;
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a recognition;
    // RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded later.
    void* library = ::dlopen("libtesseract.so." OSTREL_STRINGIFY(TESSERACT_MAJOR_VERSION), RTLD_NOW | RTLD_LOCAL);
    if (!library) return api;
    // Registered after the library's statics, so it runs before they go.
    std::atexit([] { programEnding = true; });
    // The compiler cannot check a name against its member: a wrong pairing below would call one
    // function through another's signature.
    const auto resolve = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      api.complete = api.complete && function != nullptr;
    };
    // Must come before the lookups, which can only turn it false; one missing function makes the
    // whole table unusable.
    api.complete = true;
    resolve(api.create, "TessBaseAPICreate");
    resolve(api.init, "TessBaseAPIInit2");
    resolve(api.setPageSegMode, "TessBaseAPISetPageSegMode");
    resolve(api.setVariable, "TessBaseAPISetVariable");
    resolve(api.setImage, "TessBaseAPISetImage");
    resolve(api.recognize, "TessBaseAPIRecognize");
    resolve(api.iterator, "TessBaseAPIGetIterator");
    resolve(api.pageIterator, "TessResultIteratorGetPageIterator");
    resolve(api.boundingBox, "TessPageIteratorBoundingBox");
    resolve(api.confidence, "TessResultIteratorConfidence");
    resolve(api.text, "TessResultIteratorGetUTF8Text");
    resolve(api.deleteText, "TessDeleteText");
    resolve(api.next, "TessResultIteratorNext");
    resolve(api.deleteIterator, "TessResultIteratorDelete");
    resolve(api.clear, "TessBaseAPIClear");
    resolve(api.end, "TessBaseAPIEnd");
    resolve(api.destroy, "TessBaseAPIDelete");
    return api;
  }();
  // With no destructor to run at exit, the table stays readable for workers that outlast the
  // statics.
  static_assert(std::is_trivially_destructible_v<Tesseract>);
  return loaded.complete ? &loaded : nullptr;
}

// The engines of one worker thread, one per language set.
struct ThreadEngines {
  // Stays null until engineFor first runs on the thread; the destructor uses it only when there
  // are engines to end.
  const Tesseract* api = nullptr;
  std::map<std::string, TessBaseAPI*> engines;
  ~ThreadEngines() {
    if (programEnding) return;
    for (auto& [spec, engine] : engines) {
      api->end(engine);
      api->destroy(engine);
    }
  }
};

// The engine belongs to the calling thread's cache: callers must neither delete it nor hand it to
// another thread. Returns null when initialisation fails; that is not cached, so the next call
// tries again.
TessBaseAPI* engineFor(const Tesseract& api, const std::string& spec) {
  thread_local ThreadEngines local;
  local.api = &api;
  auto found = local.engines.find(spec);
  if (found != local.engines.end()) return found->second;
  TessBaseAPI* engine = api.create();
  // Fails when the data for a language are missing or hold no LSTM model.
  if (api.init(engine, nullptr, spec.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    api.destroy(engine);
    return nullptr;
  }
  api.setPageSegMode(engine, tesseract::PSM_AUTO);
  // Without it Tesseract puts spaces between Japanese characters.
  api.setVariable(engine, "preserve_interword_spaces", "1");
  api.setVariable(engine, "debug_file", "/dev/null");
  local.engines.emplace(spec, engine);
  return engine;
}

class TesseractRecognizer final : public TextRecognizer {
 public:
  Result<std::vector<TextObservation>, RecognitionError> recognize(const PixelImage& image,
                                                                  const std::vector<std::string>& languages) override {
    // Three bytes per pixel: a 64 by 32 image needs 6144. The cast comes first so that the product
    // is computed in size_t rather than int. Checking before tesseractLibrary() means a refused
    // image loads nothing.
    if (image.empty() || image.rgb.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
      return platform::fail(RecognitionError{"the image is empty"});
    }
    std::string spec = languageSpec(languages);
    const Tesseract* api = tesseractLibrary();
    TessBaseAPI* engine = api ? engineFor(*api, spec) : nullptr;
    if (!engine) return platform::fail(RecognitionError{"the text recognizer for " + spec + " cannot be loaded"});
    // Rows are packed: 3 bytes per pixel and width * 3 bytes per row, with no padding.
    api->setImage(engine, image.rgb.data(), image.width, image.height, 3, image.width * 3);
    if (api->recognize(engine, nullptr) != 0) {
      // Drops the image and the results but keeps the language models, so the cached engine is
      // ready for the next call.
      api->clear(engine);
      return platform::fail(RecognitionError{"text recognition failed"});
    }
    std::vector<TextObservation> out;
    const auto deleteIterator = [api](TessResultIterator* it) { api->deleteIterator(it); };
    std::unique_ptr<TessResultIterator, decltype(deleteIterator)> it(api->iterator(engine), deleteIterator);
    if (it) {
      // The iterator starts on the first line, so the body runs before the first advance. A
      // continue jumps to the loop condition and so still moves on to the next line.
      do {
        int left = 0, top = 0, right = 0, bottom = 0;
        // A view of the same iterator, so it is not deleted separately.
        const TessPageIterator* page = api->pageIterator(it.get());
        if (!api->boundingBox(page, tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        TextObservation line;
        // Tesseract measures pixels down from the top, so the bottom edge becomes y. In a 400 by
        // 200 image, left 40, top 20, right 240 and bottom 60 give x 0.1, y 0.7, width 0.5 and
        // height 0.2.
        line.box = {static_cast<double>(left) / image.width, 1.0 - static_cast<double>(bottom) / image.height,
                    static_cast<double>(right - left) / image.width,
                    static_cast<double>(bottom - top) / image.height};
        // Tesseract reports a percentage, so 87 becomes 0.87.
        line.confidence = api->confidence(it.get(), tesseract::RIL_TEXTLINE) / 100.0;
        // The text is allocated by the library and must go back through its own delete function,
        // hence the copy first. Null or blank text leaves the candidates empty, but the line is
        // still reported with its box.
        if (char* text = api->text(it.get(), tesseract::RIL_TEXTLINE)) {
          std::string value(text);
          api->deleteText(text);
          while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
          if (!value.empty()) line.candidates.push_back(std::move(value));
        }
        out.push_back(std::move(line));
      } while (api->next(it.get(), tesseract::RIL_TEXTLINE));
    }
    api->clear(engine);
    return out;
  }
};

}  // namespace

// Recognizers hold no state: two of them used on one thread share that thread's engines.
std::shared_ptr<TextRecognizer> TextRecognizer::tesseract() { return std::make_shared<TesseractRecognizer>(); }

// Each language may be found in a different folder, and an empty list gives true. The error_code
// overload makes a folder that cannot be examined count as not having the file instead of
// throwing.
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
