#pragma once

// The classes of the app socket, named where a header needs no more.

namespace csw::logging {
class logger_iface;
}

namespace Json {
class Value;
}

namespace adp {
class client_conn_mgr;
class json_parse_mgr;
class pryl_socket_client_callback_interface;
class pryl_socket_server_callback_interface;
class transport_mgr;
} // namespace adp
