#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"

#include "control/service_discovery/persistence/record_mapping.h"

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

bool sd_persistanceVisitorImpl::unpack(const std::string& text, sd_database_content& database) const
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack sd_serviceDescriptionDatabase Type entering ");
    try {
        sd_persistence::unpack(*stored::ServiceDescriptionData_paggr.parse(text), database);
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
    for (const sd_mpd* mpd : {destination._mpd.get(), destination._mpdR12.get()}) {
        if (mpd)
            OZU_DEBUG(sd_logger(),
                      "sd_persistanceVisitorImpl::copyServiceDescription  aDestination._mpd->_physical_location is  ",
                      mpd->_physical_location);
    }
    return true;
}

} // namespace ozu
