/*
 * Turns short texts into speech with command-line tools and hands the samples to the tests. Each
 * turn is synthesised, stripped of silence at both ends and brought to an exact length, so turn i
 * starts at i * seconds and a test can work out who speaks when. The turns are then joined into
 * one raw float file, which is read back whole. Intermediate files stay in the folder given by the
 * caller.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Synthetic meetings of two espeak-ng voices in alternating turns, for the streaming diarizers'
// end-to-end tests. espeak-ng and sox come from the install script.
namespace vantrel::testing {

inline bool runQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Returns void because a gtest ASSERT leaves its function with a plain return.
inline void requireTool(const std::string& tool) {
  ASSERT_TRUE(runQuietly("command -v " + tool)) << tool << " is missing: install it with scripts/install-deps.sh";
}

inline std::vector<float> readRawFloats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The file has no header, so its size alone gives the sample count: 2560000 bytes are 640000
  // floats, or 40 s at 16 kHz.
  std::vector<float> samples(std::filesystem::file_size(file) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

struct Voice {
  std::string voice;
  int pitch;
};
inline const Voice kLowVoice{"en+m3", 10};
inline const Voice kHighVoice{"en+f3", 90};

inline const std::vector<std::string>& turnTexts() {
  // These texts are pasted between single quotes into a shell command, so none of them may contain
  // an apostrophe.
  static const std::vector<std::string> texts = {
      "the quarterly numbers look strong and we should keep the budget exactly where it is for now",
      "I would rather move some of the money into hiring before the summer starts again this year",
      "no, we really need more men and women on the main line, and we need them in may at the latest",
      "then let us agree on two new roles and look at all of the numbers again in june or july",
      "that sounds fair to me, but the board will want to see a plan for the second half of the year",
      "I can write that plan this week and send it around to everyone before the next meeting",
      "good, and please add the travel costs, because those grew a lot faster than we expected",
      "I will, and I will also ask the finance team for the figures from the last two quarters",
      "thank you, then we meet again next tuesday at ten and go through the whole plan together",
      "perfect, I will book the room and send the invitation to everyone on the list this afternoon",
  };
  return texts;
}

// `turns` turns of exactly `seconds` each, low voice first, as 16 kHz mono floats.
inline std::vector<float> twoVoiceMeeting(const std::filesystem::path& dir, int turns, double seconds,
                                          const std::vector<Voice>& voices = {kLowVoice, kHighVoice}) {
  std::string inputs;
  for (int i = 0; i < turns; ++i) {
    // Voices and texts both wrap around, so more turns than entries are fine; the voice list must
    // not be empty.
    const Voice& voice = voices[static_cast<size_t>(i) % voices.size()];
    const auto& text = turnTexts()[static_cast<size_t>(i) % turnTexts().size()];
    const auto raw = (dir / ("turn" + std::to_string(i) + "-raw.wav")).string();
    const auto wav = (dir / ("turn" + std::to_string(i) + ".wav")).string();
    EXPECT_TRUE(runQuietly("espeak-ng -v " + voice.voice + " -p " + std::to_string(voice.pitch) + " -s 170 -w '" + raw +
                           "' '" + text + "'"));
    // Silence is cut from the start, then from the end by reversing, cutting and reversing back.
    // Padding by the full length before trimming makes the result exact either way: for 4 s turns,
    // 3.1 s of speech grows to 7.1 s and 5.2 s to 9.2 s, and both are cut to 4 s.
    EXPECT_TRUE(runQuietly("sox '" + raw + "' -r 16000 -c 1 '" + wav +
                           "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse pad 0 " + std::to_string(seconds) +
                           " trim 0 " + std::to_string(seconds)));
    inputs += " '" + wav + "'";
  }
  const auto mixed = dir / "meeting.f32";
  EXPECT_TRUE(runQuietly("sox" + inputs + " -t raw -e floating-point -b 32 -c 1 -r 16000 '" + mixed.string() + "'"));
  return readRawFloats(mixed);
}

}  // namespace vantrel::testing
