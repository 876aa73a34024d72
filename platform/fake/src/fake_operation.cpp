/*
 * Maps each scripted fake operation to a dotted name and back, so failures and checks can name an
 * operation as text. fakeOperationName answers with a switch over the enumerators.
 * fakeOperationNamed walks the numbers upward through that same function until it gets the
 * fallback name, so an enumerator given a case here is known in both directions.
 */
#include "platform/fake/fake_operation.h"

namespace platform::fake {
namespace {

// The fallback name, which also ends fakeOperationNamed's walk. No operation may be given this
// name, or the reverse lookup would stop at it.
constexpr std::string_view kUnknown = "unknown";

} // namespace

std::string_view fakeOperationName(FakeOperation operation) {
    // No default: the compiler warns about an operation left without a name.
    switch (operation) {
    case FakeOperation::shareableContentFetch: return "shareableContent.fetch";
    case FakeOperation::streamAddOutput: return "stream.addOutput";
    case FakeOperation::streamStartCapture: return "stream.startCapture";
    case FakeOperation::streamStopCapture: return "stream.stopCapture";
    case FakeOperation::captureSessionsMakeDeviceInput: return "captureSessions.makeDeviceInput";
    case FakeOperation::captureSessionAddInput: return "captureSession.addInput";
    case FakeOperation::captureSessionAddOutput: return "captureSession.addOutput";
    case FakeOperation::captureSessionStartRunning: return "captureSession.startRunning";
    case FakeOperation::previewWindowsMakeWindow: return "previewWindows.makeWindow";
    case FakeOperation::assetWritersMakeWriter: return "assetWriters.makeWriter";
    case FakeOperation::assetWriterAddInput: return "assetWriter.addInput";
    case FakeOperation::assetWriterStartWriting: return "assetWriter.startWriting";
    case FakeOperation::assetWriterInputAppend: return "assetWriterInput.append";
    case FakeOperation::assetWriterFinishWriting: return "assetWriter.finishWriting";
    case FakeOperation::accessibilityPointerLocation: return "accessibility.pointerLocation";
    case FakeOperation::accessibilitySystemWide: return "accessibility.systemWide";
    case FakeOperation::accessibilityElementAtPosition: return "accessibility.elementAtPosition";
    case FakeOperation::accessibilityRole: return "accessibility.role";
    case FakeOperation::accessibilityDescription: return "accessibility.description";
    }
    // Reached only for a value outside the enumerators, such as a number cast past the last one.
    return kUnknown;
}

std::optional<FakeOperation> fakeOperationNamed(std::string_view name) {
    // The operations are numbered from 0 without gaps: the first number without a
    // name lies past the last one.
    for (int number = 0;; ++number) {
        const auto operation = static_cast<FakeOperation>(number);
        const std::string_view known = fakeOperationName(operation);
        // A name that matches none, for example "stream.pause", runs through every operation and
        // ends here.
        if (known == kUnknown) return std::nullopt;
        if (known == name) return operation;
    }
}

} // namespace platform::fake
