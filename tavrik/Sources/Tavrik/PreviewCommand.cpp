/*
 * Handles a preview command: it decodes the JSON config, makes and stores a recorder when none
 * exists, then starts or stops the microphone and webcam previews independently, as the config
 * names each device.
 */
#include "Tavrik/PreviewCommand.h"

#include "Tavrik/Emit.h"
#include "Tavrik/LoopState.h"
#include "Tavrik/Requests.h"

namespace tavrik {
namespace {

void emitPreviewError(const char* which) { emit("error", {{"message", which}, {"code", "PREVIEW_ERROR"}}); }

} // namespace

void handlePreview(LoopState& state, const std::string& argument) {
    auto config = decodePreviewConfig(argument);
    if (!config) {
        emit("error", {{"message", "Invalid JSON config"}, {"code", "INVALID_CONFIG"}});
        return;
    }
    auto recorder = state.currentRecorder();
    if (!recorder) {
        recorder = Dovezode::Recorder::make(state.platform());
        // Stored so that later currentRecorder() calls get this same recorder.
        state.setCurrentRecorder(recorder);
    }
    if (config->microphoneID) {
        // A failed preview is reported as a PREVIEW_ERROR naming only the device kind, and the
        // webcam is still handled after a microphone failure.
        try {
            recorder->previewSession().startMicrophonePreview(*config->microphoneID);
        } catch (...) {
            // The failure's own text is not reported.
            emitPreviewError("microphone");
        }
    } else {
        recorder->stopMicrophonePreview();
    }
    if (config->webcamID) {
        try {
            // Without a previewMode, the webcam preview keeps its original shape.
            recorder->previewSession().startWebcamPreview(*config->webcamID,
                                                          config->previewMode.value_or(Dovezode::PreviewShape::original));
        } catch (...) {
            emitPreviewError("webcam");
        }
    } else {
        recorder->stopWebcamPreview();
    }
}

} // namespace tavrik
