// Command words: substitution of @-tokens and the lines and vectors built from them.
#include <cstddef>

#include "common/runner.h"
#include "platform/path.h"
#include "platform/process.h"

namespace krv {

// An empty template word has no pieces, so its text is empty, and that is how the line builders
// below recognise a word to drop.
std::string RunWord::text() const {
    std::string out;
    for (const auto& piece : pieces) out += piece.text;
    return out;
}

RunCommand makeCommand(const std::vector<std::string>& templateWords) {
    RunCommand command;
    for (const auto& word : templateWords) {
        // Empty template words count towards the limit too, since each is pushed like the others.
        if (command.size() == static_cast<std::size_t>(kMaxRunWords)) break;
        RunWord runWord;
        // The word itself stays even when it is empty, so that every index in the command matches
        // its index in the template.
        if (!word.empty()) runWord.pieces.push_back({word, false});
        command.push_back(std::move(runWord));
    }
    return command;
}

namespace {

// The token must lie whole within one template piece; text that only spells it together with a
// neighbouring inserted value does not count.
bool holdsToken(const RunWord& word, std::string_view token) {
    for (const auto& piece : word.pieces) {
        if (!piece.inserted && piece.text.find(token) != std::string::npos) return true;
    }
    return false;
}

// The word with every token in its template pieces replaced by an inserted piece.
RunWord replaceToken(const RunWord& word, std::string_view token, std::string_view value) {
    RunWord out;
    auto addTemplate = [&out](std::string_view text) {
        if (!text.empty()) out.pieces.push_back({std::string(text), false});
    };
    for (const auto& piece : word.pieces) {
        if (piece.inserted) {
            out.pieces.push_back(piece);
            continue;
        }
        // For "-o@FILE@.ZIP" with the value "A B" this gives the pieces "-o", "A B" (inserted) and
        // ".ZIP".
        std::string_view rest = piece.text;
        for (std::size_t at = rest.find(token); at != std::string_view::npos;
             at = rest.find(token)) {
            addTemplate(rest.substr(0, at));
            // An empty value leaves nothing behind, so a word of only the token vanishes.
            if (!value.empty()) out.pieces.push_back({std::string(value), true});
            // The search goes on behind the token and never sees the value. An empty token would
            // be found at 0 and remove nothing, looping forever, which is why substituteToken
            // turns it away first.
            rest.remove_prefix(at + token.size());
        }
        addTemplate(rest);
    }
    return out;
}

bool hasBlank(std::string_view text) {
    return text.find(' ') != std::string_view::npos;
}

// A word as it stands on a shell line: template text as written, values quoted.
std::string shellWord(const RunWord& word) {
    std::string out;
    for (const auto& piece : word.pieces) {
        // No blank goes between the pieces, so template text and the quoted value beside it reach
        // the shell as one argument.
        out += piece.inserted ? platform::shellQuote(piece.text) : piece.text;
    }
    return out;
}

// A word as shown for a direct start: a value holding a blank in double quotes.
std::string shownWord(const RunWord& word) {
    std::string out;
    for (const auto& piece : word.pieces) {
        if (piece.inserted && hasBlank(piece.text)) {
            // These quotes are only for the reader: argumentVector passes the same value without
            // them.
            out += '"' + piece.text + '"';
        } else {
            out += piece.text;
        }
    }
    return out;
}

}  // namespace

int substituteToken(RunCommand& command, std::string_view token, std::string_view value,
                    RunWord& saved, int& savedIndex) {
    if (token.empty()) return kTokenNotFound;
    for (std::size_t i = 1; i < command.size(); ++i) {
        if (!holdsToken(command[i], token)) continue;
        // Built before the old word is moved into `saved`, because replaceToken still reads it.
        RunWord replaced = replaceToken(command[i], token, value);
        saved = std::move(command[i]);
        savedIndex = static_cast<int>(i);
        command[i] = std::move(replaced);
        return kSubstituted;
    }
    return kTokenNotFound;
}

RunCommand substituteTokens(const std::vector<std::string>& templateWords,
                            const std::vector<TokenValue>& values) {
    RunCommand command = makeCommand(templateWords);
    // A token listed twice fills a second word: after the first pass the first word no longer
    // holds it as template text. A token that no word holds is passed over silently.
    for (const auto& [token, value] : values) {
        RunWord saved;
        int savedIndex = 0;
        substituteToken(command, token, value, saved, savedIndex);
    }
    return command;
}

std::vector<std::string> argumentVector(const RunCommand& command) {
    std::vector<std::string> argv;
    for (const auto& word : command) {
        std::string text = word.text();
        // An empty program word would let the first argument take its place; runCommand starts
        // nothing in that case.
        if (!text.empty()) argv.push_back(std::move(text));
    }
    return argv;
}

std::string shellLine(const RunCommand& command) {
    std::string line;
    for (std::size_t i = 0; i < command.size(); ++i) {
        // The program word goes in unquoted; substituteToken starts at element 1, so it never puts
        // a value there.
        std::string word = i == 0 ? command[i].text() : shellWord(command[i]);
        if (word.empty()) continue;
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

std::string displayLine(const RunCommand& command, bool startDirectly) {
    if (command.empty()) return "";
    // Upper case is for display only; the line and the vector that are run keep the case as
    // written.
    std::string line = platform::upperCase(command[0].text());
    for (std::size_t i = 1; i < command.size(); ++i) {
        std::string word = startDirectly ? shownWord(command[i]) : shellWord(command[i]);
        if (word.empty()) continue;
        line += ' ';
        line += word;
    }
    return line;
}

}  // namespace krv
