#include "services/file_delivery/manager/fdm_log_events.h"

namespace ozu {

fdm_file_available_event::fdm_file_available_event(const std::string& node, const element_info& element,
                                                   std::uint32_t service_id)
    : text_event({"[FDM_FILE_AVAILABLE]", " el_id: ", element._handle, " node: ", node, " service_id : ", service_id})
{}

fdm_file_error_event::fdm_file_error_event(const std::string& node, const element_info& element,
                                           std::uint32_t service_id)
    : text_event({"[FDM_CAPTURE_ERROR]", " el_id: ", element._handle, " node: ", node, " service_id : ", service_id})
{}

} // namespace ozu
