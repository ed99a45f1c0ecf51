#pragma once

#include "foundation/common/csw/logging/events.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <string>

namespace ozu {

/// A file of a request has been announced. Text only.
class fdm_file_available_event : public csw::logging::text_event
{
public:
    fdm_file_available_event(const std::string& node, const element_info& element, std::uint32_t service_id);
};

/// A capture has failed. Text only.
class fdm_file_error_event : public csw::logging::text_event
{
public:
    fdm_file_error_event(const std::string& node, const element_info& element, std::uint32_t service_id);
};

} // namespace ozu
