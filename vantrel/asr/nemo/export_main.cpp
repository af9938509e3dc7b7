// Exports a makers' .nemo TDT checkpoint into the recogniser's model set in a folder:
//   vantrel-nemo-export MODEL.nemo FOLDER [ja|en]
// "ja" writes the Japanese set's file names (the default), "en" the English one's. Progress goes
// to standard output as "<percent>%" lines; a failure exits with its kind's status
// (nemo_export_error.h) and says its cause on standard error.
#include <cstdio>
#include <string>

#include "vantrel/asr/nemo/nemo_tdt_export.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s MODEL.nemo FOLDER [ja|en]\n", argv[0]);
    return 2;
  }
  const std::string language = argc == 4 ? argv[3] : "ja";
  if (language != "ja" && language != "en") {
    std::fprintf(stderr, "the language is ja or en, not %s\n", language.c_str());
    return 2;
  }
  const auto version = language == "ja" ? vantrel::AsrModelVersion::tdtJa : vantrel::AsrModelVersion::v2;
  auto exported = vantrel::exportNemoTdtSet(argv[1], argv[2], version, [](double fraction) {
    std::printf("%.0f%%\n", fraction * 100);
    std::fflush(stdout);
  });
  if (!exported) {
    std::fprintf(stderr, "%s\n", exported.error().message.c_str());
    return vantrel::exitStatusOf(exported.error().kind);
  }
  std::printf("%lld weights mapped, %lld left over (the CTC head), %lld pieces\n",
              static_cast<long long>(exported->weights), static_cast<long long>(exported->leftovers),
              static_cast<long long>(exported->vocabularySize));
  return 0;
}
