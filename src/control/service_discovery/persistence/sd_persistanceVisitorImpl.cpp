#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"

#include "control/service_discovery/persistence/record_mapping.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/utils/uri_utils.h"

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

bool sd_persistanceVisitorImpl::pack(const sd_database_content& database,
                                     const std::function<void(std::string_view piece)>& out) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack sd_serviceDescriptionDatabase Type in pieces entering ");
    stored::ServiceDescriptionData document;
    sd_persistence::pack(document, database);
    try {
        stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document), out);
        return true;
    } catch (const xml::serializer::exception& fault) {
        OZU_ERROR(sd_logger(), "sd_persistanceVisitorImpl::pack Error in packing - ", fault.text());
        return false;
    }
}

bool sd_persistanceVisitorImpl::pack(const sd_database_content& database, std::string& text) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack sd_serviceDescriptionDatabase Type entering ");
    stored::ServiceDescriptionData document;
    sd_persistence::pack(document, database);
    try {
        text = stored::ServiceDescriptionData_saggr.serialize(document, stored_layout(document));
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
