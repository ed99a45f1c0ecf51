/*
 * Maps the whole service database to one `stored::ServiceDescriptionData` record and back, with
 * helpers for envelope items, initialisation segments, counters and times. The two functions at
 * the end drive the rest: services first, then the internal data, the segments and the envelope
 * items. Loading replaces the services as a whole, but adds segments and envelope items to those
 * the database already holds. The time helpers also serve the schedule records.
 */
#include "control/service_discovery/persistence/record_mapping.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/time_utils.h"
#include "foundation/vkosal/time.h"

namespace ozu::sd_persistence {

// The key is a parameter because the item does not carry it: it is the key of the database's
// envelope map. It is stored as `URI`, apart from the item's own `_metadata_uri`.
void pack(stored::EnvelopeItemType& out, const sd_envelopeItem& item, const std::string& key)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack EnvelopeItemType  entering ");
    out.URI(key);
    out.MetadataFragment(item._metadataFragment);
    out.Version(item._version);
    out.ContentType(item._content_type);
    out.MetadataURI(item._metadata_uri);
    pack(out.ValidFrom(), item._validFrom);
    pack(out.ValidUntil(), item._validUntil);
}

void unpack(const stored::EnvelopeItemType& in, sd_envelopeItem& item, std::string& key)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack EnvelopeItemType  entering ");
    key = in.URI();
    item._metadataFragment = in.MetadataFragment();
    item._version = in.Version();
    item._content_type = in.ContentType();
    item._metadata_uri = in.MetadataURI();
    unpack(in.ValidFrom(), item._validFrom);
    unpack(in.ValidUntil(), item._validUntil);
}

void pack(stored::ServiceDiscoveryInternalDataType& out, const sd_database_content& database)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ServiceDiscoveryInternalDataType Type entering ");
    out.UnusedFile() = database.getUnusedFileListRef();
    // The counters below are read through static members, so they belong to the process and not to
    // this one `database`.
    out.ServiceHandle(sd_database_content::getServiceHandleCounter());
    out.MPDCounter(sd_database_content::getMPDCounter());
    out.ISCounter(sd_database_content::getISCounter());
}

void unpack(const stored::ServiceDiscoveryInternalDataType& in, sd_database_content& database)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ServiceDiscoveryInternalDataType Type entering ");
    // The list is changed in a copy and handed back through the setter, not edited in place.
    std::vector<std::string> unused = database.getUnusedFileListRef();
    copy_values(in.UnusedFile(), unused);
    database.setUnusedFiles(std::move(unused));
    // Loading overwrites the counters for the whole process, so it should come before new handles
    // or file numbers are given out.
    sd_database_content::setServiceHandleCounter(in.ServiceHandle());
    sd_database_content::setMPDCounter(in.MPDCounter());
    sd_database_content::setISCounter(in.ISCounter());
}

// Gives the UTC calendar form of `seconds`, counted from 1970, or an empty text if the conversion
// to fields fails.
std::string calendar_text(std::int64_t seconds)
{
    std::string text;
    if (vkosal_tm fields{}; vkosal_time_gmtime(seconds, &fields))
        ozu_utils::formatDateTime(fields, text);
    return text;
}

// The instant is stored twice: as text for a human reader and as the number that `unpack` takes.
// For 86400 the text stands for 2 January 1970, 00:00:00 UTC.
void pack(stored::TimeType& out, std::uint64_t seconds)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack TimeType  entering ");
    out.CalenderTime(calendar_text(static_cast<std::int64_t>(seconds)));
    out.UnixTime(seconds);
}

void unpack(const stored::TimeType& in, std::uint64_t& seconds)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack TimeType  entering ");
    // The calendar text is not read, so editing it alone in a stored record changes nothing.
    seconds = in.UnixTime();
}

// Only the URI and the path are stored. The segment's bytes stay in the file at that path, which
// has to outlive the record.
void pack(stored::InitSegmentType& out, const sd_initSegment& segment)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack InitSegmentType  entering ");
    out.InitSegmentURI(segment.getUri());
    out.InitSegmentPhysicalLocation(segment._physical_location);
}

void unpack(const stored::InitSegmentType& in, sd_initSegment& segment)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack InitSegmentType  entering ");
    segment.setUri(in.InitSegmentURI());
    segment._physical_location = in.InitSegmentPhysicalLocation();
}

void pack(stored::ServiceDescriptionData& out, const sd_database_content& database)
{
    out.Version(persisted::service_database_version);
    out.LastUpdatedTime(calendar_text(vkosal_time_get()));

    // Read in place, under the lock: a copy of every service would cost as much again as the database.
    database.getServiceMapRef().for_each([&](std::int32_t handle, const sd_serviceDescription& service) {
        pack(out.UserServiceDescription().emplace_back(), service, handle);
    });

    pack(out.ServiceDiscoveryInternalData(), database);
    pack_each(out.InitSegment(), database.getPersistedListRef());
    out.EnvelopeItem().reserve(database.getCurrentURIEnvelopeItemMap().size());
    for (const auto& [key, item] : database.getCurrentURIEnvelopeItemMap())
        pack(out.EnvelopeItem().emplace_back(), *item, key);
}

// `Version` and `LastUpdatedTime` are not looked at here, so a caller that depends on the version
// has to compare it before this call.
void unpack(const stored::ServiceDescriptionData& in, sd_database_content& database)
{
    // The services are gathered in a local map and handed over in one call. If unpacking an entry
    // throws, the database still has its former services.
    sd_service_map services;
    for (const auto& entry : in.UserServiceDescription()) {
        sd_serviceDescription service;
        std::int32_t handle = 0;
        unpack(entry, service, handle);
        // If two entries carry the same handle, the first one stays and the later one is dropped.
        services.try_emplace(handle, std::move(service));
    }
    database.getServiceMapRef().replaceServiceMap(std::move(services));

    unpack(in.ServiceDiscoveryInternalData(), database);
    for (const auto& entry : in.InitSegment()) {
        csw::base::shared_ptr<sd_initSegment> segment;
        unpack(entry, segment);
        database.addInitSegment(std::move(segment));
    }
    // A key that the map already has keeps its present item, so a stored item does not override
    // one that is already there.
    for (const auto& entry : in.EnvelopeItem()) {
        auto item = csw::base::make_shared<sd_envelopeItem>();
        std::string key;
        unpack(entry, *item, key);
        database.getCurrentURIEnvelopeItemMap().try_emplace(std::move(key), std::move(item));
    }
}

} // namespace ozu::sd_persistence
