/*
 * Asks the sound server for a named source's sample spec and for the default sink's monitor
 * source. Each query is a struct passed as userdata to a pa_context callback, which fills it and
 * signals the connection so that await can return. Callers hold the loop lock. pulseSourceChannels
 * opens its own short-lived connection and turns a PulseCaptureError into nullopt.
 */
#include "pulse/pulse_source_lookup.h"

#include "pulse/pulse_capture.h"

namespace platform::linux_backend {
namespace {

struct SourceQuery {
    PulseConnection* connection = nullptr;
    SourceLookup result;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    // A list callback runs per entry and once more with endOfList set; only that final call wakes
    // the waiter.
    if (endOfList == 0 && info) {
        query->result.found = true;
        query->result.spec = info->sample_spec;
    }
    if (endOfList != 0) query->connection->signal();
}

struct MonitorQuery {
    PulseConnection* connection = nullptr;
    std::string defaultSink;
    std::string monitor;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<MonitorQuery*>(userdata);
    if (info && info->default_sink_name) query->defaultSink = info->default_sink_name;
    // Signals even with no info, so the waiting await sees the operation finish.
    query->connection->signal();
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<MonitorQuery*>(userdata);
    if (endOfList == 0 && info && info->monitor_source_name) query->monitor = info->monitor_source_name;
    if (endOfList != 0) query->connection->signal();
}

} // namespace

SourceLookup lookUpSource(PulseConnection& connection, const std::string& source) {
    SourceQuery query{&connection, {}};
    connection.await(pa_context_get_source_info_by_name(connection.context(), source.c_str(), onSourceInfo, &query));
    return query.result;
}

std::string lookUpDefaultSinkMonitor(PulseConnection& connection) {
    MonitorQuery query{&connection, {}, {}};
    connection.await(pa_context_get_server_info(connection.context(), onServerInfo, &query));
    // No default sink: the empty name tells resolveSource there is nothing to record.
    if (query.defaultSink.empty()) return {};
    connection.await(
        pa_context_get_sink_info_by_name(connection.context(), query.defaultSink.c_str(), onSinkInfo, &query));
    return query.monitor;
}

std::optional<uint32_t> pulseSourceChannels(const std::string& source) {
    try {
        PulseConnection connection("kalvesta-recorder source check");
        // Declared after the connection, so it unlocks before the connection shuts down.
        PulseConnection::Lock lock(connection);
        auto lookup = lookUpSource(connection, source);
        if (!lookup.found) return std::nullopt;
        return lookup.spec.channels;
    } catch (const PulseCaptureError&) {
        return std::nullopt;
    }
}

} // namespace platform::linux_backend
