// Event push: the event line and the thread that writes a subscription's events.
#include "ipc/log.h"
#include "ipc/pipe_server.h"
#include "json/tree.h"
#include "ipc/text.h"

namespace murvello_service::ipc {

namespace pipe_server {

// Turns events into single JSON lines and writes them to one subscriber until the subscription,
// the service or the connection ends. The envelope is assembled by hand, and the newline closes
// each event.
std::string event_line(const ServiceEvent& event) {
    std::string out;
    out.reserve(128);
    out += "{\"v\":1,\"type\":\"event\",\"event\":{\"kind\":\"";
    out += event_kind_name(event.kind);
    out += "\",\"occurred_at\":\"";
    out += text::rfc3339_utc(event.occurred_at);
    out += "\",\"detail\":";
    out += event.detail.dump();
    out += "}}\n";
    return out;
}

void stream_events(std::shared_ptr<EventReceiver> receiver, ServiceHost& host,
                   std::shared_ptr<ConnectionWriter> writer) {
    while (true) {
        std::optional<ServiceEvent> event = receiver->receive();
        if (!event) return;
        // Checked only after receive returns, so a thread waiting there needs an event or the
        // removal of its subscription to stop.
        if (host.shutdown_requested()) return;
        std::string line;
        try {
            line = event_line(*event);
        } catch (const std::exception& e) {
            // An event that cannot be serialised, such as one with invalid UTF-8, is dropped and
            // the stream goes on.
            log::error(log::kPipeServer, "falha ao serializar evento", {{"error", e.what()}});
            continue;
        }
        if (!writer->write_line(line)) return;
    }
}

}  // namespace pipe_server
}  // namespace murvello_service::ipc
