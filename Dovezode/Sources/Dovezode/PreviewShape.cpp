/*
 * Converts each preview shape to and from its string through one table indexed by the case's
 * number; JSON reading and writing go through those strings.
 */
#include "Dovezode/PreviewShape.h"

#include "Dovezode/RawValueJson.h"

#include <array>
#include <string>

namespace Dovezode {
namespace {

// The position of each string is its case's number, so this order must match the enum's.
constexpr std::array<std::string_view, 3> kRawValues = {"original", "square", "rounded"};

} // namespace

std::optional<PreviewShape> PreviewShape::fromRawValue(std::string_view rawValue) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        // For example, "rounded" matches at index 2 and gives the case rounded.
        if (kRawValues[i] == rawValue) return PreviewShape(static_cast<Case>(i));
    }
    return std::nullopt;
}

std::string_view PreviewShape::rawValue() const { return kRawValues.at(value_); }

} // namespace Dovezode

Dovezode::PreviewShape nlohmann::adl_serializer<Dovezode::PreviewShape>::from_json(const nlohmann::json& json) {
    return Dovezode::readRawValue<Dovezode::PreviewShape>(json, "PreviewShape");
}

void nlohmann::adl_serializer<Dovezode::PreviewShape>::to_json(nlohmann::json& json, Dovezode::PreviewShape shape) {
    json = std::string(shape.rawValue());
}
