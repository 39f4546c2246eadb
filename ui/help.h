// Help by number: the topics of the message and help file shown in a window, and the
// yes/no key reader used by questions.
#pragma once

#include <cstdint>
#include <string>

namespace krv::ui {

// The topic shown when F1 is pressed where no item or field gives a number of its own
// (an editor sets it for its whole screen). 0 = none.
void setHelpCategory(std::uint16_t number);
std::uint16_t helpCategory();

// The widest line of a help text the help window shows whole.
inline constexpr int kHelpTextWidth = 62;

// Shows help topic `number` (or the category when 0) in a window until Esc or Enter;
// the cursor keys scroll a long text. A number without a topic says so in the window.
// Returns at once when headless.
void showHelp(std::uint16_t number);

// The text shown for a number that has no topic.
std::string noHelpText(std::uint16_t number);

enum class YesNo { Yes, No, NoAnswer };

// Waits for Y or N (either case); every other key is ignored, Esc included. NoAnswer
// when no key can come (headless, or the keyboard has gone).
YesNo readYesNo();

}  // namespace krv::ui
