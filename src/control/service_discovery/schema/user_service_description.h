/*
 * Declares the user service description as a bundle of user services, each with its delivery
 * methods, once with the extensions up to Release 9 and once for Release 12. The bundle and the
 * user service are templates over the type one level down, so both documents share their members
 * while the nested types differ. Only the delivery method is extended by inheriting from the
 * earlier struct.
 */
#pragma once

#include "control/service_discovery/schema/user_service_extensions.h"

/// The main user service description, with the extension elements up to Release 9.
namespace userServiceDescription {

using accessGroupIdType = std::uint64_t;

struct nameType : std::string
{
    XML_OPTIONAL(std::string, lang);
};

struct requirementsType
{
    XML_SEQUENCE(std::uint32_t, feature);
};

struct accessGroupType
{
    XML_REQUIRED(accessGroupIdType, id);
    XML_SEQUENCE(std::string, accessBearer);
};

struct deliveryMethodType
{
    // Has the same type as the id of accessGroupType, so the two can be compared without a
    // conversion.
    XML_OPTIONAL(accessGroupIdType, accessGroupId);
    XML_OPTIONAL(std::string, associatedProcedureDescriptionURI);
    XML_OPTIONAL(std::string, protectionDescriptionURI);
    XML_REQUIRED(std::string, sessionDescriptionURI);
    XML_OPTIONAL(std::string, accessPointName);
    XML_OWNED(struct alternativeAccessDelivery, alternativeAccessDelivery);
    // The earlier document requires this first delimiter too; what sets Release 12 apart is the
    // second one, delimiter1.
    XML_REQUIRED(std::int8_t, delimiter);
};

/// What a user service has in both documents.
template <class DeliveryMethod>
struct basic_user_service
{
    // Required here, whereas a service schedule may leave its serviceId out. Code that matches the
    // two has to handle a schedule without one.
    XML_REQUIRED(std::string, serviceId);
    XML_OPTIONAL(std::string, serviceClass);
    XML_SEQUENCE(nameType, name);
    XML_SEQUENCE(std::string, serviceLanguage);
    XML_OWNED(requirementsType, requiredCapabilities);
    XML_SEQUENCE(DeliveryMethod, deliveryMethod);
    XML_SEQUENCE(accessGroupType, accessGroup);
    XML_OPTIONAL(serviceGroupType, serviceGroup);
    XML_OPTIONAL(struct initiationRandomization, initiationRandomization);
    XML_OPTIONAL(struct terminationRandomization, terminationRandomization);
    XML_OWNED(struct Registration, Registration);
    XML_OPTIONAL(struct mediaPresentationDescription, mediaPresentationDescription);
    XML_OPTIONAL(struct schedule, schedule);
    XML_OWNED(struct availabilityInfo, availabilityInfo);
    XML_REQUIRED(std::int8_t, delimiter);
};

/// The root of either document.
template <class UserService>
struct basic_bundle
{
    XML_OPTIONAL(std::string, fecDescriptionURI);
    // The struct accepts an empty list; it is the required() in BUNDLE_ROWS that asks for at least
    // one user service.
    XML_SEQUENCE(UserService, userServiceDescription);
    XML_OPTIONAL(struct initiationRandomization, initiationRandomization);
    XML_OPTIONAL(struct terminationRandomization, terminationRandomization);
    XML_REQUIRED(std::uint32_t, schemaVersion);
};

struct userServiceDescriptionType : basic_user_service<deliveryMethodType>
{};

struct bundleDescriptionType : basic_bundle<userServiceDescriptionType>
{};

/// Skips whatever follows the first delimiter of a user service or a delivery method.
extern const xml::document<bundleDescriptionType> bundleDescription_paggr;

} // namespace userServiceDescription

/// The Release 12 user service description.
namespace userServiceDescription_r12 {

using userServiceDescription::accessGroupIdType;
using userServiceDescription::accessGroupType;
using userServiceDescription::nameType;
using userServiceDescription::requirementsType;

using p_serviceAreaType = xml::list<std::uint16_t>;

struct deliveryMethodType : userServiceDescription::deliveryMethodType
{
    XML_OPTIONAL(std::uint8_t, group);
    XML_OPTIONAL(std::string, PLMN);
    // One attribute that holds a whole list of numbers, whereas serviceArea below is an element
    // that repeats with one number each. The XML name, p-serviceArea, has a hyphen that C++ does
    // not allow in a name, so the table supplies it with named().
    XML_OWNED(p_serviceAreaType, p_serviceArea);
    XML_OPTIONAL(bool, inbandMetadata);
    XML_SEQUENCE(std::string, unicastAccessURI);
    XML_SEQUENCE(userServiceDescription::broadcastAppService, broadcastAppService);
    XML_OWNED(userServiceDescription::unicastAppService, unicastAppService);
    XML_SEQUENCE(std::string, appComponent);
    XML_SEQUENCE(std::uint16_t, serviceArea);
    XML_REQUIRED(std::int8_t, delimiter1);
};

// Built on the template and not on the earlier userServiceDescriptionType, as its delivery methods
// are of the Release 12 type. A reference to one cannot be passed for the other.
struct userServiceDescriptionType : userServiceDescription::basic_user_service<deliveryMethodType>
{
    XML_OWNED(userServiceDescription::appServiceType, appService);
    XML_OWNED(userServiceDescription::KeepUpdatedService, KeepUpdatedService);
    XML_OWNED(userServiceDescription::mooDConfiguration, mooDConfiguration);
    XML_OPTIONAL(userServiceDescription::consumptionReporting, consumptionReporting);
    XML_REQUIRED(std::int8_t, delimiter1);
};

struct bundleDescriptionType : userServiceDescription::basic_bundle<userServiceDescriptionType>
{};

/// Refuses a user service or a delivery method with only one delimiter, which is how an earlier fragment is told apart.
extern const xml::document<bundleDescriptionType> bundleDescription_paggr;

} // namespace userServiceDescription_r12
