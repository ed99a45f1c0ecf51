// The service database, holding the file services of a large announcement through the real parsers: an in-band
// schedule of one service, one service removed, each look-up of one service that an app's query makes, the lists of
// every service, and the announcement again with one service changed, against every service held. The database has no
// bound of services of its own; one announcement's documents, each within the bounds of one document, hold some 10,240
// of these file services, and more fail to parse. Each service is in one of 16 service areas, as a network announces
// them, so that a query of an area finds a sixteenth of the services at every size. Beside it, the init segments
// held beside one stream, to 16,384, against an announcement that changes one of them or none and a bootstrap; and the
// unused-file list, to 32,768, against an announcement that changes nothing.
#include "bench/held/held.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/parsed_announcement.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

namespace bc = broadcaster;

/// The service areas that the held services are spread over, and the radio frequency of the first.
constexpr std::size_t service_areas = 16;
constexpr std::uint32_t first_frequency = 2600;

struct service_database_held
{
    explicit service_database_held(std::size_t count)
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        sd_database_content::setMPDCounter(0);
        sd_database_content::setISCounter(0);
        database = std::make_shared<sd_serviceDescriptionDatabase>(scheduler);
        database->loadFromServiceDescriptionDatabasePersistFile();
        for (std::size_t n = 1; n <= count; ++n) {
            bc::service service = bc::file_service("s" + std::to_string(n), static_cast<std::uint16_t>(n));
            // As a network announces them: each service in one of its service areas, on that area's frequency.
            const auto area = static_cast<std::uint16_t>(1 + n % service_areas);
            service.service_areas = {area};
            service.frequencies = {first_frequency + area};
            services.push_back(std::move(service));
        }
        if (count == 0)
            return;
        NotificationFlags flags;
        database->update_service_description(test::parsed_announcement(bc::fragments_of(services)), flags);
        database->get_service_ids(ids);
    }

    /// The handle of the `n`th service, counted from the last.
    std::int32_t from_the_end(std::size_t n) const
    {
        auto id = ids.rbegin();
        std::advance(id, static_cast<std::ptrdiff_t>(n % ids.size()));
        return id->first;
    }

    test::temp_storage files;
    test::manual_clock clock{1600};
    test::fake_params_manager params;
    const std::shared_ptr<test::fake_file_session_scheduler> scheduler =
        std::make_shared<test::fake_file_session_scheduler>();
    std::shared_ptr<sd_serviceDescriptionDatabase> database;
    std::vector<bc::service> services;
    std::map<std::int32_t, std::string> ids;
};

subject service_database_subject()
{
    subject s;
    s.bound = 10'240;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<service_database_held>(entries);
        return std::vector<event>{
            {"inband_schedule_of_one_service", false,
             [held](std::size_t i) {
                 const std::int32_t handle = held->from_the_end(i);
                 const bc::service& service = held->services.at(static_cast<std::size_t>(handle - 1));
                 bc::fragment update = bc::schedule_fragment(service.schedule_uri(),
                                                             {{{2000 + static_cast<std::uint64_t>(i), 3000}}, {}, {}});
                 update.version = 2 + i;
                 const auto envelope =
                     std::static_pointer_cast<sd_parsedEnvelope>(test::parsed(bc::envelope_of({update})));
                 NotificationFlags flags;
                 held->database->update_Inband(handle, test::parsed(update), envelope->getEnvelopeItemList(), flags);
             }},
            {"look_up_one", false,
             [held](std::size_t i) {
                 sd_serviceDescription service;
                 benchmark::DoNotOptimize(held->database->getServiceDescription(held->from_the_end(i), service));
             }},
            {"handle_of_service_id", false,
             [held](std::size_t i) {
                 benchmark::DoNotOptimize(held->database->getServiceHandle(held->ids.at(held->from_the_end(i))));
             }},
            {"download_description_of_one", false,
             [held](std::size_t i) {
                 download_service_description_type description;
                 benchmark::DoNotOptimize(
                     held->database->get_download_service_description(held->from_the_end(i), description));
             }},
            {"areas_and_frequencies_of_one", false,
             [held](std::size_t i) {
                 std::set<std::uint32_t> areas;
                 std::set<std::uint32_t> frequencies;
                 held->database->getServiceAreaIdSet(held->from_the_end(i), areas);
                 held->database->getRadioFrequencySet(held->from_the_end(i), frequencies);
                 std::string id;
                 held->database->getServiceIdString(held->from_the_end(i), id);
             }},
            {"list_of_file_services", true,
             [held](std::size_t) {
                 sd_service_list services;
                 held->database->get_fd_services(services);
                 benchmark::DoNotOptimize(services.size());
             }},
            {"ids_of_every_service", true,
             [held](std::size_t) {
                 std::vector<std::uint32_t> handles;
                 std::vector<shared_service_id> ids;
                 held->database->get_fd_services(handles, ids);
                 benchmark::DoNotOptimize(handles.size());
             }},
            {"tmgis_of_an_area", true,
             [held](std::size_t) {
                 std::set<std::uint64_t> tmgis;
                 // A sixteenth of the services are in each area.
                 held->database->getTMGISet({1}, tmgis);
                 benchmark::DoNotOptimize(tmgis.size());
             }},
            {"announcement_with_one_service_changed", true,
             [held](std::size_t i) {
                 bc::service& changed = held->services.at(held->services.size() - 1 - i % held->services.size());
                 changed.name += "x";
                 ++changed.version;
                 NotificationFlags flags;
                 held->database->update_service_description(test::parsed_announcement(bc::fragments_of(held->services)),
                                                            flags);
             }},
            // Last, as it takes services away.
            {"remove_one", false,
             [held](std::size_t i) { held->database->removeServiceFromDatabase(held->from_the_end(i)); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(service_database, service_database_subject);

/// A start reading back the stored database of every service held: the table and its log of changes. It names every
/// service.
subject service_database_start_subject(bool updated)
{
    subject s;
    s.bound = 1'024;
    s.fill = [updated](std::size_t entries) {
        auto held = std::make_shared<service_database_held>(entries);
        // Each service has had one in-band schedule since the announcement: the log holds a record of each.
        if (updated) {
            for (std::size_t n = 0; n < entries; ++n) {
                const std::int32_t handle = held->from_the_end(n);
                const bc::service& service = held->services.at(static_cast<std::size_t>(handle - 1));
                bc::fragment update = bc::schedule_fragment(service.schedule_uri(), {{{2000, 3000}}, {}, {}});
                update.version = 2;
                const auto envelope =
                    std::static_pointer_cast<sd_parsedEnvelope>(test::parsed(bc::envelope_of({update})));
                NotificationFlags flags;
                held->database->update_Inband(handle, test::parsed(update), envelope->getEnvelopeItemList(), flags);
            }
        }
        return std::vector<event>{
            {"start_reading_the_database", true,
             [held](std::size_t) {
                 const auto started = std::make_shared<sd_serviceDescriptionDatabase>(held->scheduler);
                 started->loadFromServiceDescriptionDatabasePersistFile();
                 std::map<std::int32_t, std::string> ids;
                 started->get_service_ids(ids);
                 benchmark::DoNotOptimize(ids.size());
             }},
        };
    };
    return s;
}

subject service_database_start_of_announcement_subject()
{
    return service_database_start_subject(false);
}

subject service_database_start_after_inband_subject()
{
    return service_database_start_subject(true);
}

OZU_HELD_SUBJECT(service_database_start, service_database_start_of_announcement_subject);
OZU_HELD_SUBJECT(service_database_start_after_inband, service_database_start_after_inband_subject);

bc::fragment held_segment(std::size_t n, std::uint64_t version)
{
    bc::fragment segment =
        bc::init_segment_fragment("http://example.com/held/" + std::to_string(n) + "/init.mp4", "segment");
    segment.version = version;
    return segment;
}

/// The database holding init segments beside one stream: an announcement names the stream and at most one segment.
struct init_segments_held
{
    explicit init_segments_held(std::size_t count)
    {
        std::vector<bc::fragment> fragments = bc::fragments_of({stream});
        for (std::size_t n = 0; n < count; ++n)
            fragments.push_back(held_segment(n, 1));
        announce(fragments);
    }

    void announce(const std::vector<bc::fragment>& fragments) const
    {
        NotificationFlags flags;
        database.database->update_service_description(test::parsed_announcement(fragments), flags);
    }

    service_database_held database{0};
    const bc::service stream = bc::dash_service("tv", 1);
    /// The announcement service of a bootstrap.
    const bc::service carrier = [] {
        bc::service service = bc::file_service("carrier", 5);
        service.schedule.reset();
        return service;
    }();
};

subject init_segments_subject()
{
    subject s;
    // Each stream has its segments, and a segment stays held once announced.
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<init_segments_held>(entries);
        return std::vector<event>{
            {"announcement_changing_one_segment", false,
             [held, entries](std::size_t i) {
                 std::vector<bc::fragment> fragments = bc::fragments_of({held->stream});
                 fragments.push_back(held_segment(i * 7919 % entries, 2 + i));
                 held->announce(fragments);
             }},
            {"announcement_changing_no_segment", false,
             [held](std::size_t) { held->announce(bc::fragments_of({held->stream})); }},
            {"bootstrap", false,
             [held](std::size_t) {
                 NotificationFlags flags;
                 held->database.database->Add_bootstrap_service_description(
                     test::parsed_announcement(bc::fragments_of({held->carrier})), flags);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(service_database_init_segments, init_segments_subject);

subject unused_files_subject()
{
    subject s;
    // The list shrinks by a few files at each clean-up and empties at a start; announcements that bring new MPDs or
    // segments faster than that make it grow for as long as the device runs.
    s.bound = 32'768;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<init_segments_held>(0);
        std::vector<std::string> unused;
        for (std::size_t n = 0; n < entries; ++n)
            unused.push_back("/unused/folder/of/files/mpd_" + std::to_string(n) + ".mpd");
        held->database.database->setUnusedFileList(unused);
        held->announce(bc::fragments_of({held->stream}));
        return std::vector<event>{
            {"announcement_changing_nothing", false,
             [held](std::size_t) { held->announce(bc::fragments_of({held->stream})); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(service_database_unused_files, unused_files_subject);

} // namespace
} // namespace ozu::bench::held
