/*
 * Checks how a service discovery database is written as XML, read back and copied. Most tests take
 * full_service() or fill(), change one thing, send it through the visitor and compare the texts of
 * fields_of, since the records' own comparison skips fields. The hand-written full_database.xml is
 * a second reference, so an error made alike by writer and reader can't cancel itself out. The MPD
 * and init segment counters belong to the process and outlast a test, so a test that depends on
 * them sets them first. The last tests pack tables that are past their bounds.
 */
#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/persistence/record_mapping.h"
#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"
#include "fields.h"
#include "foundation/xml_binding/bounds.h"
#include "full_database.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/main/source_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>

namespace ozu::test {
namespace {

// The handle under which fill() and full_database.xml both hold the full service.
constexpr std::int32_t full_handle = 7;

std::string full_document()
{
    return read_file(source_path("tests/control/service_discovery/persistence/full_database.xml"));
}

/// Replaces the first occurrence, which must exist.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // If the text is not found, find gives npos and replace throws std::out_of_range, so an edit
    // that no longer fits the document fails the test and does not pass unnoticed.
    return text.replace(text.find(from), from.size(), to);
}

/// Drops the first element that begins with this text, which must exist.
std::string without(std::string text, const std::string& name, const std::string& beginning = "")
{
    // The name must be followed directly by the closing bracket, so a start tag with attributes is
    // not matched. The beginning picks one of several elements of the same name by its content.
    const std::size_t start = text.find('<' + name + '>' + beginning);
    const std::string end_tag = "</" + name + '>';
    // In "a<b>1</b>c" the element b starts at 1 and its end tag of 4 characters at 5, so 5 + 4 - 1
    // = 8 characters go and "ac" remains. The first end tag counts, so an element nested in one of
    // its own name would be cut short.
    return text.erase(start, text.find(end_tag, start) + end_tag.size() - start);
}

/// Whatever the layout was, each tag that follows another begins a line.
std::string one_tag_a_line(const std::string& text)
{
    std::string lines;
    for (const char c : text) {
        // Only blanks and line breaks between two tags are replaced. Blanks around text stay,
        // because the last visible character before the next tag is then not a closing bracket. An
        // element holding nothing but blanks is changed, though, and looks like layout.
        if (const std::size_t last = lines.find_last_not_of(" \n"); c == '<' && !lines.empty() && lines[last] == '>')
            lines.replace(last + 1, std::string::npos, "\n");
        lines += c;
    }
    return lines;
}

// Works while the full method is last, as full_service() leaves it. After the list is reversed it
// would reach the bare method.
sd_sdp& sdp_of(sd_serviceDescription& service)
{
    return *service._deliveryMethodList.back()._sdp;
}

ParsedServiceSchedule& schedule_of(sd_serviceDescription& service)
{
    return *service._schedule->_serviceScheduleList.front();
}

class Persistence : public testing::Test
{
protected:
    std::string packed(const sd_database_content& database) const
    {
        // Starting from other content shows that pack replaces the text and does not append to it.
        std::string text = "what it held before";
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't
        // stand in a function that returns one.
        EXPECT_TRUE(visitor.pack(database, text));
        return text;
    }

    // The text must hold a service under full_handle, as the result is taken from the lookup
    // without a check.
    sd_serviceDescription restored(const std::string& text) const
    {
        sd_database_content database;
        EXPECT_TRUE(visitor.unpack(text, database));
        return database.getServiceMapRef().find(full_handle).value();
    }

    // Stores the service alone in a database, packs it and reads it into a new one, so what comes
    // back has passed through the text.
    sd_serviceDescription after_restart(const sd_serviceDescription& service) const
    {
        sd_database_content database;
        database.getServiceMapRef().putServiceDescription(full_handle, service);
        return restored(packed(database));
    }

    const sd_persistanceVisitorImpl visitor{};
    // The same instant as LastUpdatedTime in full_database.xml, which the written text has to
    // match.
    manual_clock clock{1709629502}; // 2024-03-05T09:05:02Z
    capturing_log log{log_tag::ozu_sd};
};

TEST_F(Persistence, WritesEveryFieldUnderItsStoredNameAndInItsPlace)
{
    sd_database_content database;
    fill(database);
    // Layout between tags is evened out on both sides, so the document may be indented freely. The
    // added line break stands for the one that ends the file, as pack writes none.
    EXPECT_EQ(one_tag_a_line(packed(database) + '\n'), one_tag_a_line(full_document()));
}

TEST_F(Persistence, RestoresEveryFieldFromItsOwnTextAndFromAHandWrittenOne)
{
    sd_database_content original;
    fill(original);
    // Taken before the loop, which overwrites the process-wide counters.
    const std::string expected = fields_of(original);

    // Both texts exist before the first pass, so packed(original) still sees the counters that
    // fill() set.
    for (const std::string& text : {packed(original), full_document()}) {
        sd_database_content database;
        // Clears what fill() left in the process, so the counters can match again only if unpack
        // reads them from the text.
        database.setMPDCounter(0);
        database.setISCounter(0);
        ASSERT_TRUE(visitor.unpack(text, database));
        EXPECT_EQ(fields_of(database), expected);
    }
}

TEST_F(Persistence, LaysOutAnEmptyDatabase)
{
    sd_database_content database;
    database.setMPDCounter(3);
    database.setISCounter(4);
    const std::string document = full_document();
    // The expected opening is cut from the hand-written document, up to its first service, so it
    // is not spelled out twice.
    const std::string declaration_and_root = document.substr(0, document.find("<UserServiceDescription"));

    // Here the exact layout counts, unlike in the first test: two blanks for each level and no
    // line break at the end. The internal data is written even when there is nothing else to
    // store.
    EXPECT_EQ(packed(database), declaration_and_root + "  <ServiceDiscoveryInternalData xmlns=\"\">\n"
                                                       "    <MPDCounter>3</MPDCounter>\n"
                                                       "    <ISCounter>4</ISCounter>\n"
                                                       "    <ServiceHandle>0</ServiceHandle>\n"
                                                       "  </ServiceDiscoveryInternalData>\n"
                                                       "</g1:ServiceDescriptionData>");
}

TEST_F(Persistence, KeepsOddValues)
{
    // Holds outer blanks, markup, an entity, a CDATA end and a two-byte UTF-8 letter. The carriage
    // return matters most: an XML parser turns a plain CR LF into LF, so it survives only if it is
    // written as a character reference.
    const std::string markup = " <a b=\"c\" d='e'>&amp;\r\n\t]]> \xC3\xA9 ";
    const std::function<void(sd_serviceDescription&)> changes[] = {
        [&](auto& s) { s._serviceId = s._consumptionReportAdp->_consumptionReport->_locationValue = markup; },
        [](auto& s) { s._serviceClass = " "; },
        [](auto& s) { s._validFrom = INT64_MAX, s._validUntil = UINT64_MAX; },
        [](auto& s) { s._usdVersion = sd_usd_version(-1), s._streamingType = sd_streaming_type(-1); },
        [](auto& s) { s._streamingType = STREAMING_TYPE_NONE; },
        [](auto& s) { sdp_of(s)._qoeMetrics->rate = std::string("End"); },
        [](auto& s) { sdp_of(s)._qoeMetrics->rate.reset(); },
        [](auto& s) { sdp_of(s)._qoeMetrics = nullptr; },
        [](auto& s) { s._mpd = nullptr; },
        [](auto& s) { s._consumptionReportAdp->setUri(""); },
    };
    for (const auto& change : changes) {
        // A new service for each change, so the changes don't add up and a failure points to one
        // of them.
        sd_serviceDescription service = full_service();
        change(service);
        EXPECT_EQ(fields_of(after_restart(service)), fields_of(service));
    }
}

TEST_F(Persistence, ReplacesWhatXmlCannotCarry)
{
    sd_serviceDescription service = full_service();
    // The length of 8 is given because the literal holds a NUL, at which the string would
    // otherwise end. E9 without continuation bytes is not valid UTF-8, and XML 1.0 allows neither
    // 01 nor NUL, even as a reference. Each of the three bytes becomes one U+FFFD.
    sdp_of(service)._sessionName = std::string("caf\xE9 \x01\0!", 8);
    service._consumptionReportAdp->_consumptionReport->_locationValue = "\xFF";

    sd_serviceDescription back = after_restart(service);
    EXPECT_EQ(sdp_of(back)._sessionName, "caf\uFFFD \uFFFD\uFFFD!");
    EXPECT_EQ(back._consumptionReportAdp->_consumptionReport->_locationValue, "\uFFFD");
}

TEST_F(Persistence, DropsWhatIsNotStored)
{
    // Adding 2^32 leaves the low 32 bits as they are, so a tsi of 12 becomes 4294967308 and is
    // expected back as 12.
    constexpr std::uint64_t upper_half = 1ull << 32;
    sd_serviceDescription service = full_service();
    service._startTime = 1;
    service._FECRedundancyLevel = 99;
    service._initSegList.emplace_back();
    service._mpd->_baseURL = "base";
    service._mpd->_mpdInitSegUriList = {"init"};
    service._deliveryMethodList.front()._adp = nullptr;
    // A method's ADP stores the file repair and reception reporting but no consumption report. For
    // the service's own consumption ADP it is the other way round, which the next line covers.
    service._deliveryMethodList.back()._adp->_consumptionReport = std::make_shared<ConsumptionReport>();
    service._consumptionReportAdp->_fileRepair = std::make_shared<postFileRepair>();
    sdp_of(service)._downloadSrvDesc._session.tsi += upper_half;
    schedule_of(service).sessionScheduleList.front()->intervalInSeconds += upper_half;
    schedule_of(service).fileScheduleList.front()->contentMD5 = "00";
    // The list holds pointers, so this adds a null one, which must be skipped. It has to come
    // last, as the line above reaches the real schedule through front().
    schedule_of(service).fileScheduleList.emplace_front();

    EXPECT_EQ(fields_of(after_restart(service)), fields_of(full_service()));
}

TEST_F(Persistence, DerivesWhatAServiceLacks)
{
    sd_serviceDescription service = full_service();
    // Puts the bare method last. The restored redundancy level then becomes -1 and not 25, so it
    // does not come from the full method at the front.
    service._deliveryMethodList.reverse();
    service._schedule = nullptr;
    service._consumptionReportAdp->_consumptionReport = nullptr;

    const sd_serviceDescription back = after_restart(service);
    EXPECT_EQ(back._FECRedundancyLevel, -1);
    ASSERT_TRUE(back._schedule);
    EXPECT_TRUE(back._schedule->_serviceScheduleList.empty());
    // Without its report, the consumption ADP is not restored at all, although its URI was set.
    EXPECT_FALSE(back._consumptionReportAdp);
}

TEST_F(Persistence, ReadsAFileFromBeforeRelease12)
{
    // The values 2 and 3 select the full service's elements, whatever the bare service has under
    // the same names.
    const std::string text = without(without(full_document(), "usdVersion", "2"), "streamingType", "3");
    EXPECT_EQ(restored(text)._usdVersion, USD_VERSION_R9);
    EXPECT_EQ(restored(text)._streamingType, STREAMING_TYPE_BC_ONLY);
    // With both elements gone, the streaming type depends on the MPD: broadcast only if there is
    // one, none if there is not.
    EXPECT_EQ(restored(without(text, "MPD"))._streamingType, STREAMING_TYPE_NONE);

    // Unpacked over a record that has a streaming type, an entry without one or an MPD keeps it.
    const auto document = SDServiceDescriptionData::ServiceDescriptionData_paggr.parse(without(text, "MPD"));
    // The entry is unpacked directly, because the visitor replaces the services and so could not
    // show that an earlier value is kept. The -1 checks that a value outside the enumerators is
    // kept too.
    for (const sd_streaming_type held : {STREAMING_TYPE_NONE, STREAMING_TYPE_MOOD, sd_streaming_type(-1)}) {
        sd_serviceDescription service;
        service._streamingType = held;
        std::int32_t handle = 0;
        for (const auto& entry : document->UserServiceDescription()) {
            if (entry.ServiceHandleID() == full_handle)
                sd_persistence::unpack(entry, service, handle);
        }
        // The handle started at 0, so 7 proves that the entry was found and unpacked. Without this
        // check, a loop that matched nothing would also leave the streaming type as it was.
        ASSERT_EQ(handle, full_handle);
        EXPECT_EQ(service._streamingType, held);
    }
}

TEST_F(Persistence, IgnoresWhatIsOnlyWritten)
{
    // Each edit alters or removes something that the reader must not use. The date in the second
    // is 2^32 seconds after 1970, the full service's _validUntil, written out for people. The last
    // puts a string rate before the integer one, and the integer must still win.
    const std::pair<const char*, const char*> edits[] = {
        {"LastUpdatedTime=\"2024-3-5 9:5:2\" Version=\"1.0\"", "Version=\"9\""},
        {"2106-2-7 6:28:16", ""},
        {"<ReoccurencePattern>2", "<ReoccurencePattern>1"},
        {"<Channel><Protocol>1", "<Channel><Protocol>3"},
        {"<intRate>", "<stringRate>End</stringRate><intRate>"},
    };
    for (const auto& [from, to] : edits)
        EXPECT_EQ(fields_of(restored(replaced(full_document(), from, to))), fields_of(full_service())) << from;
}

TEST_F(Persistence, ReplacesTheServicesAndAddsTheRest)
{
    sd_database_content database;
    database.getServiceMapRef().putServiceDescription(99, full_service());
    database.addInitSegment(std::make_shared<sd_initSegment>());
    // The pointer is kept to show by identity that an item already held under a key is not
    // replaced by the stored one.
    const auto held = database.getCurrentURIEnvelopeItemMap()["key"] = std::make_shared<sd_envelopeItem>();
    database.setUnusedFiles({"held"});

    // The document now has two services under handle 7. The bare one is expected to remain,
    // recognized by the id that a service without one gets.
    ASSERT_TRUE(visitor.unpack(replaced(full_document(), "<ServiceHandleID>0", "<ServiceHandleID>7"), database));
    EXPECT_FALSE(database.getServiceMapRef().find(99));
    EXPECT_EQ(database.getServiceMapRef().find(full_handle).value()._serviceId, "SERVICE_ID_UNKNOWN");
    // One segment held before and two from the document.
    EXPECT_EQ(database.getPersistedListRef().size(), 3u);
    EXPECT_EQ(database.getCurrentURIEnvelopeItemMap().at("key"), held);
    EXPECT_EQ(database.getUnusedFileListRef(),
              (std::vector<std::string>{"held", "/old/mpd_2.mpd", "", "/old/mpd_2.mpd"}));
}

TEST_F(Persistence, ReadsBackAStoredTableLargerThanAnyOneDocumentFromOutside)
{
    sd_database_content database;
    for (std::int32_t handle = 1; handle <= 1000; ++handle)
        database.getServiceMapRef().putServiceDescription(handle, full_service());
    const std::string text = packed(database);
    // Guards the premise: with a smaller table, the test would pass even if the reader applied the
    // limits for announced documents.
    ASSERT_GT(text.size(), xml::bounds::size) << "the table must pass what one announced document may hold";

    sd_database_content restored_database;
    ASSERT_TRUE(visitor.unpack(text, restored_database));
    EXPECT_TRUE(restored_database.getServiceMapRef().find(1000));
    EXPECT_FALSE(log.contains("Unable to parse file"));
}

TEST_F(Persistence, RefusesADamagedTextAndChangesNothing)
{
    const std::string good = full_document();
    // Each text comes with part of the message it must cause. Among them are a counter of
    // 4294967296, one more than 32 bits hold, and 1e1, since an XML Schema decimal has no
    // exponent.
    const std::pair<std::string, const char*> cases[] = {
        {"", "1 0: no element found"},
        {good.substr(0, good.rfind("</g1:")), "no element found"},
        {replaced(good, "2008:MBMS", "2009:MBMS"), "2 0: unexpected element encountered"},
        {replaced(good, "<InitSegment xmlns=\"\">", "<InitSegment>"), "expected element not encountered"},
        {replaced(without(good, "ISCounter"), "<MPDCounter>", "<ISCounter>2</ISCounter><MPDCounter>"),
         "expected element not encountered"},
        {without(without(good, "TMGI", "13"), "TMGI", "14"), "expected element not encountered"},
        {without(good, "DeliveryMethodType"), "expected element not encountered"},
        {replaced(good, "<MPDCounter>2147483646", "<MPDCounter>4294967296"), "invalid unsignedInt value"},
        {replaced(good, "33.0078125", "1e1"), "invalid decimal value"},
    };
    sd_database_content database;
    database.getServiceMapRef().putServiceDescription(99, full_service());
    database.setISCounter(99);
    // Service 99 and the counter of 99 make any partial change visible, and the process-wide
    // counters are part of this text as well.
    const std::string before = fields_of(database);

    for (const auto& [text, reason] : cases) {
        log.clear();
        EXPECT_FALSE(visitor.unpack(text, database)) << reason;
        EXPECT_TRUE(log.contains("[ERROR] Unable to parse file "));
        EXPECT_TRUE(log.contains(reason)) << testing::PrintToString(log.messages());
        EXPECT_EQ(fields_of(database), before);
    }

    // A counter past the range that counting on from it keeps sound, or a service's handle past the same range.
    const std::tuple<const char*, const char*, const char*> numbers[] = {{"MPDCounter", "1", "2147483647"},
                                                                         {"MPDCounter", "1", "4294967295"},
                                                                         {"ServiceHandle", "8", "2147483647"},
                                                                         {"ServiceHandleID", "7", "2147483647"},
                                                                         {"ServiceHandleID", "0", "4294967295"}};
    for (const auto& [element, stored, value] : numbers) {
        log.clear();
        // The document holds the highest counter allowed, so it is first set to 1, the stored
        // value that the MPDCounter rows look for.
        std::string text = replaced(good, "<MPDCounter>2147483646", "<MPDCounter>1");
        // For the first row this turns "<MPDCounter>1" into "<MPDCounter>2147483647", one past the
        // range. The closing bracket keeps ServiceHandle from matching ServiceHandleID. 4294967295
        // still fits an unsigned 32-bit number, so the parser accepts it and only the range check
        // can refuse it.
        text = replaced(text, std::string("<") + element + ">" + stored, std::string("<") + element + ">" + value);
        EXPECT_FALSE(visitor.unpack(text, database)) << element << value;
        EXPECT_EQ(log.count(std::string("The stored ") + element + ' ' + value + " is outside 0 to 2147483646"), 1U);
        EXPECT_EQ(fields_of(database), before);
    }
}

/// Whatever a stored text has become, reading it costs at most one log line.
TEST_F(Persistence, ReadsACutOrGarbledTextWithoutHarm)
{
    const std::string good = full_document();
    std::vector<std::string> texts;
    // Starts with the empty text and cuts at each third length, which lands inside tags, values
    // and attributes alike.
    for (std::size_t size = 0; size < good.size(); size += 3)
        texts.push_back(good.substr(0, size));
    // The length is given because the bytes include a NUL.
    constexpr std::string_view bytes("<>/&\"=x9-\0\xFF", 11);
    // The fixed seed gives the same texts on each run. The remainder is used below because the
    // standard leaves the results of its distributions to the library.
    std::mt19937 random(8);
    for (int round = 0; round < 1000; ++round) {
        std::string text = good;
        for (int change = 0; change < 4; ++change)
            text[random() % text.size()] = bytes[random() % bytes.size()];
        texts.push_back(text);
    }

    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    for (const std::string& text : texts) {
        log.clear();
        sd_database_content database;
        // Success is allowed too, as a changed byte may fall inside a value and leave the document
        // well formed. Only a refusal has to log exactly one line.
        if (!visitor.unpack(text, database)) {
            EXPECT_EQ(log.messages().size(), 1u) << text;
        }
    }
}

TEST_F(Persistence, RefusesToWriteWhatItCouldNotRead)
{
    // Each fault empties a list that needs at least one entry. The reader refuses such a text, so
    // writing it would lose the whole database at the next start.
    const std::function<void(sd_serviceDescription&)> faults[] = {
        [](auto& s) { s._deliveryMethodList.clear(); },
        [](auto& s) { sdp_of(s)._tmgi_list.clear(); },
        [](auto& s) { sdp_of(s)._downloadSrvDesc._tmgi_list.clear(); },
    };
    for (const auto& fault : faults) {
        sd_serviceDescription service = full_service();
        fault(service);
        sd_database_content database;
        database.getServiceMapRef().putServiceDescription(full_handle, service);
        log.clear();

        std::string text = "as it was";
        EXPECT_FALSE(visitor.pack(database, text));
        // A failed pack must leave the caller's earlier text alone.
        EXPECT_EQ(text, "as it was");
        EXPECT_TRUE(log.contains("Error in packing - expected element not encountered"));
    }
}

TEST_F(Persistence, CopiesAServiceIntoTheCurrentFolderWithoutSharingAFragment)
{
    const temp_storage storage;
    const sd_serviceDescription source = full_service();
    sd_serviceDescription copy;
    ASSERT_TRUE(visitor.copyServiceDescription(source, copy));

    sd_serviceDescription expected = full_service();
    // Only the two file locations may differ from the source: the file name stays and the folder
    // becomes the current one.
    expected._mpd->_physical_location = getServiceDiscoveryFolderPath() + "mpd_0.mpd";
    expected._mpdR12->_physical_location = getServiceDiscoveryFolderPath() + "mpd_1.mpd";
    EXPECT_EQ(fields_of(copy), fields_of(expected));

    *sdp_of(copy)._qoeMetrics = {};
    *copy._deliveryMethodList.back()._adp->_fileRepair = {};
    *copy._deliveryMethodList.back()._adp->_receptionReporting = {};
    *copy._consumptionReportAdp->_consumptionReport = {};
    *schedule_of(copy).sessionScheduleList.front() = {};
    *schedule_of(copy).sessionScheduleOverrideList.front() = {};
    *schedule_of(copy).fileScheduleList.front() = {};
    // The assignments above clear the records behind the copy's pointers. The source is const, but
    // its pointees are not, so a shared fragment would show up here as changed.
    EXPECT_EQ(fields_of(source), fields_of(full_service()));
}

TEST_F(Persistence, FindsTheFileOfAnMpdInTheCurrentFolderByItsName)
{
    const temp_storage storage;
    const std::string folder = getServiceDiscoveryFolderPath();
    // The name begins after the last slash or backslash, whichever comes later:
    // "C:\old/x\mpd_3.mpd" gives mpd_3.mpd. An empty location gives the folder itself and still
    // counts as found.
    const std::pair<const char*, std::string> locations[] = {
        {"/old/mpd_2.mpd", folder + "mpd_2.mpd"},
        {"C:\\old/x\\mpd_3.mpd", folder + "mpd_3.mpd"},
        {"mpd_4.mpd", folder + "mpd_4.mpd"},
        {"", folder},
    };
    sd_serviceDescription service = full_service();
    for (const auto& [location, expected] : locations) {
        service._mpdR12->_physical_location = location;
        std::string path;
        // The 1 selects _mpdR12: that is the location changed here, while _mpd still points to
        // mpd_0.mpd.
        EXPECT_TRUE(visitor.get_mpd_physical_location(1, service, path));
        EXPECT_EQ(path, expected) << location;
    }

    service._mpdR12 = nullptr;
    std::string path = "as it was";
    EXPECT_FALSE(visitor.get_mpd_physical_location(1, service, path));
    EXPECT_EQ(path, "as it was");
    EXPECT_TRUE(log.contains("[ERROR] sd_persistanceVisitorImpl::get_mpd_physical_location()  Get MPD: Couldn't find "
                             "mpd for service Id : urn:tv"));
}

/// A database past what its stored table may hold, here bounds of a thousandth of a stored table's, which the writer
/// keeps as it keeps those: `services` services of handles 1 on, each with a service class of `class_length` bytes and
/// `sais` SAIs. The table written keeps the first `kept` of them and no envelope item.
struct overfull_database
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::int32_t services;
    std::size_t class_length;
    std::int32_t sais;
    std::int32_t kept;
};

// The attributes of one element and the depth are not divided, because a single service needs as
// much of them in a small table as in a large one.
constexpr xml::limits small_table{xml::bounds::of_a_stored_table.size / 1000, xml::bounds::attributes_of_one_element,
                                  xml::bounds::of_a_stored_table.attributes / 1000,
                                  xml::bounds::of_a_stored_table.elements / 1000, xml::bounds::depth};

/// The start tags of a text, as its reader counts elements.
std::size_t elements_of(const std::string& text)
{
    std::size_t elements = 0;
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1))
        elements += at + 1 < text.size() && text[at + 1] != '/' && text[at + 1] != '?' ? 1 : 0;
    return elements;
}

class OverfullPersistence : public Persistence, public testing::WithParamInterface<overfull_database>
{};

TEST_P(OverfullPersistence, LeavesOutTheNewestServicesOnceAndTheRestIsRead)
{
    const overfull_database& shape = GetParam();
    sd_database_content database;
    for (std::int32_t handle = 1; handle <= shape.services; ++handle) {
        sd_serviceDescription service = full_service();
        service._serviceId = "urn:s" + std::to_string(handle);
        service._serviceClass.assign(shape.class_length, 'c');
        // With 600 SAIs the numbers 0 to 599 include the 64 and 65 already there, so the set ends
        // with 600 entries and not 602.
        for (std::int32_t sai = 0; sai < shape.sais; ++sai)
            service._SAIdSet.insert(sai);
        database.getServiceMapRef().putServiceDescription(handle, service);
    }
    database.getCurrentURIEnvelopeItemMap()["key"] =
        csw::base::make_shared<sd_envelopeItem>(sd_envelopeItem{"application/sdp", "tv.sdp", 1, 2, UINT64_MAX, "v=0"});
    capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
    std::string text;
    // Begins with a table that fits, so the next one is the first to leave services out and has to
    // log it. The third pack meets the same state again and must stay silent, hence the count of 1
    // below.
    ASSERT_TRUE(visitor.pack(sd_database_content{}, text, small_table)); // a table that fits, as the last one written
    ASSERT_TRUE(visitor.pack(database, text, small_table));
    ASSERT_TRUE(visitor.pack(database, text, small_table));
    EXPECT_EQ(errors.count("leaves out"), 1U) << testing::PrintToString(errors.messages()).substr(0, 600);
    EXPECT_LE(text.size(), small_table.size);
    EXPECT_LE(elements_of(text), small_table.elements);

    // In pieces, as the database stores it: the same services are left out, measured before the text is written.
    std::string pieces;
    bool past_bounds = false;
    ASSERT_TRUE(visitor.pack(
        database, [&](std::string_view piece) { pieces += piece; }, past_bounds, small_table));
    // Leaving services out was enough to bring the table within its bounds, so the caller is not
    // told that it is past them.
    EXPECT_FALSE(past_bounds);
    EXPECT_EQ(pieces, text);
    EXPECT_EQ(errors.count("leaves out"), 1U);

    sd_database_content restored_database;
    ASSERT_TRUE(visitor.unpack(text, restored_database));
    sd_service_map services;
    restored_database.getServiceMapRef().copyServiceMap(services);
    EXPECT_EQ(services.size(), static_cast<std::size_t>(shape.kept));
    // Handles run from 1, so if 3 are kept, handle 3 is there and 4 is not. That shows the highest
    // handles went, not just the right number of services.
    EXPECT_TRUE(restored_database.getServiceMapRef().find(shape.kept));
    EXPECT_FALSE(restored_database.getServiceMapRef().find(shape.kept + 1));
    EXPECT_TRUE(restored_database.getCurrentURIEnvelopeItemMap().empty());
}

// Of the 67,108 bytes and 4,194 elements, a full service with a class of 10,000 bytes takes more than a fifth of the
// bytes, and one of 600 SAIs more than a third of the elements.
INSTANTIATE_TEST_SUITE_P(shapes, OverfullPersistence,
                         testing::Values(overfull_database{"long_names", 10, 10'000, 0, 3},
                                         overfull_database{"many_elements", 10, 8, 600, 2}),
                         [](const testing::TestParamInfo<overfull_database>& test) {
                             return std::string(test.param.name);
                         });

TEST_F(Persistence, LeavesOutServicesAtACostInProportionToTheTableWhateverItsOtherLists)
{
    // A table past its bounds of many services beside a long list of unused files: were the rest of the table written
    // again to learn what each service costs, the services and the list would multiply. The same database within
    // larger bounds is the plain input of the same size; both are packed in this process, so the machine's speed
    // cancels out of the ratio.
    sd_database_content database;
    for (std::int32_t handle = 1; handle <= 100; ++handle) {
        sd_serviceDescription service = full_service();
        service._serviceId = "urn:s" + std::to_string(handle);
        service._serviceClass.assign(8'000, 'c');
        database.getServiceMapRef().putServiceDescription(handle, service);
    }
    for (int file = 0; file < 20'000; ++file)
        database.pushUnusedFile("/unused/folder/of/files/file_" + std::to_string(file) + ".mp4");
    xml::limits fitting = xml::bounds::of_a_stored_table;
    xml::limits overfull = fitting;
    overfull.size = 1'400'000; // the unused files and about half of the services
    // Both measurements pack the same database, so the bounds are the only difference between
    // them.
    const auto seconds_of_pack = [&](const xml::limits& bounds) {
        std::string text;
        const double start = thread_processor_seconds();
        EXPECT_TRUE(visitor.pack(database, text, bounds));
        const double seconds = thread_processor_seconds() - start;
        // For the smaller bounds this shows that services really were left out; otherwise the two
        // costs would be those of the same work.
        EXPECT_LE(text.size(), bounds.size);
        return seconds;
    };
    const compared_costs costs = costs_within(
        5, 0, [&] { return seconds_of_pack(fitting); }, [&] { return seconds_of_pack(overfull); });
    EXPECT_TRUE(costs.within) << costs << ", past the bounds against within them";
}

} // namespace
} // namespace ozu::test
