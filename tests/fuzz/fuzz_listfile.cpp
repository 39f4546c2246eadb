// List files are edited by hand: whatever bytes they hold, reading them gives entries
// within the line rules, a file read through the text stream gives the same kind of
// entries, and the wildcard match answers 0 or 1 without reading past either string.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/listfile.h"
#include "common/report.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void checkEntries(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
        check(e.size() <= krv::kListLineMax);
        check(e.find('\n') == std::string::npos && e.find('\0') == std::string::npos);
        for (char c : e) check(!(c >= 'a' && c <= 'z'));
        if (e.empty()) continue;
        check(!isBlank(e.front()) && e.front() != ';');
        check(!isBlank(e.back()) && e.back() != '\r');
    }
}

// A pattern without wildcards matches exactly the names it starts.
void checkMatch(std::string_view pattern, std::string_view name) {
    const int r = krv::matchPattern(pattern, name);
    check(r == 0 || r == 1);
    if (pattern.find_first_of("*?") == std::string_view::npos) {
        const bool prefix =
            !pattern.empty() && !name.empty() && name.substr(0, pattern.size()) == pattern;
        check((r == 0) == prefix);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> entries = krv::parseListText(input);
    checkEntries(entries);
    // Fed in two pieces, the text reads the same.
    krv::ListParser pieces;
    pieces.put(input.substr(0, size / 3));
    pieces.put(input.substr(size / 3));
    pieces.finish();
    check(pieces.entries() == entries);

    // The raw halves as pattern and name, and the entries against each other.
    const std::size_t cut = input.find('\n');
    if (cut != std::string_view::npos) checkMatch(input.substr(0, cut), input.substr(cut + 1));
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i)
        for (std::size_t j = 0; j < entries.size() && j < 8; ++j)
            checkMatch(entries[i], entries[j]);

    // Through the DOS text stream of a real file.
    static const std::string path = "/tmp/fuzz_listfile." + std::to_string(getpid()) + ".LST";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        std::vector<std::string> read;
        check(krv::loadListFile(path, read) == 0);
        checkEntries(read);
        std::remove(path.c_str());
    }
    return 0;
}
