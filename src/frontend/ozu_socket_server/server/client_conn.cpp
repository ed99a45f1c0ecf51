#include "frontend/ozu_socket_server/server/client_conn.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"

namespace adp {

client_conn::client_conn(std::uint32_t client_id, const ipaddress& remote_address, bool in_this_process)
    : _client_id(client_id),
      _remote_address(remote_address),
      _in_this_process(in_this_process),
      _logger(csw::logging::get_logger(ozu::log_tag::ozi_cltconnmgr))
{
    OZU_SCOPE_TRACE(_logger, "client_conn");
    OZU_DEBUG(_logger, "client conn constructor has been called\n");
}

} // namespace adp
