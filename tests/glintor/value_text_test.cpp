// Which descriptions of an element with a value are only that value's text, and so
// describe nothing.

#include "accessibility/value_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::linux_backend::isValueText;

// One row: the element's description, its value text if any, its current value if any, and whether
// isValueText should judge the description to be only the value.
struct Case {
    const char* description;
    std::optional<std::string> valueText;
    std::optional<double> currentValue;
    bool valueOnly;
};

TEST(ValueText, TheValueInAnyFormatIsNoDescription) {
    // With no value given, bare numbers, percents, decibels, clock times and kHz are value-only.
    // 40.0 and 0.4 both match "40%", 83.2 matches "1:23", and a description equal to the value
    // text counts. 75.0 and 20.0 do not match, and an empty value text does not make "Volume"
    // value-only.
    const Case cases[] = {
        {"17", std::nullopt, std::nullopt, true},
        {"40%", std::nullopt, std::nullopt, true},
        {"-6 dB", std::nullopt, std::nullopt, true},
        {"1:23", std::nullopt, std::nullopt, true},
        {"3.5 kHz", std::nullopt, std::nullopt, true},
        {"Volume: 40%", std::nullopt, 40.0, true},
        {"Volume: 40%", std::nullopt, 0.4, true},
        {"Position 1:23", std::nullopt, 83.2, true},
        {"Brightness high", std::string("Brightness high"), 0.9, true},
        {"Volume", std::nullopt, 40.0, false},
        {"Volume", std::string(""), 40.0, false},
        {"window resize handle", std::nullopt, 3.0, false},
        {"Channel 2 volume", std::nullopt, 40.0, false},
        {"Volume: 40%", std::nullopt, 75.0, false},
        {"Position 1:23", std::nullopt, 20.0, false},
    };
    for (const Case& c : cases) {
        // Names the failing row in the test output.
        SCOPED_TRACE(c.description);
        EXPECT_EQ(isValueText(c.description, c.valueText, c.currentValue), c.valueOnly);
    }
}

} // namespace
