// Text from files the sysop edits: the message file loads whatever it holds, key
// bytes decode whatever they are, and a format that the check accepts is safe to
// hand to printf with the arguments it was checked against.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/keyparser.h"
#include "ui/msgfile.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

// Uses one input as key bytes, as a printf format and as a message file whose loaded texts are
// tried as formats too. formatChecked calls snprintf only with argument lists that formatMatches
// accepted, so a wrong acceptance makes snprintf read an argument that is missing or of another
// type.
void formatChecked(const std::string& format) {
    // snprintf stops at the first NUL, while formatMatches is given the whole string.
    const char* f = format.c_str();
    // Small on purpose of no format: snprintf cuts longer output, such as a field 500 wide, at 127
    // characters.
    char out[128];
    const char* s = "text";
    using krv::ui::formatMatches;
    if (formatMatches(format, "")) std::snprintf(out, sizeof out, f);
    if (formatMatches(format, "s")) std::snprintf(out, sizeof out, f, s);
    if (formatMatches(format, "d")) std::snprintf(out, sizeof out, f, 65);
    if (formatMatches(format, "u")) std::snprintf(out, sizeof out, f, 65u);
    if (formatMatches(format, "l")) std::snprintf(out, sizeof out, f, 65L);
    if (formatMatches(format, "c")) std::snprintf(out, sizeof out, f, 'A');
    if (formatMatches(format, "sd")) std::snprintf(out, sizeof out, f, s, 65);
    if (formatMatches(format, "ds")) std::snprintf(out, sizeof out, f, 65, s);
    if (formatMatches(format, "ss")) std::snprintf(out, sizeof out, f, s, s);
    if (formatMatches(format, "dd")) std::snprintf(out, sizeof out, f, 65, 66);
    if (formatMatches(format, "sl")) std::snprintf(out, sizeof out, f, s, 65L);
    if (formatMatches(format, "ls")) std::snprintf(out, sizeof out, f, 65L, s);
    if (formatMatches(format, "dds")) std::snprintf(out, sizeof out, f, 5, 3, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    krv::ui::KeyParser keys;
    std::vector<int> got;
    keys.feed(input, got);
    // Called after the last byte, when the input may have ended inside a key sequence.
    keys.timeout(got);

    formatChecked(input);

    // The process id keeps fuzzers running side by side from overwriting each other's file.
    static const std::string path = "/tmp/fuzz_msgfile." + std::to_string(getpid()) + ".HLP";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        krv::ui::loadMessageFile(path);
        std::remove(path.c_str());
        // The file is already removed, so these lookups can't reopen it by its path.
        for (std::uint16_t n : {0xEFFE, 0x0001, 0xEC01}) {
            std::string text = krv::ui::messageText(n);
            formatChecked(text);
        }
        (void)krv::ui::helpTopic(0x0101);
    }
    return 0;
}
