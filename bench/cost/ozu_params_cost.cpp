// What the parameter files cost to read by their shape: the stored PLMN file, whose operating PLMNs are kept without
// duplicates; the configuration file, read from its file as an update that is then kept in reliable storage; the
// provisioning file's settings, with the service classes, networks and access points that it lists; and the debug
// file from the storage root, with its tune-away priorities of services.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/debug/ozu_debug_manager.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/plmn/ozu_plmn_data_packer_unpacker.h"
#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/xml_binding/bounds.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ozu::bench::cost::reader;

// Leaves the list open for the PLMNs and closes nothing, so it is only a document together with
// tail. The cell's own network stands outside the list.
const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                         "\n"
                         R"(<p:PLMNList xmlns:p="urn:norvane:PRYL:OperatingPLMN">)"
                         "\n<CellPLMN><MCC>310</MCC><MNC>260</MNC></CellPLMN>\n<OperatingPLMNList>\n";
const std::string tail = "</OperatingPLMNList>\n</p:PLMNList>\n";

// Writes the numbers without padding, so plmn(200, 5) gives an MNC of 5, not 005, and entries
// differ a little in length.
std::string plmn(std::size_t mcc, std::size_t mnc)
{
    return "  <PLMN>\n    <MCC>" + std::to_string(mcc) + "</MCC>\n    <MNC>" + std::to_string(mnc) +
           "</MNC>\n  </PLMN>\n";
}

/// A file of about `bytes` bytes whose `n`th PLMN is `pick(n)`.
template <typename Pick>
std::string plmn_file(std::size_t bytes, Pick pick)
{
    std::string text = head;
    // 64 bytes are kept free for the next entry; one with three-digit codes takes 57. When bytes
    // has no room beyond head and tail, the list stays empty but the document is still closed.
    for (std::size_t n = 0; text.size() + 64 + tail.size() <= bytes; ++n)
        text += pick(n);
    return text + tail;
}

// Only describes the inputs. The lambdas capture nothing and build their text when they are called
// with a size.
reader plmn_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // Every PLMN of the world's operators a few times over: distinct, as a real list is.
    r.plain = [](std::size_t bytes) {
        // The MNC runs through 0 to 999 before the MCC moves on, so n = 1234 gives 201/234 and no
        // two n give the same pair.
        return plmn_file(bytes, [](std::size_t n) { return plmn(200 + n / 1000, n % 1000); });
    };
    r.hostile = {
        {"one_plmn_repeated",
         [](std::size_t bytes) { return plmn_file(bytes, [](std::size_t) { return plmn(310, 260); }); }},
        {"pairs_of_duplicates",
         [](std::size_t bytes) {
             // Halving n puts each duplicate right after its first: n = 0 and 1 give 200/0, 2 and
             // 3 give 200/1. The MCC divides by 2000 so that it moves on just when the halved MNC
             // wraps: n = 2000 gives 201/0.
             return plmn_file(bytes, [](std::size_t n) { return plmn(200 + n / 2000, n / 2 % 1000); });
         }},
        {"long_numbers",
         [](std::size_t bytes) {
             // Numbers of 11 and 20 digits instead of three. The second lies just below 2 to the
             // power of 64, so it still fits a 64-bit size_t; a larger one would not.
             return plmn_file(bytes,
                              [](std::size_t n) { return plmn(10'000'000'000 + n, 18'446'744'073'709'551'000U); });
         }},
    };
    r.read = [](const std::string& input) {
        // A new object for each read, so that the duplicates found are those of this input and not
        // entries left by an earlier read.
        ozu::ozu_plmn_data data;
        ozu::ozu_plmn_data_xsde_packer_unpacker().unpack(input, data);
    };
    return r;
}

using ozu::bench::cost::one_long_run;
using ozu::bench::cost::repeated_between;

// Puts content in as it is, without escaping, so that it can hold further elements; plain text
// given here must not contain markup characters.
std::string element(const std::string& name, const std::string& content)
{
    return '<' + name + '>' + content + "</" + name + ">\n";
}

/// Indented as a file that people edit is, which keeps a whole file's elements within the document's bound.
std::string plmn_element(std::size_t mcc, std::size_t mnc)
{
    return "  <PLMN>\n    <MCC>" + std::to_string(mcc) + "</MCC>\n    <MNC>" + std::to_string(mnc) +
           "</MNC>\n  </PLMN>\n";
}

/// A distinct network of the world's codes for each `n`.
std::string distinct_plmn(std::size_t n)
{
    // n = 1234 gives 201/234. The remainder by 800 keeps the MCC within 200 to 999, so the codes
    // come round again at n = 800,000, and n = 110,260 is the SIM's own 310/260.
    return plmn_element(200 + n / 1000 % 800, n % 1000);
}

// The capabilities are finished elements, not bare values, and follow the name inside the same
// APNCapability.
std::string access_point(const std::string& name, const std::string& capabilities)
{
    return element("APNCapability", element("AccessPointName", name) + capabilities);
}

// The configuration file.

using ozu::bench::cost::storage_root;

// Leaves PRYLConfigParams open; whatever text is used as the tail has to close it.
const std::string config_head = R"(<?xml version="1.0" encoding="UTF-8"?>
<PRYLConfigParams xmlns="urn:3gpp:norvane:PRYL:ConfigFile" Version="1.0">
<System><ShutDownTimeThreshold>PT10M</ShutDownTimeThreshold></System>
<Unicast><HTTPRetryAttempts>1</HTTPRetryAttempts><HTTPRetryPeriod>PT1M</HTTPRetryPeriod></Unicast>
)";
// Head and tail are the two halves of one ServiceAnnouncement, cut where the device types go:
// after the wakeup duration and before the number of retries. Use them together.
const std::string config_announcement_head =
    "<ServiceAnnouncement>\n<ServiceDiscoveryWakeupDuration>PT15M</ServiceDiscoveryWakeupDuration>\n";
const std::string config_announcement_tail = "<ServiceDiscoveryNumberOfRetries>16</ServiceDiscoveryNumberOfRetries>\n"
                                             "</ServiceAnnouncement>\n";
const std::string config_levels = R"(<SignalToNoiseRatioMapping Level0="1" Level1="3" Level2="5" Level3="7" Level4="9"/>
)";
/// The SIM's network, which every file below lists first, so that each is taken.
const std::string sim_plmn = plmn_element(310, 260);

/// A configuration file whose carrier section lists the SIM's network, then what `pick(n)` makes.
template <typename Pick>
std::string config_with_networks(std::size_t bytes, Pick pick)
{
    // The SIM's network is part of the fixed head, so it is present even when bytes leaves no room
    // for anything that pick makes.
    return repeated_between(config_head + config_levels + "<CarrierNetworkParams>\n" + sim_plmn,
                            "</CarrierNetworkParams>\n</PRYLConfigParams>\n", bytes, pick);
}

/// A configuration file whose device types are what `pick(n)` makes.
template <typename Pick>
std::string config_with_devices(std::size_t bytes, Pick pick)
{
    // Here the carrier section comes after the repeated part. As repeated_between reserves the
    // whole tail before it adds an element, a full file still ends with the SIM's network and
    // closed elements.
    return repeated_between(config_head + config_announcement_head,
                            config_announcement_tail + config_levels + "<CarrierNetworkParams>\n" + sim_plmn +
                                "</CarrierNetworkParams>\n</PRYLConfigParams>\n",
                            bytes, pick);
}

// The minutes become an XML duration: device("Tablet", 5) has a WakeupDuration of PT5M.
std::string device(const std::string& type, std::size_t minutes)
{
    return "<ServiceDiscoveryPerDevice DeviceType=\"" + type + "\" WakeupDuration=\"PT" + std::to_string(minutes) +
           "M\"/>\n";
}

void read_config(const std::string& input)
{
    // Calling storage_root() here also sets the base paths of the storage, which has to happen
    // before the manager below keeps the update.
    const std::string path = storage_root() + "/config_params.xml";
    // Remembers which input the file holds, so that repeated reads of one input do not pay for
    // writing it again. It compares address and length, not content, so an input must stay in
    // place and unchanged between its reads.
    static std::pair<const char*, std::size_t> written{};
    if (written != std::pair(input.data(), input.size())) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the manager opens it. Truncating matters when a shorter input follows a longer
        // one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
        written = {input.data(), input.size()};
    }
    ozu::OzuConfigManager manager(ozu::OzuParamsManager::getConfigParams());
    // 310 and 260 are the codes in sim_plmn; change them together, or the inputs no longer list
    // the network that is asked for here.
    if (!manager.processUpdatedConfigFile(path, {310, 260}))
        std::abort(); // every input is a file that is taken
}

reader config_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // The networks of a carrier that roams widely: distinct, as a real list is.
    r.plain = [](std::size_t bytes) { return config_with_networks(bytes, distinct_plmn); };
    r.hostile = {
        {"one_plmn_repeated",
         [](std::size_t bytes) { return config_with_networks(bytes, [](std::size_t) { return sim_plmn; }); }},
        {"distinct_device_types",
         [](std::size_t bytes) {
             // Only the type differs, Type0, Type1 and so on; the duration stays at 30 minutes.
             return config_with_devices(bytes, [](std::size_t n) { return device("Type" + std::to_string(n), 30); });
         }},
        {"one_device_type_repeated",
         [](std::size_t bytes) {
             // The type stays the same while the duration changes, PT0M, PT1M, PT2M, so each
             // repetition brings a new value for a type already seen.
             return config_with_devices(bytes, [](std::size_t n) { return device("Tablet", n); });
         }},
        {"distinct_access_points",
         [](std::size_t bytes) {
             // Names run apn0, apn1 and on, each with a single capability, so the number of access
             // points grows with the size and not what each holds.
             return config_with_networks(bytes, [](std::size_t n) {
                 return access_point("apn" + std::to_string(n), element("NetworkCapability", "1"));
             });
         }},
        {"one_access_point_repeated",
         [](std::size_t bytes) {
             return config_with_networks(
                 bytes, [](std::size_t) { return access_point("internet", element("NetworkCapability", "1")); });
         }},
        {"one_access_point_of_many_capabilities",
         [](std::size_t bytes) {
             // The closing tag moves into the tail, so that everything repeated falls inside one
             // access point. That is also why the opening tag is written out below: element()
             // would close it at once.
             const std::string close = "</APNCapability>\n";
             return repeated_between(config_head + config_levels + "<CarrierNetworkParams>\n" + sim_plmn +
                                         "<APNCapability>\n" + element("AccessPointName", "internet"),
                                     close + "</CarrierNetworkParams>\n</PRYLConfigParams>\n", bytes,
                                     [](std::size_t n) { return element("NetworkCapability", std::to_string(n)); });
         }},
        {"long_uri",
         [](std::size_t bytes) {
             // This head and tail hide the file-level ones of the PLMN file. The announcement
             // holds nothing but the URI, and the run of letters takes up all the bytes that the
             // two leave.
             const std::string head = config_head + "<ServiceAnnouncement>\n<unicastSD_URI>http://a.example/";
             const std::string tail = "</unicastSD_URI>\n</ServiceAnnouncement>\n" + config_levels +
                                      "<CarrierNetworkParams>\n" + sim_plmn + "</CarrierNetworkParams>\n" +
                                      "</PRYLConfigParams>\n";
             return one_long_run(head, tail, bytes, 'a');
         }},
    };
    r.read = read_config;
    return r;
}

// The provisioning file.

const std::string provisioning_head = R"(<?xml version="1.0" encoding="UTF-8"?>
<PRYLProvisioningParams xmlns="urn:3gpp:norvane:PRYL:ProvisioningFile-1" Version="1.0">
<System><FECProcessingMaxMemorySize>6815744</FECProcessingMaxMemorySize></System>
)";
const std::string provisioning_tail = "</PRYLProvisioningParams>\n";

// Takes its files as finished elements, so one call can hold several, joined by the caller.
std::string service_class(const std::string& name, const std::string& uris)
{
    return "<PRYLServiceClass Name=\"" + name + "\">\n" + uris + "</PRYLServiceClass>\n";
}

std::string file_uri(const std::string& purpose, const std::string& uri)
{
    return "<PRYLFileURIs Purpose=\"" + purpose + "\">" + uri + "</PRYLFileURIs>\n";
}

/// Service classes made by `pick(n)`, and the SIM's network.
template <typename Pick>
std::string provisioning_with_classes(std::size_t bytes, Pick pick)
{
    // The classes fill Config, and the carrier section with the SIM's network follows in the tail,
    // so its length is already set aside however many classes fit.
    return repeated_between(provisioning_head + "<Config>\n",
                            "</Config>\n<CarrierNetworkParams>\n" + sim_plmn + "</CarrierNetworkParams>\n" +
                                provisioning_tail,
                            bytes, pick);
}

/// Networks, or access points after the networks, made by `pick(n)`.
template <typename Pick>
std::string provisioning_with_networks(std::size_t bytes, Pick pick)
{
    return repeated_between(provisioning_head + "<CarrierNetworkParams>\n" + sim_plmn,
                            "</CarrierNetworkParams>\n" + provisioning_tail, bytes, pick);
}

void read_provisioning(const std::string& input)
{
    // Takes the text itself, so unlike the readers of the configuration and debug files it writes
    // no file first. The parameters are a local value that starts from the defaults in each read.
    ozu::PRYLProvisioningParams params = ozu::OzuParamsManager::getDefaultProvisioningParams();
    ozu::OzuProvisioningManager manager(params);
    if (!manager.parseProvisioningFile(input, params))
        std::abort(); // every input is a file that is taken
}

reader provisioning_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // Service classes of their own, each with the two files that a class names.
    r.plain = [](std::size_t bytes) {
        // The number goes into both the class name and the host: n = 3 gives urn:example:class:3
        // with two files under files3.example.com, so classes share neither name nor URI.
        return provisioning_with_classes(bytes, [](std::size_t n) {
            const std::string host = "http://files" + std::to_string(n) + ".example.com/";
            return service_class("urn:example:class:" + std::to_string(n),
                                 file_uri("Bootstrap", host + "bootstrap.multipart") +
                                     file_uri("Config", host + "config.xml"));
        });
    };
    r.hostile = {
        {"one_class_of_many_files",
         [](std::size_t bytes) {
             // The class is opened in the head and closed in the tail, so only its file list
             // grows. All files have the same purpose and differ in the number that ends their
             // URI.
             const std::string close = "</PRYLServiceClass>\n";
             return repeated_between(provisioning_head + "<Config>\n<PRYLServiceClass Name=\"urn:example:files\">\n",
                                     close + "</Config>\n" + provisioning_tail, bytes, [](std::size_t n) {
                                         return file_uri("Config", "http://files.example.com/" + std::to_string(n));
                                     });
         }},
        {"one_class_name_repeated",
         [](std::size_t bytes) {
             return provisioning_with_classes(bytes, [](std::size_t) {
                 return service_class("urn:example:files", file_uri("Bootstrap", "http://files.example.com/b"));
             });
         }},
        {"distinct_plmns", [](std::size_t bytes) { return provisioning_with_networks(bytes, distinct_plmn); }},
        {"one_plmn_repeated",
         [](std::size_t bytes) { return provisioning_with_networks(bytes, [](std::size_t) { return sim_plmn; }); }},
        {"one_access_point_repeated",
         [](std::size_t bytes) {
             return provisioning_with_networks(
                 bytes, [](std::size_t) { return access_point("internet", element("NetworkCapability", "1")); });
         }},
        {"long_scratch_path",
         [](std::size_t bytes) {
             // Cuts the head before its System section and opens another in its place, so that the
             // document has just one, with the path as its only setting.
             const std::string head =
                 provisioning_head.substr(0, provisioning_head.find("<System>")) + "<System><ScratchSpacePath>sd/";
             const std::string tail = "</ScratchSpacePath></System>\n" + provisioning_tail;
             return one_long_run(head, tail, bytes, 'a');
         }},
    };
    r.read = read_provisioning;
    return r;
}

// The debug file.

const std::string debug_head = R"(<?xml version="1.0" encoding="UTF-8"?>
<PRYLDebugParams xmlns="urn:3gpp:norvane:PRYL:DebugFile">
<LogLevels>MW:3</LogLevels>
)";
const std::string debug_tail = "</PRYLDebugParams>\n";

// One call makes a whole TuneAwayStreamingParams with one service, so a file of many priorities
// repeats the outer element too.
std::string priority(std::size_t service, std::size_t level)
{
    return "<TuneAwayStreamingParams>\n  <ServiceID>" + std::to_string(service) + "</ServiceID>\n  <Priority>" +
           std::to_string(level) + "</Priority>\n</TuneAwayStreamingParams>\n";
}

void read_debug(const std::string& input)
{
    // Called for its effect: the base paths have to be set before map_path makes the debug file's
    // path from them.
    storage_root();
    const std::string path = csw::base::file::map_path(ozu::parameter_file::debug, csw::base::file::MOUNT_INTERNAL);
    // Kept apart from the one in read_config, since each goes with a file of its own.
    static std::pair<const char*, std::size_t> written{};
    if (written != std::pair(input.data(), input.size())) {
        // An output stream does not create folders, and storage_root() makes only the top one.
        // Folders that exist already are no error.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
        written = {input.data(), input.size()};
    }
    ozu::OzuDebugManager manager(ozu::PRYLDebugParams{});
    // No path is passed: the manager finds the file by itself, so it must have been written to the
    // mapped path above.
    if (manager.parse_debug_params() != ozu::PARAMETER_FILE_PARSE_SUCCESS)
        std::abort(); // every input is a file that is taken
}

reader debug_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // The priorities of many services, each its own.
    r.plain = [](std::size_t bytes) {
        // Services count from 1 and levels go round 0 to 5: n = 7 gives service 8 with level 1.
        return repeated_between(debug_head, debug_tail, bytes, [](std::size_t n) { return priority(n + 1, n % 6); });
    };
    r.hostile = {
        {"one_service_repeated",
         [](std::size_t bytes) {
             // The service is always 7 while the level goes round, so each entry gives it another
             // priority than the one before.
             return repeated_between(debug_head, debug_tail, bytes, [](std::size_t n) { return priority(7, n % 6); });
         }},
        // Elements of another namespace, which the reader passes over.
        {"foreign_elements",
         [](std::size_t bytes) {
             std::string head = debug_head;
             // 11 is the length of the text searched for, up to and including the bracket that
             // ends the root's start tag. The prefix has to be declared there, since the elements
             // below use it without declaring it themselves.
             head.replace(head.find("DebugFile\">"), 11, "DebugFile\" xmlns:x=\"urn:example:x\">");
             return repeated_between(head, debug_tail, bytes, [](std::size_t n) {
                 // 17 names taken in turn, x:Other0 to x:Other16, so the same name returns but
                 // never directly after itself.
                 const std::string name = "x:Other" + std::to_string(n % 17);
                 return "<" + name + ">1</" + name + ">\n";
             });
         }},
        {"long_log_levels",
         [](std::size_t bytes) {
             // Cuts off the head's own LogLevels and opens it anew, so that the long list is the
             // only one in the document.
             const std::string head = debug_head.substr(0, debug_head.find("<LogLevels>")) + "<LogLevels>";
             const std::string tail = "</LogLevels>\n" + debug_tail;
             std::string levels;
             // Each step adds five bytes and is taken only while more than eight are free, so a
             // filled document ends four to eight bytes short of the size asked for.
             while (head.size() + levels.size() + tail.size() + 8 < bytes)
                 levels += "MW:3,";
             return head + levels + tail;
         }},
    };
    r.read = read_debug;
    return r;
}

} // namespace

// Objects at namespace scope in one file are initialized in the order of their definitions, so
// keep these lines below the texts that the readers use.
OZU_COST_READER(plmn_file, plmn_reader);
OZU_COST_READER(debug_file, debug_reader);
OZU_COST_READER(config_file, config_reader);
OZU_COST_READER(provisioning_file, provisioning_reader);
