// The sysop's list files (privileged users and files, special and never-process names,
// the TCAN lists, the exclusion list) and the wildcard match their patterns use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// Characters of a line that count; the rest of a longer line is dropped.
inline constexpr std::size_t kListLineMax = 126;

// Turns the bytes of a list file (as a text stream delivers them: lines end in '\n')
// into its entries. A line keeps its first 126 characters and ends early at a NUL byte;
// it is upper-cased, blanks, tabs and line ends are taken off its end and blanks and
// tabs off its start; a line that then starts with ';' is a comment. Every other line is
// an entry, an empty one included (it matches nothing). A last line without a line end
// counts like any other.
class ListParser {
  public:
    void put(char c);
    void put(std::string_view bytes) {
        for (char c : bytes) put(c);
    }
    // Ends the text: a last line without a line end becomes an entry.
    void finish();
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    void endLine();

    std::vector<std::string> entries_;
    std::string line_;
    bool open_ = false;     // bytes read since the last line end
    bool stopped_ = false;  // a NUL ended the line's text
};

std::vector<std::string> parseListText(std::string_view text);

// Reads the list file `path` (opened as a text file with the retries of every shared
// file) into `entries`. 0, or -1 when it cannot be opened or read (`entries` is then empty).
int loadListFile(const std::string& path, std::vector<std::string>& entries);

// 0 when `name` matches `pattern`, 1 otherwise. '*' skips to the first occurrence of
// the character after it (no backtracking) and matches nothing when '?' follows it; '?'
// takes any one character. Exact otherwise, so both sides are compared as given (list
// entries are upper case). An empty pattern or name matches nothing. A name left over
// when the pattern is used up matches: every pattern also works as a prefix, which the
// sysops' lists rely on.
int matchPattern(std::string_view pattern, std::string_view name);

}  // namespace krv
