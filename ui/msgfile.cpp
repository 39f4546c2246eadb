// The message and help file: "MSG xxxx "text"" lines, "HELP xxxx title" ... "END"
// topics and ';' comments (the format is described at the top of KRVSM.HLP).
#include "ui/msgfile.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace krv::ui {
namespace {

// Reads a text file of numbered messages and help topics into one store shared by the whole
// program, and answers lookups from it. loadMessageFile empties the store and has parse fill it
// line by line, noting bad lines as problems instead of stopping. Lookups take the store's mutex
// and return copies, so a reload in another thread cannot pull a text away from its user.
// messageFormat also checks a text against the caller's arguments and leaves a warning for
// takeFormatWarning when it falls back.
struct HelpEntry {
    std::string title;
    std::string text;
};

// The loaded file; looked up from any thread.
struct MessageStore {
    std::mutex mutex;
    bool loaded = false;
    std::map<std::uint16_t, std::string> messages;
    std::map<std::uint16_t, HelpEntry> help;
    std::vector<std::string> problems;
    std::string warning;
};

MessageStore& store() {
    // Built on first use, which the language makes thread-safe, so lookups need no set-up call.
    static MessageStore s;
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trimRight(std::string_view s) {
    // The file is read in binary mode, so lines ending in CR LF still carry their '\r' here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// A message number: one to four hexadecimal digits.
bool parseNumber(std::string_view& s, std::uint16_t& number, std::string& why) {
    size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && hexValue(s[n]) >= 0) {
        value = value * 16 + static_cast<unsigned>(hexValue(s[n]));
        ++n;
        // The fifth digit is refused, so value is at most FFFF and the cast to 16 bits below loses
        // nothing.
        if (n > 4) {
            why = "message number longer than four hexadecimal digits";
            return false;
        }
    }
    // The digits must be followed by a blank or the end: "12G4" stops at the G with n = 2 and is
    // refused.
    if (n == 0 || (n < s.size() && s[n] != ' ' && s[n] != '\t')) {
        why = "bad message number";
        return false;
    }
    number = static_cast<std::uint16_t>(value);
    // The view moves past the number only on success; the caller goes on with what is left.
    s.remove_prefix(n);
    return true;
}

// The text between double quotes, in C escape notation.
bool parseQuoted(std::string_view s, std::string& out, std::string& why) {
    s = trimLeft(s);
    if (s.empty() || s.front() != '"') {
        why = "text must start with a double quote";
        return false;
    }
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        char c = s[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves i at the end, so it is reported below as a
        // missing closing quote.
        if (++i >= s.size()) break;
        switch (s[i]) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case '\'':
                out += '\'';
                break;
            case 'x': {
                // Takes one or two digits, where C would take as many as follow: \x41B gives 4 *
                // 16 + 1 = 65, an 'A', and then a plain 'B'.
                int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
                if (hi < 0) {
                    why = "\\x without hexadecimal digits";
                    return false;
                }
                int value = hi;
                ++i;
                if (i + 1 < s.size() && hexValue(s[i + 1]) >= 0) {
                    value = value * 16 + hexValue(s[i + 1]);
                    ++i;
                }
                // The texts are also used as C strings, in printf formats, where a zero byte would
                // cut them short.
                if (value == 0) {
                    why = "\\x00 would end the text";
                    return false;
                }
                out += static_cast<char>(value);
                break;
            }
            default:
                why = std::string("unknown escape \\") + s[i];
                return false;
        }
    }
    if (i >= s.size()) {
        why = "text has no closing double quote";
        return false;
    }
    // Only blanks may follow the closing quote; a comment there makes the whole line bad.
    if (!trimRight(s.substr(i + 1)).empty()) {
        why = "text after the closing double quote";
        return false;
    }
    return true;
}

bool startsWithWord(std::string_view line, std::string_view word) {
    // The word must be followed by a blank, so "MSGS 1" or a bare "MSG" does not count.
    return line.size() > word.size() && line.substr(0, word.size()) == word &&
           (line[word.size()] == ' ' || line[word.size()] == '\t');
}

void parse(std::istream& in, MessageStore& st) {
    std::string raw;
    int lineNo = 0;
    auto problem = [&](int at, const std::string& why) {
        st.problems.push_back("line " + std::to_string(at) + ": " + why);
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string_view line = trimLeft(trimRight(raw));
        if (line.empty() || line.front() == ';') continue;
        std::string why;
        std::uint16_t number = 0;
        if (startsWithWord(line, "MSG")) {
            std::string_view rest = trimLeft(line.substr(3));
            std::string text;
            // The || stops at the first failure, so why holds that reason. Text already gathered
            // from a bad line is dropped, as emplace is not reached.
            if (!parseNumber(rest, number, why) || !parseQuoted(rest, text, why)) {
                problem(lineNo, why);
            } else if (!st.messages.emplace(number, std::move(text)).second) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "message %04X given twice; the first is kept",
                              number);
                problem(lineNo, buf);
            }
        } else if (startsWithWord(line, "HELP")) {
            std::string_view rest = trimLeft(line.substr(4));
            int startLine = lineNo;
            // A topic with a bad number is still read to its END and then dropped; otherwise its
            // text lines would each be reported as unknown lines.
            bool ok = parseNumber(rest, number, why);
            if (!ok) problem(lineNo, why);
            HelpEntry entry;
            entry.title = std::string(trimLeft(rest));
            bool ended = false;
            bool first = true;
            while (std::getline(in, raw)) {
                ++lineNo;
                // Only the right side is trimmed, so help text keeps its indentation, and an
                // indented END is text and does not close the topic.
                std::string_view text = trimRight(raw);
                if (text == "END") {
                    ended = true;
                    break;
                }
                // The break goes before every line but the first, so the text has none at its end,
                // while blank lines inside the topic are kept.
                if (!first) entry.text += '\n';
                entry.text += std::string(text);
                first = false;
            }
            // Reported at the HELP line, since lineNo is at the end of the file by now. The topic
            // is still stored with all that was read.
            if (!ended) problem(startLine, "help topic without END line");
            if (ok && !st.help.emplace(number, std::move(entry)).second) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "help topic %04X given twice; the first is kept",
                              number);
                problem(startLine, buf);
            }
        } else {
            problem(lineNo, "not a MSG, HELP or comment line");
        }
    }
}

}  // namespace

bool loadMessageFile(const std::string& path) {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    // Cleared before the file is opened, so a failed load leaves nothing of the previous file
    // behind.
    st.loaded = false;
    st.messages.clear();
    st.help.clear();
    st.problems.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    parse(in, st);
    // Running into the end of the file sets eofbit and failbit, which is normal here; only badbit
    // means that reading itself failed.
    st.loaded = !in.bad();
    return st.loaded;
}

void unloadMessageFile() {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    st.loaded = false;
    st.messages.clear();
    st.help.clear();
    st.problems.clear();
}

std::vector<std::string> messageFileProblems() {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    return st.problems;
}

std::string messageText(std::uint16_t number) {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    if (!st.loaded) return kNoMessageFile;
    auto it = st.messages.find(number);
    return it == st.messages.end() ? std::string() : it->second;
}

std::string helpTopic(std::uint16_t number) {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    auto it = st.help.find(number);
    return it == st.help.end() ? std::string() : it->second.text;
}

std::string helpTitle(std::uint16_t number) {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    auto it = st.help.find(number);
    return it == st.help.end() ? std::string() : it->second.title;
}

std::string messageFormat(std::uint16_t number, const char* kinds, const char* fallback) {
    MessageStore& st = store();
    std::string text;
    bool present = true;
    {
        // The lock covers just the copy and ends with this block. The mutex is not recursive, so
        // it must be free before it is taken again for the warning.
        std::lock_guard lock(st.mutex);
        if (!st.loaded) {
            text = kNoMessageFile;
        } else if (auto it = st.messages.find(number); it != st.messages.end()) {
            text = it->second;
        } else {
            present = false;
        }
    }
    // A text that does not match is never handed out, because printf would read arguments the
    // caller did not pass or read them as the wrong type.
    if (present && formatMatches(text, kinds)) return text;
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  present ? "Message %04X does not fit its arguments (%s); built-in text used"
                          : "Message %04X is not in the message file; built-in text used",
                  number, kinds ? kinds : "");
    std::lock_guard lock(st.mutex);
    // Only the latest warning is kept; an earlier one not yet taken is overwritten.
    st.warning = buf;
    return fallback ? fallback : "";
}

std::string takeFormatWarning() {
    MessageStore& st = store();
    std::lock_guard lock(st.mutex);
    std::string w = std::move(st.warning);
    // A moved-from string has no specified content, so it is emptied explicitly; the next call
    // then returns "" unless a new warning came.
    st.warning.clear();
    return w;
}

}  // namespace krv::ui
