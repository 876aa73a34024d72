#include "accessibility/value_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace platform::linux_backend {
namespace {

// Units shown beside a value are a few letters at most ("dB", "kHz", "px", "%").
constexpr size_t kLongestUnit = 3;

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isLetter(char c) {
    // Bytes of multi-byte UTF-8 letters count as letters too.
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || (static_cast<unsigned char>(c) & 0x80) != 0;
}

struct ShownNumber {
    double value;
    double precision;  // the step of the last digit shown
};

// The numbers written in a text, with a sign where one stands right before them.
std::vector<ShownNumber> numbersIn(const std::string& text) {
    std::vector<ShownNumber> found;
    for (size_t i = 0; i < text.size();) {
        if (!isDigit(text[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        bool negative = start > 0 && (text[start - 1] == '-');
        // U+2212 MINUS SIGN, as some formats write it.
        if (start >= 3 && text.compare(start - 3, 3, "\xE2\x88\x92") == 0) negative = true;
        while (i < text.size() && isDigit(text[i])) ++i;
        double precision = 1;
        if (i + 1 < text.size() && (text[i] == '.' || text[i] == ',') && isDigit(text[i + 1])) {
            ++i;
            while (i < text.size() && isDigit(text[i])) {
                precision /= 10;
                ++i;
            }
        }
        std::string digits = text.substr(start, i - start);
        for (char& c : digits) {
            if (c == ',') c = '.';
        }
        double value = std::strtod(digits.c_str(), nullptr);
        found.push_back(ShownNumber{negative ? -value : value, precision});
    }
    return found;
}

bool isBareNumber(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    std::strtod(start, &end);
    if (end == start) return false;
    while (*end == ' ') ++end;
    return *end == '\0';
}

// Shown to the precision of its last digit, rounded either way.
bool shows(const ShownNumber& number, double value) {
    return std::fabs(number.value - value) < number.precision;
}

// A clock time "m:ss" or "h:mm:ss" in the text, in seconds.
std::optional<double> clockSeconds(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !isDigit(text[colon - 1])) return std::nullopt;
    size_t start = colon;
    while (start > 0 && isDigit(text[start - 1])) --start;
    double seconds = 0;
    size_t i = start;
    int fields = 0;
    for (;;) {
        size_t fieldStart = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == fieldStart) return std::nullopt;
        seconds = seconds * 60 + std::strtod(text.substr(fieldStart, i - fieldStart).c_str(), nullptr);
        ++fields;
        if (i < text.size() && text[i] == ':' && fields < 3) {
            ++i;
            continue;
        }
        break;
    }
    if (fields < 2) return std::nullopt;
    return seconds;
}

// Digits with nothing but signs, separators and words of a short unit's length.
bool isQuantity(const std::string& text) {
    bool digit = false;
    size_t word = 0;
    for (char c : text) {
        if (isLetter(c)) {
            if (++word > kLongestUnit) return false;
            continue;
        }
        word = 0;
        if (isDigit(c)) digit = true;
    }
    return digit;
}

} // namespace

bool isValueText(const std::string& description, const std::optional<std::string>& valueText,
                 std::optional<double> currentValue) {
    if (valueText && !valueText->empty() && *valueText == description) return true;
    if (isBareNumber(description)) return true;
    if (isQuantity(description)) return true;
    if (!currentValue || !std::isfinite(*currentValue)) return false;
    for (const ShownNumber& number : numbersIn(description)) {
        if (shows(number, *currentValue) || shows(number, *currentValue * 100)) return true;
    }
    if (auto seconds = clockSeconds(description)) return std::fabs(*seconds - *currentValue) <= 1;
    return false;
}

} // namespace platform::linux_backend
