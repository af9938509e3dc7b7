#pragma once

namespace platform::ui {

// Puts first in the application's font the family in which the desktop draws Japanese, before
// the family it had. The interface is Japanese whatever the desktop's language: under a
// desktop font without Japanese, the kana and kanji came from the Japanese family while the
// marks both scripts share came from the desktop's, and a label's 「…」 read as three low dots,
// as Qt draws a text it cuts. False when no family draws Japanese; the font is then unchanged.
bool useJapaneseInterfaceFont();

}  // namespace platform::ui
