// What service discovery's two other readers cost by their input's shape: an in-band metadata file, an envelope whose
// items embed their fragments, as it is parsed and applied to the service that it updates; and the stored service
// database, read at start.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/manager/sd_parser_inband.h"
#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/xml_binding/bounds.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <cstdlib>
#include <string>

namespace ozu::bench::cost {
namespace {

using broadcaster::fragment;

// The in-band metadata file -------------------------------------------------------------------------------------------

/// The service that the in-band files update, with a schedule and a procedure description of its own.
broadcaster::service updated_service()
{
    broadcaster::service made = broadcaster::file_service("updated", 1);
    // An empty description goes in first because the next two lines reach into it. `procedures_of`
    // adds to the repair server set here, so `procedures_of(0)` still names one.
    made.procedures = broadcaster::procedure_description{};
    made.procedures->file_repair.servers = {"http://repair.example.com/"};
    made.procedures->reception.servers = {"http://report.example.com/"};
    return made;
}

/// The database of the one service, taken from its announcement once in each child; the in-band files update it in
/// turn, as the service discovery loop does.
sd_serviceDescriptionDatabase& database()
{
    // The function runs on the first call alone, and later calls return the same object. Each
    // update therefore lands on what the updates before it left, not on a fresh database.
    static sd_serviceDescriptionDatabase* made = [] {
        storage_root();
        // Held through a plain pointer that is never deleted, so the database lives until the
        // process ends and no destructor of it runs at exit.
        auto* database = new sd_serviceDescriptionDatabase;
        const broadcaster::service service = updated_service();
        sd_fragment_list parsed;
        std::vector<fragment> fragments = broadcaster::fragments_of({service});
        // The envelope is built from the list while that still holds the service's fragments
        // alone, then put in front of them, so it does not name itself and is the first to be
        // parsed.
        fragments.insert(fragments.begin(), broadcaster::envelope_of(fragments));
        for (const fragment& each : fragments) {
            sd_mimeEntity entity{each.content_type, each.uri, {}, each.body};
            CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
            // `type` is filled in by the lookup and means something only when that succeeds. A
            // content type without a parser gives a null parser, and the fragment is then left out
            // of `parsed`, just as one that fails to parse is.
            const auto parser = sd_parser_factory::getParserType(each.content_type, type)
                                    ? sd_parser_factory::createParser(type)
                                    : nullptr;
            if (sd_parsed_ptr fragment = parser ? parser->parse(entity) : nullptr)
                parsed.push_back(fragment);
        }
        NotificationFlags flags;
        // A fragment dropped above raises no error of its own; this is the one check of the setup.
        // Without the service in place the reads would time updates to something that is not
        // there, so the run ends instead.
        if (!database->update_service_description(parsed, flags))
            std::abort();
        return database;
    }();
    return *made;
}

/// A schedule of `sessions` sessions, under the URI of the service's own.
fragment schedule_of(std::size_t sessions, std::uint64_t version = 2)
{
    // Built from a new copy of the service on each call, so a caller may change the fragment it
    // gets, as the hostile shapes do with its URI, body and type, without touching the next one.
    broadcaster::service service = updated_service();
    // Taken as a copy, not a reference: `assign` on the next line replaces the elements of the
    // very vector that this one comes from, and must not be given a reference into it.
    const broadcaster::scheduled_session session = service.schedule->sessions.front();
    // Every session is the same one repeated. A count of zero is raised to one, so the schedule is
    // never empty.
    service.schedule->sessions.assign(std::max<std::size_t>(1, sessions), session);
    fragment made = broadcaster::schedule_fragment(service.schedule_uri(), *service.schedule);
    made.version = version;
    return made;
}

// A procedure description under the URI of the service's own, with `servers` repair servers beyond
// the one that `updated_service` gives it: `procedures_of(2)` names three.
fragment procedures_of(std::size_t servers)
{
    broadcaster::service service = updated_service();
    for (std::size_t n = 0; n < servers; ++n)
        service.procedures->file_repair.servers.push_back("http://repair" + std::to_string(n) + ".example.com/");
    return broadcaster::adpd_fragment(service.adpd_uri(), *service.procedures);
}

// Measures by building the whole envelope, so the wrapper and whatever the envelope does to the
// text of a fragment are counted as they will be in the input.
std::size_t envelope_size(const std::vector<fragment>& fragments)
{
    return broadcaster::inband_envelope_of(fragments).body.size();
}

/// As many fragments as `next(n)` makes as fit `bytes` in one in-band envelope. The envelope's size is measured
/// from one fragment and scaled, and made again a little smaller while it is too large.
template <typename Next>
std::string fragments_within(std::size_t bytes, Next next)
{
    const std::size_t one = envelope_size({next(0)});
    // What one more fragment adds. Taking the difference of two envelopes cancels the wrapper,
    // which is there once however many fragments follow.
    const std::size_t each = envelope_size({next(0), next(1)}) - one;
    // The first fragment is paid for by `one`, the rest by `each`. With `one` at 1000, `each` at
    // 800 and 10000 bytes, the count is 1 + 9000 / 800 = 12. Where `bytes` does not exceed `one`
    // the count is 1, and the test keeps the unsigned subtraction from wrapping.
    std::size_t count = bytes > one ? 1 + (bytes - one) / std::max<std::size_t>(1, each) : 1;
    // The count is an estimate: fragments made with a larger `n` may be longer than the two
    // measured, as a URI with `other1000` is longer than one with `other0`. So the text is built
    // in full and checked against `bytes`.
    for (;;) {
        std::vector<fragment> fragments;
        for (std::size_t n = 0; n < count; ++n)
            fragments.push_back(next(n));
        std::string text = broadcaster::inband_envelope_of(fragments).body;
        // A single fragment is returned even when it is larger than `bytes`, so the input always
        // holds something to read and the loop always ends.
        if (text.size() <= bytes || count == 1)
            return text;
        // Drops a hundredth of the fragments, and at least one: 1250 becomes 1238, and 50 becomes
        // 49. The count is at least 2 here, so it cannot reach zero.
        count -= std::max<std::size_t>(1, count / 100);
    }
}

/// One schedule fragment as large as the bytes allow.
std::string one_large_schedule(std::size_t bytes)
{
    const std::size_t one = envelope_size({schedule_of(1)});
    // The bytes of one session, found as the difference between a schedule of two and a schedule
    // of one, since here it is the sessions that grow and not the fragments.
    const std::size_t each = envelope_size({schedule_of(2)}) - one;
    // `bytes - std::min(bytes, one)` is zero rather than a wrapped number when `bytes` is below
    // `one`, which leaves one session. While the text is too large, the count shrinks by one and a
    // hundredth: 250 becomes 247, and 2 becomes 1, at which the text is returned whatever its
    // size.
    for (std::size_t sessions = 1 + (bytes - std::min(bytes, one)) / each;; sessions -= 1 + sessions / 100) {
        std::string text = broadcaster::inband_envelope_of({schedule_of(sessions)}).body;
        if (text.size() <= bytes || sessions <= 1)
            return text;
    }
}

// The plain input grows one fragment, while most of the hostile ones grow the number of fragments,
// so that work done for each item shows apart from work done for each byte.
reader inband_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // The service's schedule, embedded whole.
    r.plain = one_large_schedule;
    r.hostile = {
        // One fragment named by every item: the service's schedule, small, over and over.
        {"one_schedule_repeated",
         [](std::size_t bytes) { return fragments_within(bytes, [](std::size_t) { return schedule_of(1); }); }},
        {"one_procedure_description_repeated",
         [](std::size_t bytes) { return fragments_within(bytes, [](std::size_t) { return procedures_of(0); }); }},
        // Fragments of URIs that the service does not have: each is parsed and refused.
        {"fragments_of_other_uris",
         [](std::size_t bytes) {
             return fragments_within(bytes, [](std::size_t n) {
                 fragment made = schedule_of(1);
                 // Only the URI differs from the service's own schedule. The type and body stay
                 // good, so the fragment gets through its parser before the URI can matter.
                 made.uri = "http://example.com/other" + std::to_string(n) + "/schedule.xml";
                 return made;
             });
         }},
        // Fragments that do not parse, or whose type has no parser: each costs a report.
        {"fragments_that_do_not_parse",
         [](std::size_t bytes) {
             return fragments_within(bytes, [](std::size_t) {
                 fragment made = schedule_of(1);
                 // An element that is never closed is not well-formed XML. The content type is
                 // still that of a schedule, so a parser is found and the failure comes from
                 // parsing.
                 made.body = "<schedule>";
                 return made;
             });
         }},
        {"fragments_of_no_parser",
         [](std::size_t bytes) {
             return fragments_within(bytes, [](std::size_t) {
                 fragment made = schedule_of(1);
                 made.content_type = "text/plain";
                 made.body = "x";
                 return made;
             });
         }},
        // A fragment of blanks around a short schedule, which the reader trims.
        {"long_blank_fragment",
         [](std::size_t bytes) {
             const std::string text = broadcaster::inband_envelope_of({schedule_of(1)}).body;
             // 18 is the length of `<metadataFragment>`, so `at` is the first character after the
             // tag. The search is for that exact text: the envelope has to write the tag without
             // attributes.
             const std::size_t at = text.find("<metadataFragment>") + 18;
             // The blanks fill whatever the envelope leaves free, so the result is exactly `bytes`
             // long, or the envelope unchanged when that is already as large.
             return text.substr(0, at) + std::string(bytes - std::min(bytes, text.size()), ' ') + text.substr(at);
         }},
        // One procedure description of many repair servers.
        {"one_procedure_description_of_many_servers",
         [](std::size_t bytes) {
             const std::size_t one = envelope_size({procedures_of(1)});
             const std::size_t each = envelope_size({procedures_of(2)}) - one;
             return broadcaster::inband_envelope_of({procedures_of((bytes - std::min(bytes, one)) / each)}).body;
         }},
    };
    // No result is checked here, unlike in the read of the stored database, because several of the
    // hostile shapes consist of fragments that are to be refused.
    r.read = [](const std::string& input) {
        std::vector<sd_parser_inband::embedded_fragment> fragments;
        sd_parser_inband::process_Inband(input, fragments);
        // Each embedded fragment becomes an update of its own, with a list of one item, and all
        // the updates go to the database in a single call.
        std::vector<sd_serviceDescriptionDatabase::inband_update> updates;
        for (auto& [item, parsed] : fragments)
            updates.push_back({{item}, parsed});
        NotificationFlags flags;
        // The first read that finds a fragment also builds the database, through the first call of
        // `database()`. An input that yields no fragment does not reach the database at all.
        if (!fragments.empty())
            database().update_Inband(1, updates, flags);
    };
    return r;
}

// The stored service database ----------------------------------------------------------------------------------------

const std::string database_head =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<g1:ServiceDescriptionData xmlns="urn:3gpp:ns:metadata" xmlns:g1="urn:3gpp:metadata:2008:MBMS:SDServiceDescriptionData" LastUpdatedTime="2026-1-1 0:0:0" Version="1.0">
)";
// Left open at its end, so that a shape can place `UnusedFile` elements before `internal_tail`.
// The empty `xmlns` takes the element out of the default namespace that the root declares; the
// services and envelope items do the same.
const std::string internal_head =
    "<ServiceDiscoveryInternalData xmlns=\"\"><MPDCounter>1</MPDCounter><ISCounter>1</ISCounter><ServiceHandle>9"
    "</ServiceHandle>\n";
// The pieces have to stay defined above `database_tail`, which joins them as the globals of this
// file are initialised, in the order of their definition.
const std::string internal_tail = "</ServiceDiscoveryInternalData>\n";
const std::string root_tail = "</g1:ServiceDescriptionData>\n";
/// The database's own counters, and the end of the document.
const std::string database_tail = internal_head + internal_tail + root_tail;

// `seconds` goes into `UnixTime` alone; the calendar text is the same in each call.
std::string time_of(const char* name, std::uint64_t seconds)
{
    return "<" + std::string(name) + "><CalenderTime>2026-1-1 0:0:0</CalenderTime><UnixTime>" +
           std::to_string(seconds) + "</UnixTime></" + name + ">\n";
}

// Only the SDP's URI and the TMGI vary. Two calls with the same arguments give the same text,
// which is how a shape repeats one SDP over many methods.
std::string delivery_method(const std::string& sdp_uri, std::uint64_t tmgi)
{
    // The TMGI stands in two places, in the SDP and in the download description inside it, and
    // both take this one text so that they agree.
    const std::string t = std::to_string(tmgi);
    return "<DeliveryMethodType><SDP><SDPURI>" + sdp_uri +
           "</SDPURI><SessionStartTime>0</SessionStartTime><SessionStopTime>0</SessionStopTime><Bandwidth>2000</"
           "Bandwidth><FluteTsi>1</FluteTsi><TMGI>" +
           t +
           "</TMGI><Port>5001</Port><Version>0</Version><Owner>- 1 1 IN IP4 "
           "127.0.0.1</Owner><SessionName>news</SessionName><SDPConnectionData><NumberOfAddress>1</"
           "NumberOfAddress><BaseMulticastIP>239.1.0.1</BaseMulticastIP><TTL>1</TTL><Protocol>4</Protocol></"
           "SDPConnectionData><SDPNetworkData><IPAddress>127.0.0.1</IPAddress><Protocol>4</Protocol></"
           "SDPNetworkData><SDPFECData><EncodingID>0</EncodingID><RedundancyLevel>-1</RedundancyLevel></"
           "SDPFECData><DownloadServiceDescriptionType><TimeSeconds>0</TimeSeconds><TimeMicroSeconds>0</"
           "TimeMicroSeconds><TMGI>" +
           t +
           "</TMGI><Protocol>4</Protocol><SAServiceID></SAServiceID><ServiceID>0</ServiceID><ServiceType>0</"
           "ServiceType><Session><SourceIPPort><Protocol>1</Protocol><IPAddress>127.0.0.1</IPAddress><Port>4567</"
           "Port></SourceIPPort><TSI>1</TSI></Session><FECRedundancyLevel>-1</FECRedundancyLevel><Channel><Protocol>1</"
           "Protocol><IPAddress>239.1.0.1</IPAddress><Port>5001</Port></Channel></DownloadServiceDescriptionType></"
           "SDP><ADP><ADPURI></ADPURI></ADP><APN></APN></DeliveryMethodType>\n";
}

// Sessions differ by `Index` alone and all run from the start of 2020 to the start of 2036, so
// many of them in one schedule overlap entirely. The function is also passed as it is for the
// `part` of `one_service_of_many`, so it must stay callable with just a number.
std::string session(std::size_t index)
{
    return "<ParsedSessionSchedule><Index>" + std::to_string(index) +
           "</Index><ReoccurencePatternStr></ReoccurencePatternStr><ReoccurencePattern>0</"
           "ReoccurencePattern><NumberOfTimes>0</NumberOfTimes><StartTime><CalenderTime>2020-1-1 "
           "0:0:0</CalenderTime><UnixTime>1577836800</UnixTime></StartTime><StopTime><CalenderTime>2036-1-1 "
           "0:0:0</CalenderTime><UnixTime>2082758400</UnixTime></StopTime><ReoccurenceStopTime><CalenderTime>1970-1-1 "
           "0:0:0</CalenderTime><UnixTime>0</UnixTime></ReoccurenceStopTime><RecurrenceAndMonitoringMode>true</"
           "RecurrenceAndMonitoringMode><RecurrenceAndMonitoringIntervalInSeconds>0</"
           "RecurrenceAndMonitoringIntervalInSeconds></ParsedSessionSchedule>\n";
}

/// One service, `handle` in the database, with what `methods` and `sessions` give it.
std::string stored_service(std::size_t handle, const std::string& name, const std::string& methods,
                           const std::string& sessions,
                           const std::string& internal = "<UserServiceDescriptionInternalData><TMGI>1</TMGI>"
                                                         "</UserServiceDescriptionInternalData>\n")
{
    // The service id and the URIs of the description and the schedule all come from `name`, and
    // the handle comes separately. A shape can thus repeat the handle under new names, or the name
    // under new handles.
    const std::string base = "http://example.com/" + name + "/";
    return "<UserServiceDescription xmlns=\"\"><usdVersion>1</usdVersion><ServiceHandleID>" + std::to_string(handle) +
           "</ServiceHandleID><ServiceID>urn:example:" + name + "</ServiceID><USDURI>" + base + "usd.xml</USDURI>\n" +
           time_of("ValidFrom", 0) + time_of("ValidUntil", 2082758400) +
           "<ServiceClass>urn:example:class:files</ServiceClass><streamingType>0</streamingType>\n" + methods +
           "<NameLang><Name>" + name + "</Name><Lang>en</Lang></NameLang>\n<Schedule><ScheduleURI>" + base +
           "schedule.xml</ScheduleURI><ParsedServiceSchedule>\n" + sessions + "</ParsedServiceSchedule></Schedule>\n" +
           internal + "</UserServiceDescription>\n";
}

// The URI is written twice, as `URI` and as `MetadataURI`, and the embedded fragment is left
// empty.
std::string envelope_item(const std::string& uri, const std::string& type)
{
    return "<EnvelopeItem xmlns=\"\"><URI>" + uri +
           "</URI><MetadataFragment></MetadataFragment><Version>1</Version>"
           "<ContentType>" +
           type + "</ContentType><MetadataURI>" + uri + "</MetadataURI>\n" + time_of("ValidFrom", 0) +
           time_of("ValidUntil", 2082758400) + "</EnvelopeItem>\n";
}

/// Services of their own, each with its three envelope items, which the document holds after every service.
std::string ordinary_services(std::size_t bytes)
{
    // Services and items are gathered apart because the document puts every service before the
    // first item.
    std::string services;
    std::string items;
    for (std::size_t n = 0;; ++n) {
        const std::string name = "s" + std::to_string(n);
        const std::string base = "http://example.com/" + name + "/";
        // Handles and TMGIs count from 1 while the names count from 0: service `s0` has handle 1.
        std::string service = stored_service(n + 1, name, delivery_method(base + "session.sdp", n + 1), session(0));
        std::string its = envelope_item(base + "usd.xml", "application/mbms-user-service-description+xml") +
                          envelope_item(base + "session.sdp", "application/sdp") +
                          envelope_item(base + "schedule.xml", "application/mbms-schedule+xml");
        // The size is checked before the service is added, so the text stays within `bytes` once
        // it holds more than one. The first service goes in unchecked, which makes
        // `ordinary_services(0)` a document of exactly one service, `s0`; two of the hostile
        // shapes start from that.
        if (n > 0 &&
            database_head.size() + services.size() + items.size() + service.size() + its.size() + database_tail.size() >
                bytes)
            return database_head + services + items + database_tail;
        services += service;
        items += its;
    }
}

/// One service whose `part(n)` repeats as long as it fits, then ordinary services: `before` and `after` the
/// repeated part within that service.
template <typename Part>
std::string one_service_of_many(std::size_t bytes, Part part, bool sessions)
{
    // `sessions` chooses what repeats: when true, the parts are sessions beside one fixed delivery
    // method; when false, they are delivery methods beside one fixed session. The document holds
    // this one service and one envelope item.
    const std::string name = "many";
    const std::string base = "http://example.com/" + name + "/";
    const std::string fixed_method = delivery_method(base + "session.sdp", 1);
    const std::string fixed_session = session(0);
    // The service without any part, built only to be measured.
    const std::string empty = stored_service(1, name, sessions ? fixed_method : "", sessions ? "" : fixed_session);
    const std::string item = envelope_item(base + "usd.xml", "application/mbms-user-service-description+xml");
    std::string parts;
    const std::size_t fixed = database_head.size() + empty.size() + item.size() + database_tail.size();
    // What is left for the parts, or zero when the fixed text alone takes up `bytes`. With 5000
    // fixed of 20000 bytes there is room for 15000: ten parts of 1400 fit, and the eleventh would
    // make 15400.
    const std::size_t room = bytes - std::min(bytes, fixed);
    for (std::size_t n = 0;; ++n) {
        // A part must not be empty, as the loop ends only when the next one no longer fits.
        std::string next = part(n);
        if (parts.size() + next.size() > room)
            break;
        parts += next;
    }
    return database_head + stored_service(1, name, sessions ? fixed_method : parts, sessions ? parts : fixed_session) +
           item + database_tail;
}

// Puts the input where the database's loader will look for it. This is done once for each input,
// so repeated reads of one input time the load and not the write.
void store_database(const std::string& input)
{
    static std::pair<const char*, std::size_t> stored{};
    // An input is known by its address and length, not by its content. This holds as long as the
    // caller keeps an input in place, unchanged, between its reads.
    if (stored == std::pair(input.data(), input.size()))
        return;
    storage_root();
    if (!csw::base::reliable_data_storage::get_instance().store(persisted::service_database_file, input))
        std::abort();
    stored = {input.data(), input.size()};
}

reader database_file_reader()
{
    reader r;
    // The stored file has a bound of its own, apart from the one that the in-band envelope is read
    // within.
    r.bound = xml::bounds::of_a_stored_table.size;
    r.plain = ordinary_services;
    r.hostile = {
        {"many_delivery_methods_one_service",
         [](std::size_t bytes) {
             return one_service_of_many(
                 bytes,
                 [](std::size_t n) {
                     return delivery_method("http://example.com/many/s" + std::to_string(n) + ".sdp", n + 1);
                 },
                 false);
         }},
        {"one_sdp_in_many_delivery_methods",
         [](std::size_t bytes) {
             return one_service_of_many(
                 bytes, [](std::size_t) { return delivery_method("http://example.com/many/session.sdp", 1); }, false);
         }},
        {"many_sessions_one_schedule", [](std::size_t bytes) { return one_service_of_many(bytes, session, true); }},
        {"one_session_index_repeated",
         [](std::size_t bytes) {
             // Every session has index 0, against the shape above, where the indexes count up.
             return one_service_of_many(
                 bytes, [](std::size_t) { return session(0); }, true);
         }},
        // Services that all have the first one's handle, or its service id.
        {"one_handle_repeated",
         [](std::size_t bytes) {
             return repeated_between(database_head, database_tail, bytes, [](std::size_t n) {
                 const std::string name = "s" + std::to_string(n);
                 // The name gives each service its own id and URIs, so the handle is all that they
                 // share. No envelope items follow in this shape or the next.
                 return stored_service(1, name, delivery_method("http://example.com/" + name + "/session.sdp", n + 1),
                                       session(0));
             });
         }},
        {"one_service_id_repeated",
         [](std::size_t bytes) {
             return repeated_between(database_head, database_tail, bytes, [](std::size_t n) {
                 // The handles differ, but the fixed name makes the service id, every URI and the
                 // SDP the same for all.
                 return stored_service(n + 1, "s", delivery_method("http://example.com/s/session.sdp", 1), session(0));
             });
         }},
        {"one_envelope_item_repeated",
         [](std::size_t bytes) {
             const std::string one = ordinary_services(0);
             // Cuts the one-service document just before its first item, which leaves the head and
             // service `s0`. The repeated item then names the description of a service that is
             // present.
             const std::string head = one.substr(0, one.find("<EnvelopeItem"));
             return repeated_between(head, database_tail, bytes, [](std::size_t) {
                 return envelope_item("http://example.com/s0/usd.xml", "application/mbms-user-service-description+xml");
             });
         }},
        // Files that nothing refers to any more, each of its own, or one over and over; none is in the storage.
        {"many_unused_files",
         [](std::size_t bytes) {
             return repeated_between(
                 database_head + internal_head, internal_tail + root_tail, bytes, [](std::size_t n) {
                     // The elements go inside the internal data, which `internal_head` leaves
                     // open, and the document holds no service.
                     return "<UnusedFile>service_discovery/old/f" + std::to_string(n) + ".xml</UnusedFile>\n";
                 });
         }},
        {"one_unused_file_repeated",
         [](std::size_t bytes) {
             return repeated_between(database_head + internal_head, internal_tail + root_tail, bytes, [](std::size_t) {
                 return "<UnusedFile>service_discovery/old/f.xml</UnusedFile>\n";
             });
         }},
        {"many_tmgis_one_service",
         [](std::size_t bytes) {
             std::string tmgis = "<UserServiceDescriptionInternalData>";
             // 4096 bytes are set aside for the rest of the document, the service and the text
             // around it. The test adds to the size rather than subtracting from `bytes`, which
             // would wrap for a small input; such an input gets no TMGI.
             for (std::size_t n = 0; tmgis.size() + 4096 < bytes; ++n)
                 tmgis += "<TMGI>" + std::to_string(1000 + n) + "</TMGI>";
             return database_head +
                    stored_service(1, "s", delivery_method("http://example.com/s/session.sdp", 1), session(0),
                                   tmgis + "</UserServiceDescriptionInternalData>\n") +
                    database_tail;
         }},
        {"long_service_id",
         [](std::size_t bytes) {
             const std::string text = ordinary_services(0);
             // `urn:example:` is 12 characters, so the run of letters goes in just before `s0`.
             // Only the service id grows, as the name and the URIs do not contain the text
             // searched for.
             const std::size_t at = text.find("urn:example:s0") + 12;
             return text.substr(0, at) + std::string(bytes - std::min(bytes, text.size()), 'a') + text.substr(at);
         }},
    };
    r.read = [](const std::string& input) {
        store_database(input);
        // A new database for each read, so that every load starts from nothing and repeats the
        // same work.
        sd_serviceDescriptionDatabase database;
        // Every shape of this reader, hostile ones included, has to load: a shape that the loader
        // refuses ends the run instead of passing for a cheap read.
        if (database.loadFromServiceDescriptionDatabasePersistFile() != sd_serviceDescriptionDatabase::load_ok)
            std::abort();
    };
    return r;
}

} // namespace

OZU_COST_READER(inband_envelope, inband_reader);
OZU_COST_READER(sd_database_file, database_file_reader);

} // namespace ozu::bench::cost
