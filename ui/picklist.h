// Pick lists (choose one entry) and tag lists (mark any number of entries, then go),
// scrolled in a window when longer than it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit.h"

namespace krv::ui {

struct ListSpec {
    WindowSpec window;
    std::string title;       // top border, centred; "" for none
    std::string bottom;      // bottom border, centred; "" for none
    std::uint16_t help = 0;  // F1; 0 = the help category
    std::uint8_t titleAttr = 0x1E;
    std::uint8_t barAttr = 0x70;
    std::uint8_t tagAttr = 0x1E;  // a tagged entry off the bar
};

inline constexpr int kListAbandoned = -1;

// The index of the entry chosen with Enter, or kListAbandoned (Esc, no key can come,
// or no entries). The bar starts on `start`.
int pickList(const ListSpec& spec, const std::vector<std::string>& entries, int start = 0);

// The character shown in the first column of a tagged entry (when that column is blank).
inline constexpr std::uint8_t kTagMark = 0xFB;

// Space tags or untags the entry under the bar and moves the bar on; Enter ends the
// selection (true, `tags` one flag per entry); Esc abandons (false, `tags` as given).
// `tags` may come in with entries already tagged.
bool tagList(const ListSpec& spec, const std::vector<std::string>& entries,
             std::vector<bool>& tags);

}  // namespace krv::ui
