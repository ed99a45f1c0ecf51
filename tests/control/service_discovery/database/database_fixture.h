#pragma once

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/interface/sd_folder.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/parsed_announcement.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>

namespace ozu::test {

using broadcaster::dash_service;
using broadcaster::file_service;
using broadcaster::fragment;
using broadcaster::fragments_of;
using broadcaster::service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Pair;
using ::testing::Pointee;
using ::testing::UnorderedElementsAre;

inline constexpr char persist_file[] = "service_discovery_persist.xml";

/// A streaming service with unicast continuity and a consumption report.
inline service mood_service(const std::string& name, std::uint16_t number)
{
    service made = dash_service(name, number);
    made.broadcast_patterns = {made.base_uri + "low/"};
    made.unicast_patterns = {made.base_uri + "high/"};
    made.procedures.emplace().consumption.servers = {"http://example.com/consumption"};
    return made;
}

inline service repaired_service(const std::string& name, std::uint16_t number)
{
    service made = file_service(name, number);
    made.procedures.emplace().file_repair.servers = {"http://example.com/repair"};
    return made;
}

inline fragment& named(std::vector<fragment>& fragments, const std::string& uri)
{
    return *std::find_if(fragments.begin(), fragments.end(), [&](const fragment& each) { return each.uri == uri; });
}

/// The envelope still lists the fragment.
inline sd_fragment_list without(sd_fragment_list fragments, const std::string& uri)
{
    fragments.remove_if([&](const sd_parsed_ptr& each) { return each->getUri() == uri; });
    return fragments;
}

/// The fragments of `first`, and a USD at `uri` that describes `second` with the same fragments.
inline std::vector<fragment> with_second_usd(const service& first, const service& second, const std::string& uri)
{
    std::vector<fragment> fragments = fragments_of({first});
    fragments.push_back(broadcaster::usd_fragment(second));
    fragments.back().uri = uri;
    return fragments;
}

/// The first USD, for a test to name what the broadcaster cannot.
inline sd_usdBundle& usd_of(const sd_fragment_list& fragments)
{
    return dynamic_cast<sd_usdBundle&>(**std::next(fragments.begin()));
}

/// A database on real storage, fed through the real parsers. The time is 1600.
class database_fixture : public ::testing::Test
{
protected:
    database_fixture()
    {
        storage().set_versions("2", "2");
        restart();
    }

    static csw::base::reliable_data_storage& storage() { return csw::base::reliable_data_storage::get_instance(); }
    static std::string stored(const std::string& file_name) { return getServiceDiscoveryFolderPath() + file_name; }

    /// As a new process would. The former database lives on for as long as a test holds it.
    std::int32_t restart()
    {
        sd_database_content::setMPDCounter(0);
        sd_database_content::setISCounter(0);
        database = std::make_shared<sd_serviceDescriptionDatabase>(scheduler);
        return database->loadFromServiceDescriptionDatabasePersistFile();
    }

    /// As a new process would on a device that has stored nothing yet, so that a test may set up a smaller database
    /// after a larger one.
    std::int32_t restart_empty()
    {
        storage().remove(persisted::service_discovery_folder, true);
        if (storage().exists(persisted::service_database_file)) {
            EXPECT_TRUE(storage().remove(persisted::service_database_file));
        }
        std::remove((change_log::folder() + persisted::service_database_file + ".log").c_str());
        return restart();
    }

    bool apply(const sd_fragment_list& fragments)
    {
        flags = {};
        return database->update_service_description(fragments, flags);
    }
    bool apply(const std::vector<fragment>& fragments) { return apply(parsed_announcement(fragments)); }
    bool announce(const std::vector<service>& services) { return apply(fragments_of(services)); }

    bool bootstrap(const sd_fragment_list& fragments)
    {
        flags = {};
        return database->Add_bootstrap_service_description(fragments, flags);
    }

    bool send_inband(std::int32_t handle, fragment update, std::uint64_t version = 2)
    {
        flags = {};
        update.version = version;
        const auto envelope = std::static_pointer_cast<sd_parsedEnvelope>(parsed(broadcaster::envelope_of({update})));
        return database->update_Inband(handle, parsed(update), envelope->getEnvelopeItemList(), flags);
    }

    sd_serviceDescription record(std::int32_t handle) const
    {
        return database->getServiceMapRef().find(handle).value();
    }

    sd_service_map records() const
    {
        sd_service_map services;
        database->getServiceMapRef().copyServiceMap(services);
        return services;
    }

    /// The names of the raised flags.
    std::string raised() const
    {
        return std::string(flags._usdChanged ? "USD " : "") + (flags._sdpChanged ? "SDP " : "") +
               (flags._scheduleChanged ? "schedule " : "") + (flags._mpdChanged ? "MPD " : "") +
               (flags._inbandMpdChanged ? "inband-MPD " : "") + (flags._adpChanged ? "ADP " : "") +
               (flags._initSegmentChanged ? "segment " : "");
    }

    /// Takes the unused files off their list, and gives their file names.
    std::vector<std::string> take_unused()
    {
        std::vector<std::string> files;
        database->getUnusedFileList(files);
        database->setUnusedFileList({});
        for (std::string& file : files)
            file.erase(0, getServiceDiscoveryFolderPath().size());
        return files;
    }

    /// The text of the service's MPD, as the DASH gateway gets it.
    std::string served_mpd(std::int32_t handle, sd_mpd_version version) const
    {
        std::string uri, path;
        return database->get_mpd(handle, uri, path, version) ? read_file(path) : "none";
    }

    void set_time(std::int64_t seconds) { clock.set_system_time({seconds, 0}); }

    temp_storage files;
    manual_clock clock{1600};
    fake_params_manager params;
    capturing_binary_logger packets;
    capturing_log log{{log_tag::ozu_sd, log_tag::log_events}};
    const std::shared_ptr<fake_file_session_scheduler> scheduler = std::make_shared<fake_file_session_scheduler>();
    std::shared_ptr<sd_serviceDescriptionDatabase> database;
    NotificationFlags flags;
};

} // namespace ozu::test
