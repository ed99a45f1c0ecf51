#pragma once

#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/logging/binary_logger_iface.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ozu::test {

struct logged_packet
{
    std::uint16_t id;
    std::string payload;
};

/// The process's binary logger while it lives. Declare it before whatever logs events on other threads.
class capturing_binary_logger : public csw::logging::binary_logger_iface
{
public:
    /// Payloads that were waiting for a binary logger are dropped.
    capturing_binary_logger();
    ~capturing_binary_logger() override;

    void log_packet(std::uint16_t packet_id, std::string payload) override;

    std::vector<logged_packet> packets() const;

    /// The payloads of one kind of event, in order.
    std::vector<std::string> payloads(std::uint16_t packet_id, std::uint8_t sub_packet_id) const;

    /// The sub packet id of each packet of one family, in order.
    std::vector<int> sub_packet_ids(std::uint16_t packet_id) const;

    void clear();

private:
    mutable std::mutex _mutex;
    std::vector<logged_packet> _packets;
};

/// The event's text form.
std::string text_of(const csw::logging::base_event& event);

/// Bytes as "01 ff 00", for comparing with those written out by hand.
std::string hex_of(std::string_view bytes);

} // namespace ozu::test
