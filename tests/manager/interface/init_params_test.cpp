/*
 * Pins the complete text form of the start-up parameters, including its uneven spacing. Four
 * fields are set and the others appear with their defaults, such as the empty cell PLMN.
 */
#include "manager/interface/init_params.h"

#include <gtest/gtest.h>

TEST(init_params, text_form)
{
    ozu::init_params params;
    params.externalStoragePath = "/e";
    params.internalDataPath = "/i";
    params.simPLMN = "00101";
    params.roamingState = true;
    EXPECT_EQ(params.toString(),
              " config_file:config.xml log_lvl:fdc_ff=2;fdc_fec=2;fdc_se=2;fdc_bsm=2;fdc_sm=2;fdc_mc=2;fdc_events=2;"
              "ozu_fdm=2 cleanup_period:30s ttl:180s max_memory:4194304B max_data_rate:1000000bps "
              "max_write_block:16384B max_read_block:16384 B externalStoragePath:/e internalDataPath:/i "
              "SIM PLMN :00101 CELL PLMN : Roaming State :1 WiFi Conn State :0");
}
