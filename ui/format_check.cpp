// Checks a printf format taken from a file against the arguments a caller passes, so
// that a text the sysop edited can never make printf read the wrong argument.
#include <cstring>
#include <string>

#include "ui/msgfile.h"

namespace krv::ui {
namespace {

enum class Width { Int, Long };

bool isIntKind(char k) {
    return k == 'd' || k == 'u' || k == 'x' || k == 'c';
}

// Does the argument kind `k` fit conversion `conv` with length `width`?
bool fits(char k, char conv, Width width, bool lengthGiven) {
    switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (width == Width::Long) return k == 'l';
            return isIntKind(k);
        case 'c':
            return !lengthGiven && isIntKind(k);
        case 's':
            return !lengthGiven && k == 's';
        default:
            return false;
    }
}

// Reads a number of digits; false when it is larger than the allowed width.
bool readNumber(const std::string& f, size_t& i) {
    long value = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        value = value * 10 + (f[i] - '0');
        if (value > kMaxFormatWidth) return false;
        ++i;
    }
    return true;
}

}  // namespace

bool formatMatches(const std::string& f, const char* kinds) {
    if (kinds == nullptr) kinds = "";
    for (const char* k = kinds; *k; ++k) {
        if (!std::strchr("dulscx", *k)) return false;
    }
    size_t next = 0;  // the next argument to consume
    size_t count = std::strlen(kinds);
    auto take = [&](auto accept) {
        if (next >= count) return false;
        return accept(kinds[next++]);
    };
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        ++i;
        if (i < f.size() && f[i] == '%') continue;
        while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
        if (i < f.size() && f[i] == '*') {
            if (!take(isIntKind)) return false;
            ++i;
        } else {
            size_t start = i;
            if (!readNumber(f, i)) return false;
            if (i < f.size() && f[i] == '$' && i > start) return false;  // positional
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                if (!take(isIntKind)) return false;
                ++i;
            } else if (!readNumber(f, i)) {
                return false;
            }
        }
        Width width = Width::Int;
        bool lengthGiven = false;
        if (i < f.size() && f[i] == 'h') {
            lengthGiven = true;
            ++i;
            if (i < f.size() && f[i] == 'h') ++i;
        } else if (i < f.size() && f[i] == 'l') {
            lengthGiven = true;
            width = Width::Long;
            ++i;
            if (i < f.size() && f[i] == 'l') return false;  // long long: no such kind
        }
        if (i >= f.size()) return false;  // a lone '%' at the end
        char conv = f[i];
        if (!take([&](char k) { return fits(k, conv, width, lengthGiven); })) return false;
    }
    return next == count;
}

}  // namespace krv::ui
