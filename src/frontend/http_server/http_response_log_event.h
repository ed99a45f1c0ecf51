/*
 * Declares the plain record of one response and the event whose constructor reads it into a packet
 * and a text line.
 */
#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/time_value.h"

#include <string>

namespace HTTPServer {

/// What one response of the local HTTP server records: packet 2, version 2.
struct http_response_record
{
    std::uint32_t response_type = 0;
    csw::base::time_spec received{};
    ::ipaddress client;
    csw::base::time_spec logged{};
    std::string url;
    std::uint32_t version = 0;
    std::uint32_t request_type = 0;
    // Logged only for byte-range requests.
    std::string range_text;
    // Logged only for byte-range and full-file requests.
    std::uint64_t content_length = 0;
};

class HTTPResponseLogEvent : public csw::logging::packet_event
{
public:
    static constexpr std::uint16_t packet_id = 2;

    explicit HTTPResponseLogEvent(const http_response_record& record);
};

} // namespace HTTPServer
