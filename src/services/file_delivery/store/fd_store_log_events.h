#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <string_view>

// What becomes of the files of the file-delivery file store: packet 16. Quotas and sizes are in bytes.

namespace ozu {

class FDStoreLogEvent : public csw::logging::packet_event
{
protected:
    FDStoreLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet_id, std::uint64_t seconds);

    void add_file(std::uint64_t available_quota, std::uint64_t file_size, std::string_view uri);
};

class FDStoreSuccessfulAddingLogEvent : public FDStoreLogEvent
{
public:
    FDStoreSuccessfulAddingLogEvent(std::uint64_t seconds, std::uint64_t available_quota, std::uint64_t file_size,
                                    std::string_view uri, std::string_view location);
};

class FDStoreFailedAddingLogEvent : public FDStoreLogEvent
{
public:
    FDStoreFailedAddingLogEvent(std::uint64_t seconds, std::uint64_t available_quota, std::uint64_t file_size,
                                std::string_view uri);
};

class FDStoreDeleteLogEvent : public FDStoreLogEvent
{
public:
    static constexpr std::uint32_t BY_CLEANUP = 0;
    static constexpr std::uint32_t BY_STORE = 1;

    FDStoreDeleteLogEvent(std::uint64_t seconds, std::uint32_t type, std::uint64_t available_quota,
                          std::uint64_t file_size, std::string_view uri);
};

/// Builds the event with the coordinated time and logs it. Quota and size are cut to whole bytes.
void log_fd_store_added(double available_quota, double file_size, std::string_view uri, std::string_view location);
void log_fd_store_refused(double available_quota, double file_size, std::string_view uri);
void log_fd_store_deleted(std::uint32_t type, double available_quota, double file_size, std::string_view uri);

} // namespace ozu
