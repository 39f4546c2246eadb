// List files and their wildcard match.
#include "common/listfile.h"

#include <cstdio>

#include "common/report.h"
#include "platform/file.h"

namespace krv {

namespace {

bool isEndBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isStartBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void ListParser::put(char c) {
    if (c == '\n') {
        endLine();
        return;
    }
    // Set before the NUL and length tests, so a last line holding nothing but a NUL still yields
    // an entry in finish().
    open_ = true;
    if (c == '\0') stopped_ = true;
    // The limit applies before endLine() trims, so leading blanks use up part of the 126
    // characters.
    if (stopped_ || line_.size() >= kListLineMax) return;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    line_.push_back(c);
}

void ListParser::finish() {
    if (open_) endLine();
}

void ListParser::endLine() {
    std::size_t end = line_.size();
    while (end > 0 && isEndBlank(line_[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && isStartBlank(line_[start])) ++start;
    // The start == end test comes first because line_[start] may not exist in a blank line, which
    // is kept as an empty entry.
    if (start == end || line_[start] != ';') entries_.emplace_back(line_, start, end - start);
    line_.clear();
    open_ = false;
    stopped_ = false;
}

std::vector<std::string> parseListText(std::string_view text) {
    ListParser parser;
    parser.put(text);
    parser.finish();
    return parser.entries();
}

int loadListFile(const std::string& path, std::vector<std::string>& entries) {
    entries.clear();
    FILE* stream = openWithRetry(path, "rt", platform::Share::DenyWrite);
    if (stream == nullptr) return -1;
    ListParser parser;
    char buffer[4096];
    std::size_t got = 0;
    // A line may be split between two reads; the parser carries its unfinished text and flags from
    // one call to the next.
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        parser.put(std::string_view(buffer, got));
    // A list read only in part is no list: the caller treats it as one it cannot open.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) return -1;
    parser.finish();
    entries = parser.entries();
    return 0;
}

// Moves through both texts once. "*.ZIP" fails on "A.B.ZIP": the star stops at the first dot, then
// 'Z' meets 'B'.
int matchPattern(std::string_view pattern, std::string_view name) {
    if (pattern.empty() || name.empty()) return 1;
    std::size_t p = 0;
    std::size_t n = 0;
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            // A star at the end of the pattern accepts whatever is left, even nothing.
            if (p == pattern.size()) return 0;
            if (pattern[p] == '?') continue;  // the '*' matches nothing
            // The search starts at n itself, so a star can stand for no characters: "A*B" matches
            // "AB".
            const std::size_t at = name.find(pattern[p], n);
            if (at == std::string_view::npos) return 1;
            n = at + 1;
            ++p;
        } else if (c == '?') {
            if (n >= name.size()) return 1;
            ++p;
            ++n;
        } else {
            if (n >= name.size() || name[n] != c) return 1;
            ++p;
            ++n;
        }
    }
    return 0;
}

}  // namespace krv
