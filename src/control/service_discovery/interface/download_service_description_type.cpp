/*
 * Compares two session descriptions field by field, across all their members. The comparison stops
 * at the first difference, and each test carries its own message for the log. Inequality is
 * derived from equality, so a new member needs a test in `operator==` alone.
 */
#include "control/service_discovery/interface/download_service_description_type.h"

#include "control/service_discovery/interface/sd_log.h"

namespace ozu {

// Equality is strict: copies that differ only in `_service_id` or in the microseconds of
// `_timestamp` are unequal, and so are a redundancy level of -1 (none declared) and one of 0.
bool download_service_description_type::operator==(const download_service_description_type& other) const
{
    OZU_TRACE(sd_logger(), "download_service_description_type::operator ==() entering ");
    // The session and the timestamp are compared by their parts, as neither structure brings an
    // `operator==`. The channel sizes come first to give a differing count its own message. The
    // lists must then agree in order too: channels A, B do not equal B, A.
    return SD_SAME(_service_id == other._service_id, "download_service_description_type::operator == _service_id != "
                                                     "aDownloadServiceDescriptionType._service_id") &&
           SD_SAME(
               _session.tsi == other._session.tsi && _session.sourceIpPort == other._session.sourceIpPort,
               "download_service_description_type::operator == _session != aDownloadServiceDescriptionType._session") &&
           SD_SAME(_channel_list.size() == other._channel_list.size(),
                   "download_service_description_type::operator == _channel_list.size() != "
                   "aDownloadServiceDescriptionType._channel_list.size()") &&
           SD_SAME(_channel_list == other._channel_list,
                   "download_service_description_type::operator == *myListIter1 != *myListIter2") &&
           SD_SAME(_tmgi_list == other._tmgi_list, "download_service_description_type::operator == _tmgi_list != "
                                                   "aDownloadServiceDescriptionType._tmgi_list") &&
           SD_SAME(_sa_serviceid == other._sa_serviceid, "download_service_description_type::operator == _sa_serviceid "
                                                         "!= aDownloadServiceDescriptionType._sa_serviceid") &&
           SD_SAME(_serviceType == other._serviceType, "download_service_description_type::operator == _serviceType != "
                                                       "aDownloadServiceDescriptionType._serviceType") &&
           SD_SAME(_timestamp.tv_sec == other._timestamp.tv_sec,
                   "download_service_description_type::operator == _timestamp.tv_sec != "
                   "aDownloadServiceDescriptionType._timestamp.tv_sec") &&
           SD_SAME(_timestamp.tv_usec == other._timestamp.tv_usec,
                   "download_service_description_type::operator == _timestamp.tv_usec != "
                   "aDownloadServiceDescriptionType._timestamp.tv_usec") &&
           SD_SAME(_protocol == other._protocol, "download_service_description_type::operator == _protocol != "
                                                 "aDownloadServiceDescriptionType._protocol ") &&
           SD_SAME(_FECRedundancyLevel == other._FECRedundancyLevel,
                   "download_service_description_type::operator == _FECRedundancyLevel != "
                   "aDownloadServiceDescriptionType._FECRedundancyLevel ");
}

bool download_service_description_type::operator!=(const download_service_description_type& other) const
{
    OZU_TRACE(sd_logger(), "download_service_description_type::operator !=() entering ");
    // The result of `operator==` is negated outside `SD_SAME`, so the macro still sees true for
    // equal objects, and its message belongs to the unequal case.
    return !SD_SAME(*this == other,
                    "download_service_description_type::operator != *this == aDownloadServiceDescriptionType ");
}

} // namespace ozu
