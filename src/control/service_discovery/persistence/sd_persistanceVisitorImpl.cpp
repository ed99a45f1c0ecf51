#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"

#include "control/service_discovery/persistence/record_mapping.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/uri_utils.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

namespace ozu {
namespace {

namespace stored = SDServiceDescriptionData;

// Generous sizes of the text of one entry.
constexpr std::size_t service_size = 6144;
constexpr std::size_t envelope_item_size = 768;

xml::write_options stored_layout(const stored::ServiceDescriptionData& document)
{
    xml::write_options options;
    options.declaration = true;
    options.schema_location = "AnnouncementXSD.xsd";
    options.default_namespace = "urn:3gpp:ns:metadata"; // No element is in it.
    // Texts come from the air in any encoding, and one of them must not keep the whole database from being stored.
    options.replace_illegal_text = true;
    options.expected_size =
        document.UserServiceDescription().size() * service_size + document.EnvelopeItem().size() * envelope_item_size;
    return options;
}

} // namespace

namespace {

/// What a stored text holds, as its next start's reader counts it: its bytes, its elements (by their start tags) and
/// its attributes (by the starts of their values; a text that holds `="` counts more, never fewer).
struct document_counts
{
    std::size_t bytes = 0;
    std::size_t elements = 0;
    std::size_t attributes = 0;

    document_counts& operator+=(const document_counts& other)
    {
        bytes += other.bytes;
        elements += other.elements;
        attributes += other.attributes;
        return *this;
    }
    bool within(const xml::limits& limits) const
    {
        return bytes <= limits.size && elements <= limits.elements && attributes <= limits.attributes;
    }
};

/// The same counts of a text that comes in pieces.
class running_counts
{
public:
    void add(std::string_view piece)
    {
        _counts.bytes += piece.size();
        for (const char c : piece) {
            if (_last == '<' && c != '/' && c != '?' && c != '!')
                ++_counts.elements;
            else if (_last == '=' && c == '"')
                ++_counts.attributes;
            _last = c;
        }
    }
    const document_counts& counts() const { return _counts; }

private:
    document_counts _counts;
    char _last = 0;
};

document_counts counts_of(std::string_view text)
{
    document_counts counts;
    counts.bytes = text.size();
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] != '/' && text[at + 1] != '?' && text[at + 1] != '!')
            ++counts.elements;
    }
    for (std::size_t at = text.find("=\""); at != std::string_view::npos; at = text.find("=\"", at + 2))
        ++counts.attributes;
    return counts;
}

/// The services that the last write left out, to log the first write that leaves any out. One database writes.
std::atomic<std::size_t> unstored_services{0};

/// Keeps the whole of `document` when its text keeps within `bounds`; else the services, in handle order, whose text
/// keeps the whole within them, and no envelope item, so that the next announcement brings those left out back as new.
/// Each service is written once alone, in a document that holds nothing else, to learn what it costs: the init
/// segments and unused files are not written again for each. Returns how many are left out.
std::size_t keep_within_bounds(stored::ServiceDescriptionData& document, const xml::limits& bounds)
{
    std::vector<stored::UserServiceDescriptionType> services = std::move(document.UserServiceDescription());
    document.UserServiceDescription().clear();
    stored::ServiceDescriptionData probe;
    const document_counts empty =
        counts_of(stored::ServiceDescriptionData_saggr.serialize(probe, stored_layout(probe)));
    std::vector<document_counts> costs;
    costs.reserve(services.size());
    document_counts all = counts_of(stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document)));
    for (auto& service : services) {
        probe.UserServiceDescription().push_back(std::move(service));
        document_counts alone = counts_of(stored::ServiceDescriptionData_saggr.serialize(probe, stored_layout(probe)));
        alone.bytes -= std::min(alone.bytes, empty.bytes);
        alone.elements -= std::min(alone.elements, empty.elements);
        alone.attributes -= std::min(alone.attributes, empty.attributes);
        service = std::move(probe.UserServiceDescription().back());
        probe.UserServiceDescription().clear();
        costs.push_back(alone);
        all += alone;
    }
    if (all.within(bounds)) {
        document.UserServiceDescription() = std::move(services);
        return 0;
    }
    document.EnvelopeItem().clear();
    document_counts total =
        counts_of(stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document)));
    std::vector<stored::UserServiceDescriptionType> kept;
    for (std::size_t at = 0; at < services.size(); ++at) {
        document_counts with = total;
        with += costs[at];
        if (!with.within(bounds))
            continue;
        total = with;
        kept.push_back(std::move(services[at]));
    }
    const std::size_t unstored = services.size() - kept.size();
    document.UserServiceDescription() = std::move(kept);
    return unstored;
}

/// Logs the first write that leaves services out, and counts for the next.
void note_unstored(std::size_t unstored, const xml::limits& bounds)
{
    if (unstored != 0 && unstored_services.load() == 0)
        OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                  " leaves out ", unstored, " services and the envelope, past the ", bounds.size, " bytes, ",
                  bounds.elements, " elements and ", bounds.attributes, " attributes that it may take");
    unstored_services = unstored;
}

/// Thrown by the sink of a text in pieces once it has passed its bounds: what was written so far is no document.
struct past_the_bounds
{};

} // namespace

void sd_persistanceVisitorImpl::forget_unstored_services()
{
    unstored_services = 0;
}

bool sd_persistanceVisitorImpl::pack(const sd_database_content& database,
                                     const std::function<void(std::string_view piece)>& out, bool& past_bounds) const
{
    return pack(database, out, past_bounds, xml::bounds::of_a_stored_table);
}

bool sd_persistanceVisitorImpl::pack(const sd_database_content& database,
                                     const std::function<void(std::string_view piece)>& out, bool& past_bounds,
                                     const xml::limits& bounds) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack sd_serviceDescriptionDatabase Type in pieces entering ");
    stored::ServiceDescriptionData document;
    sd_persistence::pack(document, database);
    try {
        // Each service is measured first, so that the whole text is written once, never held, and costs the same
        // whether or not it passes the bounds. It is counted as it goes too: were the measure wrong, a text past the
        // bounds is given up at once.
        const std::size_t unstored = keep_within_bounds(document, bounds);
        running_counts counts;
        stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document), [&](std::string_view piece) {
            counts.add(piece);
            if (!counts.counts().within(bounds))
                throw past_the_bounds{};
            out(piece);
        });
        note_unstored(unstored, bounds);
        return true;
    } catch (const past_the_bounds&) {
        past_bounds = true;
        OZU_ERROR(sd_logger(), "sd_persistanceVisitorImpl::pack the services kept still pass the bounds");
        return false;
    } catch (const xml::serializer::exception& fault) {
        OZU_ERROR(sd_logger(), "sd_persistanceVisitorImpl::pack Error in packing - ", fault.text());
        return false;
    }
}

bool sd_persistanceVisitorImpl::pack(const sd_database_content& database, std::string& text) const
{
    return pack(database, text, xml::bounds::of_a_stored_table);
}

bool sd_persistanceVisitorImpl::pack(const sd_database_content& database, std::string& text,
                                     const xml::limits& bounds) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack sd_serviceDescriptionDatabase Type entering ");
    stored::ServiceDescriptionData document;
    sd_persistence::pack(document, database);
    try {
        text = stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document));
        // A table past the bounds of its reader is refused whole at the next start: services are left out instead,
        // the newest first, and return with the next announcement.
        std::size_t unstored = 0;
        if (!counts_of(text).within(bounds)) {
            unstored = keep_within_bounds(document, bounds);
            text = stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document));
        }
        note_unstored(unstored, bounds);
        return true;
    } catch (const xml::serializer::exception& fault) {
        OZU_ERROR(sd_logger(), "sd_persistanceVisitorImpl::pack Error in packing - ", fault.text());
        return false;
    }
}

namespace {

/// The stored counters go on from where they stood. Past this one the next service handle would no longer be a
/// positive 32-bit number, and a file number would soon wrap onto one in use: such a file counts as damaged. So does
/// a service whose own handle lies past it, which would be restored as a negative one.
constexpr std::uint32_t highest_stored_counter = 2147483646;

bool within_counter_range(const char* name, std::uint32_t value)
{
    if (value <= highest_stored_counter)
        return true;
    OZU_ERROR(sd_logger(), "The stored ", name, ' ', value, " is outside 0 to ", highest_stored_counter);
    return false;
}

bool numbers_in_range(const stored::ServiceDescriptionData& document)
{
    const stored::ServiceDiscoveryInternalDataType& counters = document.ServiceDiscoveryInternalData();
    if (!within_counter_range("ServiceHandle", counters.ServiceHandle()) ||
        !within_counter_range("MPDCounter", counters.MPDCounter()) ||
        !within_counter_range("ISCounter", counters.ISCounter()))
        return false;
    for (const auto& service : document.UserServiceDescription()) {
        if (!within_counter_range("ServiceHandleID", service.ServiceHandleID()))
            return false;
    }
    return true;
}

} // namespace

bool sd_persistanceVisitorImpl::unpack(const std::string& text, sd_database_content& database) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack sd_serviceDescriptionDatabase Type entering ");
    try {
        const auto document = stored::ServiceDescriptionData_paggr.parse(text, xml::bounds::of_a_stored_table);
        if (!numbers_in_range(*document))
            return false;
        sd_persistence::unpack(*document, database);
        return true;
    } catch (const xml::parser::exception& fault) {
        OZU_ERROR(sd_logger(), "Unable to parse file ", fault.line(), ' ', fault.column(), ": ", fault.text());
        return false;
    }
}

bool sd_persistanceVisitorImpl::pack_change(const sd_database_content& database,
                                            const std::vector<changed_service>& services,
                                            const sd_init_segment_list& init_segments,
                                            const std::vector<std::string>& item_uris,
                                            const std::vector<std::string>& unused, std::string& record,
                                            std::size_t most) const
{
    stored::ServiceDescriptionData document;
    document.Version(persisted::service_database_version);
    for (const auto& [handle, service] : services)
        sd_persistence::pack(document.UserServiceDescription().emplace_back(), *service, handle);
    stored::ServiceDiscoveryInternalDataType& counters = document.ServiceDiscoveryInternalData();
    counters.UnusedFile() = unused;
    counters.ServiceHandle(sd_database_content::getServiceHandleCounter());
    counters.MPDCounter(sd_database_content::getMPDCounter());
    counters.ISCounter(sd_database_content::getISCounter());
    sd_persistence::pack_each(document.InitSegment(), init_segments);
    const sd_envelope_map& items = database.getCurrentURIEnvelopeItemMap();
    for (const std::string& uri : item_uris) {
        if (const auto item = items.find(uri); item != items.end() && item->second)
            sd_persistence::pack(document.EnvelopeItem().emplace_back(), *item->second, uri);
    }
    record.clear();
    try {
        // A change of much is not held whole before it is found to be too large for the log.
        stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document), [&](std::string_view piece) {
            if (piece.size() > most - record.size())
                throw past_the_bounds{};
            record.append(piece);
        });
        return true;
    } catch (const past_the_bounds&) {
        record.clear();
        return false;
    } catch (const xml::serializer::exception& fault) {
        OZU_ERROR(sd_logger(), "sd_persistanceVisitorImpl::pack_change Error in packing - ", fault.text());
        return false;
    }
}

std::optional<std::string> sd_persistanceVisitorImpl::stored_form(const sd_serviceDescription& service) const
{
    try {
        stored::ServiceDescriptionData document;
        sd_persistence::pack(document.UserServiceDescription().emplace_back(), service, 0);
        return stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document));
    } catch (const xml::serializer::exception&) {
        return std::nullopt;
    }
}

bool sd_persistanceVisitorImpl::replay_change(const std::string& record, sd_database_content& database) const
{
    try {
        const auto document = stored::ServiceDescriptionData_paggr.parse(record, xml::bounds::of_a_stored_table);
        if (!numbers_in_range(*document))
            return false;
        for (const auto& entry : document->UserServiceDescription()) {
            sd_serviceDescription service;
            std::int32_t handle = 0;
            sd_persistence::unpack(entry, service, handle);
            database.getServiceMapRef().putServiceDescription(handle, service);
        }
        const stored::ServiceDiscoveryInternalDataType& counters = document->ServiceDiscoveryInternalData();
        for (const std::string& file : counters.UnusedFile())
            database.pushUnusedFile(file);
        for (const auto& entry : document->InitSegment()) {
            csw::base::shared_ptr<sd_initSegment> segment;
            sd_persistence::unpack(entry, segment);
            database.takeInitSegment(std::move(segment));
        }
        sd_database_content::setServiceHandleCounter(counters.ServiceHandle());
        sd_database_content::setMPDCounter(counters.MPDCounter());
        sd_database_content::setISCounter(counters.ISCounter());
        for (const auto& entry : document->EnvelopeItem()) {
            auto item = csw::base::make_shared<sd_envelopeItem>();
            std::string key;
            sd_persistence::unpack(entry, *item, key);
            database.getCurrentURIEnvelopeItemMap()[key] = std::move(item);
        }
        return true;
    } catch (const xml::parser::exception& fault) {
        OZU_ERROR(sd_logger(), "Unable to parse a logged change ", fault.line(), ' ', fault.column(), ": ",
                  fault.text());
        return false;
    }
}

bool sd_persistanceVisitorImpl::copyServiceDescription(const sd_serviceDescription& source,
                                                       sd_serviceDescription& destination) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::copyServiceDescription  entering ");
    sd_serviceDescription::copyServiceDescription(source, destination);
    for (const int which : {0, 1}) {
        sd_mpd* mpd = (which == 0 ? destination._mpd : destination._mpdR12).get();
        std::string path;
        if (!mpd || !get_mpd_physical_location(which, destination, path))
            continue;
        mpd->_physical_location = path;
        OZU_DEBUG(sd_logger(),
                  "sd_persistanceVisitorImpl::copyServiceDescription  aDestination._mpd->_physical_location is  ",
                  path);
    }
    return true;
}

bool sd_persistanceVisitorImpl::get_mpd_physical_location(int which, const sd_serviceDescription& service,
                                                          std::string& path) const
{
    OZU_DEBUG(sd_logger(), "sd_persistanceVisitorImpl::get_mpd_physical_location() invoked for service ",
              service._serviceId);
    const sd_mpd* mpd = which == 0 ? service._mpd.get() : which == 1 ? service._mpdR12.get() : nullptr;
    if (!mpd) {
        OZU_ERROR(
            sd_logger(),
            "sd_persistanceVisitorImpl::get_mpd_physical_location()  Get MPD: Couldn't find mpd for service Id : ",
            service._serviceId);
        return false;
    }
    path = get_completeMPDFilePath_forGivenMPDFile(
        ozu_utils::get_filename_fromGivenCompleteFilePath(mpd->_physical_location));
    return true;
}

} // namespace ozu
