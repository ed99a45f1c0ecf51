/*
 * Builds the status line and headers of a response as one text, and sends bytes for as long as the
 * peer takes them fast enough. send_all alternates between keeps_pace, which measures the peer
 * through send_pace, and SendData, which is given the time of the next measure as its limit. One
 * send_pace serves a whole connection: connect resets its counts, begin marks a response's start,
 * sent adds what the socket took, and what the peer has taken is known as of the last measure.
 */
#include "frontend/http_server/http_response.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"
#include "frontend/http_server/network_io.h"

#include <algorithm>

namespace HTTPServer {
namespace {

// Either character in a key or value would end its line early, and the rest would be sent as
// another header or as the body.
bool breaks_line(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

bool HTTPResponse::SetHeader(std::string_view key, std::string_view value)
{
    if (key.empty() || key.size() > max_text || value.size() > max_text || _headers.size() >= max_headers) {
        OZU_DEBUG(http_logger(), "header refused, key length ", key.size(), " value length ", value.size(), " headers ",
                  _headers.size());
        return false;
    }
    if (breaks_line(key) || breaks_line(value)) {
        OZU_ERROR(http_logger(), "header refused, a line end in: ", key);
        return false;
    }
    const auto same =
        std::find_if(_headers.begin(), _headers.end(), [&](const auto& header) { return header.first == key; });
    if (same != _headers.end())
        same->second.assign(value);
    else
        _headers.emplace_back(key, value);
    return true;
}

bool HTTPResponse::BuildResponseHeader(std::uint32_t type)
{
    const std::string_view status = GetResponseText(type);
    if (status.empty()) {
        OZU_DEBUG(http_logger(), "Unsupported response code : ", type);
        return false;
    }
    // Assigned, not appended, so a second call starts afresh with the headers still held.
    _text.assign("HTTP/1.0 ").append(status).append("\r\n");
    for (const auto& [key, value] : _headers)
        _text.append(key).append(": ").append(value).append("\r\n");
    _text.append("\r\n");
    return true;
}

std::uint32_t HTTPResponse::SendResponse(std::uint32_t type, NetworkIOIface& io, send_pace& pace, bool more)
{
    if (!BuildResponseHeader(type))
        return HTTP_FAILURE;
    return send_all(io, _text, more, pace) ? HTTP_SUCCESS : HTTP_FAILURE;
}

void HTTPResponse::Reset()
{
    _headers.clear();
    _text.clear();
}

// Starts every count anew: bytes that the last peer never acknowledged could otherwise count as
// taken by the new one.
void send_pace::connect(send_bounds bounds)
{
    *this = send_pace(bounds);
}

void send_pace::begin(std::uint64_t unsent, clock::time_point now)
{
    // With 100000 bytes written and 30000 unsent, 70000 are taken, and the queued 30000 count for
    // this response. The inner min keeps the subtraction from wrapping.
    _taken = std::max(_taken, _written - std::min(unsent, _written));
    _taken_at_start = _taken;
    _start = now;
    _progress = now;
    _active = now;
    _taken_when_active = _taken;
}

send_pace::clock::time_point send_pace::measure(std::uint64_t unsent, clock::time_point now)
{
    // What the peer has acknowledged only grows; a measure that finds more is progress.
    if (const std::uint64_t taken_now = _written - std::min(unsent, _written); taken_now > _taken) {
        _taken = taken_now;
        _progress = now;
        // Small amounts add up, as `_taken_when_active` moves only here: with a threshold of
        // 16384, 10000 bytes and then 7000 count at the second measure.
        if (_taken - _taken_when_active >= active_bytes()) {
            _active = now;
            _taken_when_active = _taken;
        }
    }
    return std::min(pace_deadline(), _progress + _bounds.stall);
}

send_pace::clock::time_point send_pace::pace_deadline() const
{
    // Capped at a year's worth, so that the product cannot overflow.
    constexpr std::uint64_t year = 365ULL * 24 * 3600;
    const std::uint64_t rate = std::max<std::uint64_t>(_bounds.rate, 1);
    const std::uint64_t counted = std::min(taken(), year * rate);
    // At 65536 bytes a second and a stall of 20 s, 98304 bytes taken put the deadline 21.5 s after
    // the start: 1 s from the quotient and 0.5 s from the remainder.
    return _start + _bounds.stall +
           std::chrono::microseconds(counted / rate * 1'000'000 + counted % rate * 1'000'000 / rate);
}

send_pace::clock::duration send_pace::measure_interval() const
{
    // A stall of 20 s gives 1 s, one of 2 s gives 0.5 s.
    return std::min<clock::duration>(std::chrono::seconds(1), _bounds.stall / 4);
}

std::uint64_t send_pace::active_bytes() const
{
    const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(measure_interval()).count();
    const std::uint64_t bytes = _bounds.rate / 4 * static_cast<std::uint64_t>(interval) / 1'000'000;
    return std::max<std::uint64_t>(bytes, 1);
}

std::chrono::steady_clock::duration quiet_before_drop(const send_bounds& bounds)
{
    return 2 * send_pace(bounds).measure_interval();
}

bool keeps_pace(send_pace& pace, std::uint64_t unsent, send_pace::clock::time_point now,
                send_pace::clock::time_point& wait_until)
{
    const auto deadline = pace.measure(unsent, now);
    if (now < deadline) {
        // Near the deadline the wait shrinks: 0.5 s before it, the deadline and not the 1 s
        // interval sets the limit.
        wait_until = std::min(deadline, now + pace.measure_interval());
        return true;
    }
    if (pace.stalled(now))
        OZU_ERROR(http_logger(), "HTTP client read nothing for ", pace.bounds().stall.count(),
                  " ms, its connection is closed");
    else
        OZU_ERROR(http_logger(), "HTTP client took ", pace.taken(), " bytes of a response in ",
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - pace.start()).count(), " ms, less than ",
                  pace.bounds().rate, " bytes a second, its connection is closed");
    return false;
}

bool send_all(NetworkIOIface& io, std::string_view bytes, bool more, send_pace& pace, const std::atomic<bool>* stop)
{
    using clock = NetworkIOIface::clock;
    // Each wait for room continues the peer's wait since it last took something, however often it is measured.
    struct waiting_from_progress
    {
        NetworkIOIface& io;
        // Runs on each way out of send_all, failures included.
        ~waiting_from_progress() { io.count_wait_from(std::nullopt); }
    } const counted{io};
    while (!bytes.empty()) {
        std::size_t sent = 0;
        NetworkIOResult result = NETWORK_IO_RETRY;
        while (result == NETWORK_IO_RETRY) {
            // Looked at before each wait, so a stop is seen once the current SendData returns.
            if (stop && *stop)
                return false;
            clock::time_point wait_until;
            if (!keeps_pace(pace, io.Unsent(), clock::now(), wait_until))
                return false;
            // Comes after keeps_pace, whose measure may have moved `active()`.
            io.count_wait_from(pace.active());
            result = io.SendData(bytes.data(), bytes.size(), sent, wait_until, more);
            // The peer may have taken more meanwhile: it is measured again.
            if (result == NETWORK_IO_TIMED_OUT)
                result = NETWORK_IO_RETRY;
        }
        if (result != NETWORK_IO_SUCCESS)
            return false;
        // Must follow each successful send, as the bytes taken are reckoned as `_written` less the
        // unsent ones.
        pace.sent(sent);
        bytes.remove_prefix(sent);
    }
    return true;
}

} // namespace HTTPServer
