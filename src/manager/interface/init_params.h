#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// What a run of the middleware starts with. The record lives only while the manager's `initialize` runs, so a
/// component copies what it needs.
struct init_params
{
    // The FLUTE delivery client's settings.
    std::uint64_t startValue = 2;
    std::string config_file = "config.xml";
    std::string transport = "udp";
    std::string log_lvl = "fdc_ff=2;fdc_fec=2;fdc_se=2;fdc_bsm=2;fdc_sm=2;fdc_mc=2;fdc_events=2;ozu_fdm=2";
    std::uint64_t cleanup_period = 30;     ///< seconds
    std::uint64_t ttl = 180;               ///< seconds
    std::uint64_t max_memory = 4194304;    ///< bytes
    std::uint64_t max_data_rate = 1000000; ///< bits per second
    std::uint64_t max_write_block = 16384; ///< bytes
    std::uint64_t max_read_block = 16384;  ///< bytes

    // From the application.
    std::string externalStoragePath;
    std::string internalDataPath;
    std::string cellPLMN;
    std::string simPLMN;
    bool roamingState = false; ///< as the platform sees it
    bool wifiConnState = false;
    bool lteConnState = false;
    std::uint32_t wakeupMode = 0;
    bool whitelistStatus = false;

    std::string toString() const;
};

} // namespace ozu
