#pragma once
// What the sound server says of its sources, asked over a connection with its loop locked.

#include "pulse/pulse_connection.h"

#include <string>

namespace platform::linux_backend {

struct SourceLookup {
    bool found = false;
    pa_sample_spec spec{};
};

SourceLookup lookUpSource(PulseConnection& connection, const std::string& source);

// The name of the default sink's monitor source, or empty when there is no default sink.
// Looked up by name rather than asked for as "@DEFAULT_MONITOR@", which some servers
// (PipeWire's) resolve to the default source, the microphone.
std::string lookUpDefaultSinkMonitor(PulseConnection& connection);

} // namespace platform::linux_backend
