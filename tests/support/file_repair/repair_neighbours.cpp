/*
 * Sets up the surroundings that file repair runs in: the fakes are wired together, and the
 * database gets one service with an id, a procedure and an SDP. That SDP is derived from an agent
 * made here, so the stored session and the session of agents made later agree without the
 * addresses being written twice. A test can then change the procedure or make agents of its own.
 */
#include "tests/support/file_repair/repair_neighbours.h"

#include "foundation/common/csw/net/ipaddress.h"

namespace ozu::test {
namespace {

ipaddressport address(const std::string& text, std::uint16_t port)
{
    ipaddress ip;
    ip.from_string(text);
    return {ip, port};
}

} // namespace

repair_neighbours::repair_neighbours()
{
    access.sd_manager = sd;
    access.http_client = http;
    sd->database = database;
    database->ids[service] = "urn:service:5";
    // The handle and the expiry do not reach the SDP, so zeros do here; the session address, the
    // TSI and the channel are what it takes over.
    database->sdps[service] = sdp_of(make_agent(0, 0)->element);
    procedure()._offsetTime = 60;
    procedure()._randomTimePeriod = 30;
    procedure()._serviceUriList = {"http://repair.example/fr"};
    parameters.setFileRepairThreshold(0.75);
}

postFileRepair& repair_neighbours::procedure(std::int32_t handle)
{
    // A reference to the map's slot, so filling it stores the procedure; a later call with the
    // same handle returns the same object with its settings.
    auto& adp = database->adps[handle];
    if (!adp) {
        adp = std::make_shared<sd_adp>();
        adp->_fileRepair = std::make_shared<postFileRepair>();
    }
    return *adp->_fileRepair;
}

csw::base::shared_ptr<sd_sdp> repair_neighbours::sdp_of(const fdc::el_id& element)
{
    auto sdp = std::make_shared<sd_sdp>();
    sdp->_sourceNetworkData._ipAddress = element._session_address.get_ipaddress().to_string();
    sdp->_fluteTsi = static_cast<std::uint32_t>(element._tsi);
    sdp->_connectionData._baseMulticastIp = element._channel.get_ipaddress().to_string();
    sdp->_port = element._channel.get_port();
    return sdp;
}

csw::base::shared_ptr<fake_repair_agent> repair_neighbours::make_agent(std::uint32_t handle, std::uint64_t fdt_expiry)
{
    auto made = std::make_shared<fake_repair_agent>();
    made->element._handle = handle;
    made->element._session_address = address("10.0.0.1", 0);
    made->element._tsi = 9;
    made->element._channel = address("239.1.1.1", 4000);
    made->element._mount_point_type = csw::base::file::MOUNT_INTERNAL;
    made->content_location = "http://broadcast.example/file" + std::to_string(handle) + ".bin";
    made->md5_base64 = "1B2M2Y8AsgTpgAmY7PhCfg==";
    made->symbol_length = 1000;
    made->transfer_length = 10000;
    made->missing_percentage = 20;
    made->missing_symbols = {{0, {2, 7, 8}}};
    made->fdt_expiry = static_cast<std::uint32_t>(fdt_expiry);
    return made;
}

} // namespace ozu::test
