#include "tests/control/ozu_params/manager/params_on_files.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/ozu_params/plmn_costs.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;
using places = std::set<std::string>;

const places everything{"storage", "scratch", "external scratch", "announcements", "dash"};
const places nothing;
const std::string locked = element("allowCarrierChange", "false");

std::string scratch_at(const std::string& path)
{
    return element("System", element("ScratchSpacePath", path));
}

class carrier_change : public params_on_files
{
protected:
    /// Leaves a file in each place that holds a carrier's data.
    void use_middleware(const std::string& scratch = "sd/scratch1")
    {
        _data = {{"storage", internal("reliable_data_storage/ovhd/met.dat")},
                 {"scratch", internal(scratch + "/a/part")},
                 {"external scratch", storage.external_root() + "/drv/" + scratch + "/part"},
                 {"announcements", internal("service_discovery/sa_ota.txt")},
                 {"dash", internal("DashRoot/1/segment")}};
        for (const auto& [place, path] : _data)
            write_file(path, "data");
    }

    places survivors() const
    {
        places found;
        for (const auto& [place, path] : _data) {
            if (path_exists(path))
                found.insert(place);
        }
        return found;
    }

    /// The stored list is removed between two starts that find what an earlier start stored beside it.
    void expect_the_lost_list_taken_for_damaged()
    {
        const std::string stored = internal("reliable_data_storage/ozu_plmn.xml");
        use_middleware();
        ASSERT_EQ(std::remove(stored.c_str()), 0);

        ASSERT_TRUE(start());
        EXPECT_EQ(survivors(), everything);
        EXPECT_EQ(sim_swap(), 0);
        EXPECT_EQ(log.count("[ERROR] The stored PLMN lists are missing though an earlier start stored them, and are "
                            "taken for damaged: " +
                            stored),
                  1u);
        EXPECT_TRUE(path_exists(stored)) << "written anew";
    }

    std::string last_sim_report() const { return packets.payloads(13, 4).at(packets.payloads(13, 4).size() - 1); }
    int reading_status() const { return last_sim_report().at(10); }
    int sim_swap() const { return last_sim_report().at(13); }

private:
    std::map<std::string, std::string> _data;
};

TEST_F(carrier_change, the_first_start_counts_as_a_swap_and_later_ones_do_not)
{
    use_middleware();
    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), nothing);
    EXPECT_EQ(sim_swap(), 2);

    use_middleware();
    ASSERT_TRUE(start("001001"));
    EXPECT_EQ(survivors(), everything);
    EXPECT_EQ(sim_swap(), 0);
}

TEST_F(carrier_change, damaged_stored_networks_keep_the_data_and_are_written_anew)
{
    ASSERT_TRUE(start());
    const std::string stored = internal("reliable_data_storage/ozu_plmn.xml");
    for (const bool cut : {true, false}) {
        use_middleware();
        std::string bytes = read_file(stored);
        if (cut)
            bytes.resize(bytes.size() / 2);
        else
            bytes[bytes.size() - 10] ^= 0x04;
        write_file(stored, bytes);

        ASSERT_TRUE(start());
        EXPECT_EQ(survivors(), everything);
        EXPECT_EQ(sim_swap(), 0);
        EXPECT_TRUE(log.contains("The stored PLMN lists are damaged and are not used: " + stored));
        EXPECT_EQ(operating_plmns(), (plmn_list{{1, 1}}));
    }
    use_middleware();
    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), everything);
    EXPECT_FALSE(log.contains("damaged"));

    // Once written anew they tell another carrier's SIM again, in the same process too.
    write_file(stored, "damaged");
    ASSERT_TRUE(start());
    use_middleware();
    ASSERT_TRUE(params->startManager("310410", ""));
    EXPECT_EQ(survivors(), nothing);
    EXPECT_EQ(sim_swap(), 2);
}

TEST_F(carrier_change, lost_stored_networks_keep_the_data_where_an_earlier_start_stored_its_provisioning_copy)
{
    write_provisioning(scratch_at("sd/scratch1"));
    ASSERT_TRUE(start());
    expect_the_lost_list_taken_for_damaged();
    const std::string stored = internal("reliable_data_storage/ozu_plmn.xml");

    // Without the copy nothing tells the loss from a first start, which clears what another carrier left.
    ASSERT_EQ(std::remove(stored.c_str()), 0);
    ASSERT_EQ(std::remove(internal("reliable_data_storage/Provisioning_params.xml").c_str()), 0);
    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), nothing);
    EXPECT_EQ(sim_swap(), 2);
    EXPECT_FALSE(log.contains("missing"));
}

TEST_F(carrier_change, lost_stored_networks_keep_the_data_where_an_earlier_start_stored_the_device_identity)
{
    // With no provisioning file there is no copy: the identity that a start stores once STARTED tells of it.
    for (const bool as_file : {true, false}) {
        SCOPED_TRACE(as_file ? "the identity's file" : "its checked copy");
        ASSERT_TRUE(start());
        if (as_file)
            write_file(internal(".guid"), "device-1");
        else
            ASSERT_TRUE(reliable_data_storage::get_instance().store(".guid", "device-1"));
        expect_the_lost_list_taken_for_damaged();
        std::remove(internal(".guid").c_str());
        std::remove(internal("reliable_data_storage/.guid").c_str());
    }
}

TEST_F(carrier_change, a_stored_list_of_another_major_version_keeps_the_data)
{
    ASSERT_TRUE(start());
    reliable_data_storage& storage = reliable_data_storage::get_instance();
    std::string text;
    std::string minor;
    std::string major;
    ASSERT_EQ(storage.retrieve("ozu_plmn.xml", text, minor, major, 1 << 20), csw::base::retrieve_result::ok);
    storage.set_versions("2", "1");
    ASSERT_TRUE(storage.store("ozu_plmn.xml", text));
    storage.set_versions("2", "2");
    use_middleware();

    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), everything);
    EXPECT_EQ(sim_swap(), 0);
    EXPECT_TRUE(log.contains("The stored PLMN lists are of major version 1, and are deleted and not used"));
    ASSERT_EQ(storage.retrieve("ozu_plmn.xml", text, minor, major, 1 << 20), csw::base::retrieve_result::ok);
    EXPECT_EQ(major, "2") << "written anew";
}

TEST_F(carrier_change, another_carriers_sim_clears_the_logs_of_changes_with_their_tables)
{
    const std::string logs = internal("reliable_data_storage.changes");
    ASSERT_TRUE(start());
    EXPECT_FALSE(log.contains(logs)) << "a first start has no logs to clear";
    use_middleware();
    write_file(logs + "/ovhd/met.dat.log", "changes");
    write_file(logs + "/sd.log", "changes");

    ASSERT_TRUE(start("310410"));
    EXPECT_EQ(survivors(), nothing);
    EXPECT_FALSE(path_exists(logs + "/ovhd/met.dat.log"));
    EXPECT_FALSE(path_exists(logs + "/sd.log"));
}

TEST_F(carrier_change, a_configuration_update_without_networks_does_not_make_the_sim_foreign)
{
    ASSERT_TRUE(start());
    use_middleware();
    update_config("");
    EXPECT_EQ(configured_plmns(), (plmn_list{{1, 1}}));
    params->setCurrentCellPLMN("00102");

    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), everything);
}

TEST_F(carrier_change, a_provisioned_list_without_the_sim_does_not_make_it_foreign)
{
    write_provisioning(carrier_section({{310, 410}}));
    ASSERT_TRUE(start());
    use_middleware();
    update_config("");
    params->setCurrentCellPLMN("00102");
    EXPECT_EQ(configured_plmns(), (plmn_list{{310, 410}}));
    EXPECT_EQ(operating_plmns(), (plmn_list{{310, 410}, {1, 1}}));

    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), everything);
}

TEST_F(carrier_change, another_carriers_sim_clears_the_data_but_not_the_side_loaded_files)
{
    write_provisioning(scratch_at("mine"));
    write_debug("");
    ASSERT_TRUE(start());
    update_config(element("Unicast", element("HTTPRetryAttempts", "4")));
    use_middleware("mine");

    ASSERT_TRUE(start("310410"));
    EXPECT_EQ(survivors(), nothing);
    EXPECT_EQ(sim_swap(), 2);
    EXPECT_EQ(last_sim_report().size(), 56u + 16) << "it lists the previous run's network";
    EXPECT_EQ(operating_plmns(), (plmn_list{{310, 410}}));
    EXPECT_EQ(params->getHTTPRetryAttempts(), 1);
    EXPECT_TRUE(params->isProvisioningFileParseSuccess());
    EXPECT_EQ(params->getDebugFileParseResult(), PARAMETER_FILE_PARSE_SUCCESS);
}

TEST_F(carrier_change, a_locked_device_refuses_another_carriers_sim)
{
    write_provisioning(carrier_section({{1, 1}}, locked));
    use_middleware();
    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), everything) << "the provisioned list vouches for the SIM";

    EXPECT_FALSE(start("310410"));
    EXPECT_TRUE(params->getCarrierChangeNotAllowedError());
    EXPECT_EQ(params->getSIMPLMN(), PLMNData{});
    EXPECT_EQ(sim_swap(), 2);
    EXPECT_EQ(survivors(), everything);

    EXPECT_TRUE(params->startManager("00101", ""));
    EXPECT_FALSE(params->getCarrierChangeNotAllowedError());
}

TEST_F(carrier_change, a_locked_device_knows_the_networks_of_the_configuration_file_too)
{
    write_provisioning(carrier_section({{1, 1}, {1, 3}}, locked));
    write_config(carrier_section({{1, 1}, {1, 2}}));
    ASSERT_TRUE(start());
    EXPECT_TRUE(params->updateSIMPLMNIfConfigured("00103")) << "provisioned, though not operating";
    EXPECT_TRUE(start("00102"));
}

TEST_F(carrier_change, a_bad_sim_or_provisioning_file_stops_the_start_before_anything_is_touched)
{
    use_middleware();
    EXPECT_FALSE(start("0010"));
    EXPECT_EQ(reading_status(), 1);

    write_provisioning("<System>");
    EXPECT_FALSE(start());
    EXPECT_EQ(params->getProvisioningFileParseResult(), PARAMETER_FILE_PARSE_FAIL);
    EXPECT_TRUE(log.contains("[ERROR] File is not parsed correctly:provisioning_params.xml"));

    EXPECT_EQ(survivors(), everything);
    EXPECT_EQ(files_below(internal("reliable_data_storage")), std::vector<std::string>{"ovhd/met.dat"});
}

TEST_F(carrier_change, a_provisioning_file_for_other_networks_clears_storage_and_scratch_space)
{
    const struct
    {
        plmn_list before, after;
        bool is_change;
    } cases[] = {
        {{{1, 1}, {1, 2}}, {{1, 3}, {1, 2}}, false},
        {{{1, 1}}, {{1, 2}, {2, 1}}, true},
        {{{1, 1}}, {}, true},
        {{}, {{1, 2}}, false},
    };
    for (const auto& [before, after, is_change] : cases) {
        write_provisioning(carrier_section(before));
        ASSERT_TRUE(start());
        use_middleware();

        write_provisioning(carrier_section(after));
        ASSERT_TRUE(start());
        EXPECT_EQ(params->isNetworkChangeScenarioOccured(), is_change);
        EXPECT_EQ(survivors(), (is_change ? places{"announcements", "dash"} : everything));
        EXPECT_TRUE(path_exists(internal("reliable_data_storage/Provisioning_params.xml")));

        ASSERT_TRUE(start());
        EXPECT_FALSE(params->isNetworkChangeScenarioOccured());
    }
}

TEST_F(carrier_change, a_scratch_space_that_moves_is_emptied_where_it_was)
{
    write_provisioning(scratch_at("old"));
    ASSERT_TRUE(start());
    use_middleware("old");
    write_file(internal("new/kept"), "data");

    write_provisioning(scratch_at("new"));
    ASSERT_TRUE(start());
    EXPECT_EQ(survivors(), (places{"storage", "announcements", "dash"}));
    EXPECT_TRUE(path_exists(internal("new/kept")));
}

TEST_F(carrier_change, a_scratch_path_that_is_not_below_the_root_deletes_nothing)
{
    for (const char* path : {"", ".", "/", "./", "..", "sd/..", "sd/../..", "../outside"}) {
        SCOPED_TRACE(path);
        write_provisioning(scratch_at(path));
        ASSERT_TRUE(start());
        ASSERT_EQ(params->getScratchSpacePath(), path);
        use_middleware();
        write_file(internal("../outside/file"), "data");

        EXPECT_FALSE(params->deleteScratchSpace());
        EXPECT_EQ(survivors(), everything);
        EXPECT_TRUE(path_exists(internal("../outside/file")));
    }
}

TEST_F(carrier_change, one_folder_of_the_storage_can_be_deleted)
{
    ASSERT_TRUE(start());
    use_middleware();
    EXPECT_TRUE(params->deleteDirectoryInRFS("ovhd"));
    EXPECT_EQ(files_below(internal("reliable_data_storage")), std::vector<std::string>{"ozu_plmn.xml"});
}

TEST_F(carrier_change, at_run_time_only_an_operating_network_is_accepted)
{
    write_provisioning(carrier_section({{1, 1}, {1, 3}}));
    write_config(carrier_section({{1, 1}, {1, 2}}));
    ASSERT_TRUE(start());
    use_middleware();

    EXPECT_FALSE(params->updateSIMPLMNIfConfigured("00103"));
    EXPECT_EQ(sim_swap(), 1);
    params->setDeviceSIMInformation({2, {}, "", ""});
    EXPECT_FALSE(params->updateSIMPLMNIfConfigured("3104"));
    EXPECT_EQ(hex_of(last_sim_report().substr(10)), "01 02 00 00 00");
    EXPECT_EQ(params->getSIMPLMN(), (PLMNData{1, 1}));

    EXPECT_TRUE(params->updateSIMPLMNIfConfigured("00102"));
    EXPECT_EQ(sim_swap(), 0);
    EXPECT_EQ(params->getSIMPLMN(), (PLMNData{1, 2}));
    EXPECT_EQ(survivors(), everything);
}

TEST_F(carrier_change, comparing_the_stored_networks_with_longer_lists_costs_in_proportion)
{
    // Both lists come from files: were each of one looked for in the other, the comparison would cost their product.
    params.emplace();
    struct lists
    {
        plmn_list provisioned;
        plmn_list stored;
    };
    const auto lists_of = [&](std::size_t count) {
        lists made;
        for (std::size_t n = 0; n < count; ++n) {
            made.provisioned.push_back({200 + n / 1000, n % 1000});
            made.stored.push_back({700 + n / 1000, n % 1000});
        }
        lists sharing_one = made;
        sharing_one.stored.push_back(made.provisioned.back());
        EXPECT_EQ(params->compare_given_plmn_lists(sharing_one.provisioned, sharing_one.stored), MATCH_PLMN);
        return made;
    };
    expect_a_cost_in_proportion_to_the_plmns(lists_of, [&](const lists& compared) {
        const double start = thread_processor_seconds();
        EXPECT_EQ(params->compare_given_plmn_lists(compared.provisioned, compared.stored), NO_MATCH_PLMN);
        return thread_processor_seconds() - start;
    });
}

} // namespace
} // namespace ozu::test
