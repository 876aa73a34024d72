#pragma once
// Whether an element's description is only the text of its value. Toolkits give an
// element with a value (a slider that draws it) the drawn text as description,
// often formatted ("40%", "-6 dB", "1:23") while the value's own text stays empty.
// Such a description says nothing about the element.

#include <optional>
#include <string>

namespace platform::linux_backend {

// `valueText` is the value's own text where the element gives one, `currentValue`
// its number. True when the description equals the value's text, is a bare number,
// shows the current value (as a number, a percentage of it, or a clock time of it
// in seconds), or is a quantity: digits with at most a short unit beside them.
bool isValueText(const std::string& description, const std::optional<std::string>& valueText,
                 std::optional<double> currentValue);

} // namespace platform::linux_backend
