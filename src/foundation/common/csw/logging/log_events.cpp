#include "foundation/common/csw/logging/log_events.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <utility>

namespace csw::logging {
namespace {

constexpr std::size_t piece_length = 750;
/// The pieces of one event's text that are written, some 48 KB.
constexpr std::size_t most_pieces = 64;
constexpr std::size_t max_pending = 25;

std::mutex instance_mutex;
log_events* instance = nullptr;

bool has_packet(const base_event& event)
{
    return event.packet_id() < base_event::no_id;
}

std::string text_with(std::ostringstream& stream, const base_event& event)
{
    event.to_string(stream);
    return stream.str();
}

/// This thread's kept stream: 0 before it is made, 1 while it lives, 2 once the end of the thread has destroyed it.
/// Plain, so that it can still be read while the thread's other objects are destroyed and log.
thread_local int kept_state = 0;
thread_local bool kept_in_use = false;

struct kept_stream
{
    kept_stream()
    {
        stream.imbue(std::locale::classic());
        kept_state = 1;
    }
    ~kept_stream() { kept_state = 2; }

    std::ostringstream stream;
};

/// The text form of the event. Making a stream and its locale costs more than most texts, so each thread keeps one,
/// reset for each event as a new one would be; an event whose text form logs an event takes a new one.
std::string text_of(const base_event& event)
{
    if (kept_state == 2 || kept_in_use) {
        std::ostringstream own;
        own.imbue(std::locale::classic());
        return text_with(own, event);
    }
    thread_local kept_stream kept;
    std::ostringstream& stream = kept.stream;
    stream.str({});
    stream.clear();
    // The format of a new stream.
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.precision(6);
    stream.width(0);
    stream.fill(' ');
    kept_in_use = true;
    const struct release
    {
        ~release() { kept_in_use = false; }
    } release;
    return text_with(stream, event);
}

} // namespace

void log_event(const base_event& event)
{
    log_events::get_instance()->log_event(event);
}

bool takes_event(bool with_packet, std::int32_t text_level)
{
    return log_events::get_instance()->takes(with_packet, text_level);
}

log_events* log_events::get_instance()
{
    const std::lock_guard lock(instance_mutex);
    if (!instance)
        instance = new log_events;
    return instance;
}

void log_events::destroy_instance()
{
    const std::lock_guard lock(instance_mutex);
    delete std::exchange(instance, nullptr);
}

void log_events::log_event(const base_event& event)
{
    write_text(event);
    if (!has_packet(event)) {
        write_bare_line(_events_logger, level::trace,
                        {"Packet ID for the event is not initialized. So not sending to binary logger"});
        return;
    }
    binary_logger_iface* const logger = _binary_logger;
    if (!logger) {
        enqueue(event);
        return;
    }
    flush_to(*logger);
    logger->log_packet(event.packet_id(), event.pack());
}

bool log_events::takes(bool with_packet, std::int32_t text_level)
{
    if (writes_text(with_packet, text_level))
        return true;
    if (!with_packet)
        return false;
    if (_binary_logger)
        return true;
    const std::lock_guard lock(_queue_mutex);
    return _pending.size() < max_pending;
}

bool log_events::writes_text(bool with_packet, std::int32_t text_level) const
{
    // The text, or for a long one the count of its pieces, and for one without a packet the line that says so.
    return is_enabled(with_packet ? _packet_logger : _events_logger, text_level) ||
           is_enabled(_events_logger, level::debug);
}

void log_events::write_text(const base_event& event) const
{
    const logger_iface* const logger = has_packet(event) ? _packet_logger : _events_logger;
    if (!writes_text(has_packet(event), event.text_level()))
        return;
    const std::string text = text_of(event);
    if (text.size() < piece_length) {
        write_bare_line(logger, event.text_level(), {text});
        return;
    }
    const std::size_t total = (text.size() + piece_length - 1) / piece_length;
    write_bare_line(_events_logger, level::debug,
                    {"Total fragments = ", total, " Total length of log_message = ", text.size()});
    const std::string label = event.label();
    const std::string prefix = label.empty() ? "" : "[" + label + "] ";
    // A text from outside may be long: past the bound, one line tells how much was left out.
    const std::size_t written = std::min(text.size(), most_pieces * piece_length);
    for (std::size_t offset = 0; offset < written; offset += piece_length)
        write_bare_line(logger, event.text_level(), {prefix, std::string_view(text).substr(offset, piece_length)});
    if (written < text.size())
        write_bare_line(logger, event.text_level(), {prefix, "... (", text.size() - written, " more bytes)"});
}

void log_events::drop_waiting()
{
    const std::lock_guard lock(_queue_mutex);
    _pending.clear();
}

void log_events::enqueue(const base_event& event)
{
    const std::lock_guard lock(_queue_mutex);
    if (_pending.size() >= max_pending)
        return;
    write_bare_line(_events_logger, level::debug, {"Binary logger is not yet ready. Queueing up the log event"});
    _pending.push_back({event.packet_id(), event.pack()});
}

void log_events::flush_to(binary_logger_iface& logger)
{
    const std::lock_guard lock(_queue_mutex);
    while (!_pending.empty()) {
        write_bare_line(_events_logger, level::debug, {"Binary logger is up and so flushing the queued log events"});
        // Taken off first: the binary logger may itself log an event, and so come back here.
        packet oldest = std::move(_pending.front());
        _pending.pop_front();
        logger.log_packet(oldest.id, std::move(oldest.payload));
    }
}

} // namespace csw::logging
