// Key codes returned by the kit's key reader. Printable keys are their code page 437
// byte (32..255); control keys keep their ASCII codes; the rest are above 0x100.
#pragma once

namespace krv::ui {

enum Key : int {
    kKeyNone = -1,  // no key (headless, or nothing waiting)
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyEnter = 13,
    kKeyEsc = 27,
    kKeyUp = 0x148,
    kKeyDown = 0x150,
    kKeyLeft = 0x14B,
    kKeyRight = 0x14D,
    kKeyHome = 0x147,
    kKeyEnd = 0x14F,
    kKeyPgUp = 0x149,
    kKeyPgDn = 0x151,
    kKeyInsert = 0x152,
    kKeyDelete = 0x153,
    kKeyF1 = 0x13B,  // F1..F10 are consecutive: kKeyF1 + n - 1
    kKeyF2 = 0x13C,
    kKeyF3 = 0x13D,
    kKeyF4 = 0x13E,
    kKeyF5 = 0x13F,
    kKeyF10 = 0x144,
};

}  // namespace krv::ui
