// Names, trimming and the date and time texts.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fileutil.h"

namespace krv {

std::optional<std::string> cutExtension(std::string& name) {
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    // A dot before the last '/' belongs to a directory, so "a.b/c" has no extension. "x.tar.gz"
    // gives "gz" and leaves "x.tar"; "file." gives an empty text, not nullopt, and still loses its
    // dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    std::string extension = name.substr(dot + 1);
    name.resize(dot);
    return extension;
}

// Works in place, and the result may point past the start of `text`, so it must not be used to
// free the buffer. A single blank survives the first loop but is skipped by the second, giving "";
// a lone line feed stays.
char* trimBlanks(char* text) {
    std::size_t length = std::strlen(text);
    while (length > 1 &&
           (text[length - 1] == ' ' || text[length - 1] == '\n' || text[length - 1] == '\t')) {
        --length;
    }
    text[length] = '\0';
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

std::string trimBlanks(const std::string& text) {
    std::string copy = text;
    return std::string(trimBlanks(copy.data()));
}

DateState& dateState() {
    static DateState state;
    return state;
}

std::string formatDate(int month, int day, int year, const DateStyle& style) {
    int first = month, second = day, third = year % 100;
    if (style.order == 1) {
        first = day;
        second = month;
    } else if (style.order == 2) {
        first = year % 100;
        second = month;
        third = day;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", first, style.dateSeparator, second,
                  style.dateSeparator, third);
    return text;
}

std::string formatDate(int month, int day, int year) {
    return formatDate(month, day, year, dateState().style);
}

std::string formatTime(int hour, int minute, int second, char separator) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", hour, separator, minute, separator,
                  second);
    return text;
}

void setRunDate(int year, int month, int day, int hour, int minute, int second) {
    DateState& ds = dateState();
    ds.runYear = year;
    ds.runMonth = month;
    ds.runDay = day;
    // The text is formatted now, so the style must be configured before this call; a later change
    // does not reach runDate or runTime.
    ds.runDate = formatDate(month, day, year);
    ds.runTime = formatTime(hour, minute, second, ds.style.timeSeparator);
}

int formatDosDate(std::uint16_t dosDate, std::string* text) {
    // The word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 above
    // them: 0x5A8F is 15 April 2025.
    const int year = 1980 + (dosDate >> 9);
    const int month = (dosDate >> 5) & 0x0F;
    const int day = dosDate & 0x1F;
    if (text) *text = formatDate(month, day, year);
    const DateState& ds = dateState();
    int age = (ds.runYear - year) * 12 + (ds.runMonth - month);
    const int dayDifference = ds.runDay - day;
    // Rounds to the nearest month. For a run on 20 June, 2 April is 2 months back plus 18 days, so
    // 3; for a run on 1 June, 20 April gives 2 months less 19 days, so 1.
    if (dayDifference >= 16) {
        ++age;
    } else if (dayDifference < -15) {
        --age;
    }
    // A date up to 15 days ahead within the run's month has age 0 without getting here, and keeps
    // its own text.
    if (age < 0) {
        if (text) *text = ds.runDate;
        age = 0;
    }
    return age;
}

}  // namespace krv
