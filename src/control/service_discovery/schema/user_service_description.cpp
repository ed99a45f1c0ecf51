/*
 * Binds the user service description to XML in two sets of tables, one with the extension elements
 * up to Release 9 and one for Release 12. Both start from a bundleDescription root in ns_2005 and
 * share rows through macros. An element goes by its name and its namespace together, so a row that
 * is copied or moved must keep its in(). The first set passes over Release 12 content through
 * other_elements and any_attributes, while the second has rows for it, up to a second delimiter.
 * Extension elements such as serviceGroup also have documents of their own, with the element as
 * the root.
 */
#include "control/service_discovery/schema/user_service_description.h"

#include "control/service_discovery/interface/schema_version.h"
#include "foundation/xml_binding/table.h"

using ozu::schema_version_namespace;

// Unlike those of the other fragments, these namespaces spell "3GPP" in capitals.
constexpr std::string_view ns_2005 = "urn:3GPP:metadata:2005:MBMS:userServiceDescription";
// The unicastAccessURI that stands directly in a Release 12 delivery method is in this namespace.
// The element of the same name within alternativeAccessDelivery is in ns_2008, so the two are not
// interchangeable.
constexpr std::string_view ns_2007 = "urn:3GPP:metadata:2007:MBMS:userServiceDescription";
// Registration and alternativeAccessDelivery are in this namespace, and so are their child
// elements, whose rows have no in() and take the namespace of the table.
constexpr std::string_view ns_2008 = "urn:3GPP:metadata:2008:MBMS:userServiceDescription";
// The serviceArea within an infoBinding belongs to this namespace; the one in a Release 12
// delivery method or a broadcastAppService belongs to ns_2013.
constexpr std::string_view ns_2009 = "urn:3GPP:metadata:2009:MBMS:userServiceDescription";
// The schedule description has a constant of this name with another value. Each is local to its
// own translation unit; if both sources were compiled as one unit, the definitions would clash.
constexpr std::string_view ns_2013 = "urn:3GPP:metadata:2013:MBMS:userServiceDescription";

// clang-format off

// The rows that several types have.
#define BASE_PATTERNS XML_ELEMENT(basePattern).required().as(xml::xs_anyURI)

// Only the attributes are shared. Release 12 has unicastAccessURI ahead of
// alternativeAccessDelivery, so each table has to list the elements of a delivery method itself.
// In the struct, sessionDescriptionURI is the one required member of this group, and the other
// four may be absent.
#define DELIVERY_METHOD_ATTRIBUTES                                                                                     \
    XML_ATTRIBUTE(accessGroupId).as(xml::xs_nonNegativeInteger),                                                       \
    XML_ATTRIBUTE(associatedProcedureDescriptionURI).as(xml::xs_anyURI),                                               \
    XML_ATTRIBUTE(protectionDescriptionURI).as(xml::xs_anyURI),                                                        \
    XML_ATTRIBUTE(sessionDescriptionURI).as(xml::xs_anyURI),                                                           \
    XML_ATTRIBUTE(accessPointName).as(xml::xs_anyURI)

// The list ends with the first delimiter, which is where the releases part: the earlier table goes
// on with other_elements, the Release 12 one with appService and the rows up to its second
// delimiter. A row that only Release 12 has must go into that table and not in here. As
// deliveryMethod is a sequence and could be empty by its type, required() is what asks for at
// least one.
#define USER_SERVICE_ROWS                                                                                              \
    XML_ATTRIBUTE(serviceId).as(xml::xs_anyURI),                                                                       \
    XML_ATTRIBUTE(serviceClass).in(ns_2007),                                                                           \
    XML_ELEMENT(name),                                                                                                 \
    XML_ELEMENT(serviceLanguage).as(xml::xs_language),                                                                 \
    XML_ELEMENT(requiredCapabilities),                                                                                 \
    XML_ELEMENT(deliveryMethod).required(),                                                                            \
    XML_ELEMENT(accessGroup),                                                                                          \
    XML_ELEMENT(serviceGroup).in(ns_2007),                                                                             \
    XML_ELEMENT(initiationRandomization).in(ns_2007),                                                                  \
    XML_ELEMENT(terminationRandomization).in(ns_2007),                                                                 \
    XML_ELEMENT(Registration).in(ns_2008),                                                                             \
    XML_ELEMENT(mediaPresentationDescription).in(ns_2009),                                                             \
    XML_ELEMENT(schedule).in(ns_2009),                                                                                 \
    XML_ELEMENT(availabilityInfo).in(ns_2009),                                                                         \
    XML_ELEMENT(delimiter).in(schema_version_namespace)

// The two randomizations can stand here, for the bundle, as well as in a user service, with the
// same types and the same namespace. The schemaVersion row comes after the user services, whereas
// the schedule description has it ahead of its schedules.
#define BUNDLE_ROWS                                                                                                    \
    XML_ATTRIBUTE(fecDescriptionURI).as(xml::xs_anyURI),                                                               \
    XML_ELEMENT(userServiceDescription).required(),                                                                    \
    XML_ELEMENT(initiationRandomization).in(ns_2007),                                                                  \
    XML_ELEMENT(terminationRandomization).in(ns_2007),                                                                 \
    XML_ELEMENT(schemaVersion).in(schema_version_namespace)

namespace userServiceDescription {

// The name of the struct does not reach the XML. The element is called serviceGroup because the
// row in USER_SERVICE_ROWS and the root below say so.
XML_TYPE(serviceGroupType, ns_2007, XML_ATTRIBUTE(groupID).as(xml::xs_anyURI))

XML_TYPE(initiationRandomization, ns_2007,
         XML_ATTRIBUTE(initiationStartTime),
         XML_ATTRIBUTE(protectionPeriod),
         XML_ATTRIBUTE(randomTimePeriod))

XML_TYPE(terminationRandomization, ns_2007, XML_ATTRIBUTE(protectionPeriod), XML_ATTRIBUTE(randomTimePeriod))

XML_TYPE(alternativeAccessDelivery, ns_2008,
         XML_ATTRIBUTE(timeShiftingBuffer),
         XML_ELEMENT(unicastAccessURI).as(xml::xs_anyURI))

XML_TYPE(Registration, ns_2008,
         XML_ATTRIBUTE(registrationThreshold),
         XML_ELEMENT(registrationURL).required().as(xml::xs_anyURI))

XML_TYPE(mediaPresentationDescription, ns_2009, XML_ELEMENT(mpdURI).as(xml::xs_anyURI))
XML_TYPE(schedule, ns_2009, XML_ELEMENT(scheduleDescriptionURI).as(xml::xs_anyURI))
XML_TYPE(infoBinding, ns_2009, XML_ELEMENT(serviceArea), XML_ELEMENT(radioFrequency).required())
XML_TYPE(availabilityInfo, ns_2009, XML_ELEMENT(infoBinding).required())

XML_TYPE(identicalContent, ns_2013, BASE_PATTERNS, xml::other_elements, xml::any_attributes)
XML_TYPE(alternativeContent, ns_2013, BASE_PATTERNS, xml::other_elements, xml::any_attributes)
XML_TYPE(unicastAppService, ns_2013, BASE_PATTERNS, xml::other_elements, xml::any_attributes)

XML_TYPE(broadcastAppService, ns_2013,
         BASE_PATTERNS,
         XML_ELEMENT(serviceArea),
         xml::other_elements, xml::any_attributes)

XML_TYPE(appServiceType, ns_2013,
         XML_ATTRIBUTE(appServiceDescriptionURI).as(xml::xs_anyURI),
         XML_ATTRIBUTE(mimeType),
         XML_ELEMENT(identicalContent),
         XML_ELEMENT(alternativeContent),
         xml::other_elements, xml::any_attributes)

XML_TYPE(KeepUpdatedService, ns_2013, XML_ELEMENT(registrationServer).required().as(xml::xs_anyURI))

XML_TYPE(consumptionReporting, ns_2013,
         XML_ATTRIBUTE(consumptionReportingURI).as(xml::xs_anyURI),
         xml::other_elements, xml::any_attributes)

XML_TYPE(dASHContent, ns_2013, XML_ATTRIBUTE(rule), xml::any_attributes)
XML_TYPE(mooDHeaderAttachment, ns_2013, XML_ELEMENT(dASHContent), xml::other_elements)

XML_TYPE(mooDConfiguration, ns_2013,
         XML_ATTRIBUTE(locationType),
         XML_ELEMENT(proxyServer).as(xml::xs_anyURI),
         XML_ELEMENT(mooDHeaderAttachment),
         xml::other_elements, xml::any_attributes)

XML_TYPE(nameType, ns_2005, XML_TEXT(), XML_ATTRIBUTE(lang).as(xml::xs_language))
XML_TYPE(requirementsType, ns_2005, XML_ELEMENT(feature).required())

XML_TYPE(accessGroupType, ns_2005,
         XML_ATTRIBUTE(id).as(xml::xs_nonNegativeInteger),
         XML_ELEMENT(accessBearer).required())

XML_TYPE(deliveryMethodType, ns_2005,
         DELIVERY_METHOD_ATTRIBUTES,
         XML_ELEMENT(alternativeAccessDelivery).in(ns_2008),
         XML_ELEMENT(delimiter).in(schema_version_namespace),
         xml::other_elements, xml::any_attributes)

XML_TYPE(userServiceDescriptionType, ns_2005, USER_SERVICE_ROWS, xml::other_elements, xml::any_attributes)
XML_TYPE(bundleDescriptionType, ns_2005, BUNDLE_ROWS, xml::other_elements, xml::any_attributes)
// clang-format on

constexpr xml::document<bundleDescriptionType> bundleDescription_paggr =
    xml::root<bundleDescriptionType>(ns_2005, "bundleDescription");

// These documents get external linkage from their extern declarations in the extensions header. A
// constexpr object that is added here without one stays local to this translation unit, and uses
// elsewhere fail to link.
constexpr xml::document<serviceGroupType> serviceGroup_paggr = xml::root<serviceGroupType>(ns_2007, "serviceGroup");
constexpr xml::document<initiationRandomization> initiationRandomization_paggr =
    xml::root<initiationRandomization>(ns_2007, "initiationRandomization");
// Unlike its counterpart for initiation, this type has no start time; both of its attributes are
// required members.
constexpr xml::document<terminationRandomization> terminationRandomization_paggr =
    xml::root<terminationRandomization>(ns_2007, "terminationRandomization");
// Matches the element that a Release 12 delivery method holds directly. The one inside
// alternativeAccessDelivery has another namespace and does not fit this root.
constexpr xml::document<std::string> unicastAccessURI_paggr =
    xml::root<std::string, xml::xs_anyURI>(ns_2007, "unicastAccessURI");

// Both parts may be missing: the buffer then has its default of 0, and the list of URIs is empty,
// as its row has no required().
constexpr xml::document<alternativeAccessDelivery> alternativeAccessDelivery_paggr =
    xml::root<alternativeAccessDelivery>(ns_2008, "alternativeAccessDelivery");
// At least one registrationURL must be there, while registrationThreshold may be left out and is
// then 100.
constexpr xml::document<Registration> Registration_paggr = xml::root<Registration>(ns_2008, "Registration");

constexpr xml::document<mediaPresentationDescription> mediaPresentationDescription_paggr =
    xml::root<mediaPresentationDescription>(ns_2009, "mediaPresentationDescription");
// A schedule here is only a reference: it holds the URI of a schedule description, not the start
// and stop times themselves.
constexpr xml::document<schedule> schedule_paggr = xml::root<schedule>(ns_2009, "schedule");
// The demand for content goes down two levels: availabilityInfo needs an infoBinding, and that
// needs a radioFrequency. Its list of service areas may be empty.
constexpr xml::document<availabilityInfo> availabilityInfo_paggr =
    xml::root<availabilityInfo>(ns_2009, "availabilityInfo");

// The serviceArea list is all that sets this type apart from unicastAppService; both need at least
// one basePattern.
constexpr xml::document<broadcastAppService> broadcastAppService_paggr =
    xml::root<broadcastAppService>(ns_2013, "broadcastAppService");
constexpr xml::document<unicastAppService> unicastAppService_paggr =
    xml::root<unicastAppService>(ns_2013, "unicastAppService");
constexpr xml::document<appServiceType> appService_paggr = xml::root<appServiceType>(ns_2013, "appService");
// Plain text with no lexical type of its own, so xml::root takes a single template argument here,
// unlike for the URI documents.
constexpr xml::document<std::string> appComponent_paggr = xml::root<std::string>(ns_2013, "appComponent");
// The value is held in 16 bits, so 65535 is the largest area number that fits.
constexpr xml::document<std::uint16_t> serviceArea_paggr = xml::root<std::uint16_t>(ns_2013, "serviceArea");
constexpr xml::document<KeepUpdatedService> KeepUpdatedService_paggr =
    xml::root<KeepUpdatedService>(ns_2013, "KeepUpdatedService");
constexpr xml::document<consumptionReporting> consumptionReporting_paggr =
    xml::root<consumptionReporting>(ns_2013, "consumptionReporting");
// The struct requires mooDHeaderAttachment but leaves the dASHContent within it optional, so an
// attachment element without content is enough for the model.
constexpr xml::document<mooDConfiguration> mooDConfiguration_paggr =
    xml::root<mooDConfiguration>(ns_2013, "mooDConfiguration");

} // namespace userServiceDescription

namespace userServiceDescription_r12 {

// clang-format off
XML_TYPE(deliveryMethodType, ns_2005,
         DELIVERY_METHOD_ATTRIBUTES,
         XML_ATTRIBUTE(group),
         XML_ATTRIBUTE(PLMN),
         XML_ATTRIBUTE(p_serviceArea).named("p-serviceArea"),
         XML_ATTRIBUTE(inbandMetadata).in(ns_2013),
         XML_ELEMENT(unicastAccessURI).in(ns_2007).as(xml::xs_anyURI),
         XML_ELEMENT(alternativeAccessDelivery).in(ns_2008),
         XML_ELEMENT(delimiter).in(schema_version_namespace),
         XML_ELEMENT(broadcastAppService).in(ns_2013),
         XML_ELEMENT(unicastAppService).in(ns_2013),
         XML_ELEMENT(appComponent).in(ns_2013),
         XML_ELEMENT(serviceArea).in(ns_2013),
         XML_ELEMENT(delimiter1).named("delimiter").in(schema_version_namespace),
         xml::other_elements, xml::any_attributes)

XML_TYPE(userServiceDescriptionType, ns_2005,
         USER_SERVICE_ROWS,
         XML_ELEMENT(appService).in(ns_2013),
         XML_ELEMENT(KeepUpdatedService).in(ns_2013),
         XML_ELEMENT(mooDConfiguration).in(ns_2013),
         XML_ELEMENT(consumptionReporting).in(ns_2013),
         XML_ELEMENT(delimiter1).named("delimiter").in(schema_version_namespace),
         xml::other_elements, xml::any_attributes)

XML_TYPE(bundleDescriptionType, ns_2005, BUNDLE_ROWS, xml::other_elements, xml::any_attributes)
// clang-format on

constexpr xml::document<bundleDescriptionType> bundleDescription_paggr =
    xml::root<bundleDescriptionType>(ns_2005, "bundleDescription");

} // namespace userServiceDescription_r12
