#include "tests/transport/file_repair/repair/repair_fixture.h"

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

repair_fixture::repair_fixture() : agent(make_agent(element_handle, now() + 100))
{
    access.sd_manager = sd;
    access.http_client = http;
    sd->database = database;
    database->ids[service] = "urn:service:5";
    database->sdps[service] = sdp_of(agent->element);
    procedure()._offsetTime = 60;
    procedure()._randomTimePeriod = 30;
    procedure()._serviceUriList = {"http://repair.example/fr"};
    parameters.setFileRepairThreshold(0.75);
    make_repair();
}

void repair_fixture::make_repair()
{
    repair = std::make_shared<FileRepair>(&access, loop, &reports);
    repair->seedRandom(7);
}

postFileRepair& repair_fixture::procedure(std::int32_t handle)
{
    auto& adp = database->adps[handle];
    if (!adp) {
        adp = std::make_shared<sd_adp>();
        adp->_fileRepair = std::make_shared<postFileRepair>();
    }
    return *adp->_fileRepair;
}

csw::base::shared_ptr<sd_sdp> repair_fixture::sdp_of(const fdc::el_id& element)
{
    auto sdp = std::make_shared<sd_sdp>();
    sdp->_sourceNetworkData._ipAddress = element._session_address.get_ipaddress().to_string();
    sdp->_fluteTsi = static_cast<std::uint32_t>(element._tsi);
    sdp->_connectionData._baseMulticastIp = element._channel.get_ipaddress().to_string();
    sdp->_port = element._channel.get_port();
    return sdp;
}

csw::base::shared_ptr<fake_repair_agent> repair_fixture::make_agent(std::uint32_t handle,
                                                                    std::uint64_t fdt_expiry) const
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

void repair_fixture::start()
{
    repair->init();
    repair->start({});
    run();
}

csw::base::shared_ptr<recording_repair_callback>
repair_fixture::request(const csw::base::shared_ptr<fake_repair_agent>& of)
{
    auto callback = std::make_shared<recording_repair_callback>();
    auto message = std::make_shared<FileRepairRequestMessage>();
    message->fec_agent = of;
    repair->requestFileRepair({message, callback});
    run();
    return callback;
}

std::vector<int> repair_fixture::failure_reasons() const
{
    // Version, sub packet id and time stamp, then the status byte.
    constexpr std::size_t status_offset = 10;
    std::vector<int> reasons;
    for (const std::string& payload : packets.payloads(11, 3)) {
        const int status = static_cast<unsigned char>(payload.at(status_offset));
        if (status != 0) {
            reasons.push_back(status);
        }
    }
    return reasons;
}

} // namespace ozu::test
