/*
 * Gives the steps of a repair their own event types, from the request through the HTTP exchange to
 * the summary. Each class adds only a constructor to text_event: it hands its arguments to the
 * base as text, and the class keeps no fields of its own.
 */
#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <string>

// The course of a repair, for the text log alone.

namespace ozu {

class request_file_repair_event : public csw::logging::text_event
{
public:
    request_file_repair_event(std::int32_t repairId, bool entireFile, const std::string& fileUri,
                              const std::string& contentMd5, std::int32_t serviceId, std::int32_t symbolSize);
};

class file_repair_http_request_event : public csw::logging::text_event
{
public:
    file_repair_http_request_event(std::int32_t repairId, const std::string& requestUri);
};

class file_repair_http_response_event : public csw::logging::text_event
{
public:
    file_repair_http_response_event(std::int32_t httpMessageId, std::int32_t statusCode);
};

class full_file_repair_event : public csw::logging::text_event
{
public:
    full_file_repair_event(std::int32_t repairId, const std::string& entityData);
};

/// The file's location and calculated MD5 are shown only for an entire file.
class file_repair_summary_event : public csw::logging::text_event
{
public:
    // The symbol size is unsigned and 64 bits wide here, but signed and 32 bits wide in
    // request_file_repair_event. The last two strings must be given even when entireFile is false.
    file_repair_summary_event(std::int32_t repairId, const std::string& fileUri, const std::string& contentMd5,
                              std::int32_t serviceId, std::uint64_t symbolSize, std::int32_t missingPercent,
                              double threshold, bool fullFileRepairEnable, bool entireFile,
                              const std::string& fileLocation, const std::string& calculatedMd5);
};

} // namespace ozu
