#pragma once

#include "services/file_delivery/interface/fd_gateway_interface.h"

namespace ozu {

/// The download component's broadcast side, as the middleware's own users see it: the file-delivery gateway's own
/// interface. Registration, the start and the stop of a service (the form without result values), the service list,
/// the opt-in and the service-class filter pass on to the gateway on the caller's thread; every other operation does
/// nothing. The gateway's notices reach each caller's callback as the gateway sends them.
class ozu_ucbc_broadcast_fileDownload_interface : public fd_gateway_interface
{};

} // namespace ozu
