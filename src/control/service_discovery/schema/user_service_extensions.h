/*
 * Declares the extension elements that the user service description can carry, grouped by the
 * release or year that added them. Both versions of the description use these structs as member
 * types, and the extern documents after each group describe elements of the group as roots of
 * their own. The tables are in the source file of the user service description, so a member added
 * here also needs a row there.
 */
#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

/// The elements that later releases have added to the user service description, each in a namespace of its own.
namespace userServiceDescription {

// The additions of 2007.

struct serviceGroupType
{
    XML_REQUIRED(std::string, groupID);
};

struct initiationRandomization
{
    // The only optional member of the three: an absent start time can be told apart from a start
    // time of 0.
    XML_OPTIONAL(std::uint32_t, initiationStartTime);
    XML_REQUIRED(std::uint32_t, protectionPeriod);
    XML_REQUIRED(std::uint32_t, randomTimePeriod);
};

struct terminationRandomization
{
    XML_REQUIRED(std::uint32_t, protectionPeriod);
    XML_REQUIRED(std::uint32_t, randomTimePeriod);
};

extern const xml::document<serviceGroupType> serviceGroup_paggr;
extern const xml::document<initiationRandomization> initiationRandomization_paggr;
extern const xml::document<terminationRandomization> terminationRandomization_paggr;
extern const xml::document<std::string> unicastAccessURI_paggr;

// Release 8.

struct alternativeAccessDelivery
{
    // Code that reads this cannot tell an attribute left out from one given as 0, as both yield 0.
    XML_DEFAULTED(std::uint32_t, timeShiftingBuffer, 0);
    XML_SEQUENCE(std::string, unicastAccessURI);
};

struct Registration
{
    // An absent attribute yields 100, so readers need no case of their own for it.
    XML_DEFAULTED(std::uint32_t, registrationThreshold, 100);
    XML_SEQUENCE(std::string, registrationURL);
};

extern const xml::document<alternativeAccessDelivery> alternativeAccessDelivery_paggr;
extern const xml::document<Registration> Registration_paggr;

// Release 9.

struct mediaPresentationDescription
{
    XML_REQUIRED(std::string, mpdURI);
};

struct schedule
{
    XML_REQUIRED(std::string, scheduleDescriptionURI);
};

struct infoBinding
{
    XML_SEQUENCE(std::uint16_t, serviceArea);
    XML_SEQUENCE(std::uint32_t, radioFrequency);
};

struct availabilityInfo
{
    XML_SEQUENCE(struct infoBinding, infoBinding);
};

extern const xml::document<mediaPresentationDescription> mediaPresentationDescription_paggr;
extern const xml::document<schedule> schedule_paggr;
extern const xml::document<availabilityInfo> availabilityInfo_paggr;

// Release 12: application services.

struct base_patterns
{
    // An empty list is valid for the struct alone. The rule of at least one pattern is in
    // BASE_PATTERNS, which the table of each derived type has to include.
    XML_SEQUENCE(std::string, basePattern);
};

// Adds no members, but gives the element a type of its own and with it a table of its own. The
// same holds for alternativeContent and unicastAppService.
struct identicalContent : base_patterns
{};

struct alternativeContent : base_patterns
{};

struct unicastAppService : base_patterns
{};

struct broadcastAppService : base_patterns
{
    // Unlike the patterns it inherits, this list may stay empty, as its row has no required().
    XML_SEQUENCE(std::uint16_t, serviceArea);
};

struct appServiceType
{
    XML_REQUIRED(std::string, appServiceDescriptionURI);
    XML_REQUIRED(std::string, mimeType);
    XML_SEQUENCE(struct identicalContent, identicalContent);
    XML_SEQUENCE(struct alternativeContent, alternativeContent);
};

extern const xml::document<broadcastAppService> broadcastAppService_paggr;
extern const xml::document<unicastAppService> unicastAppService_paggr;
extern const xml::document<appServiceType> appService_paggr;
extern const xml::document<std::string> appComponent_paggr;
extern const xml::document<std::uint16_t> serviceArea_paggr;

// Release 12: keep-updated service, consumption reporting and MBMS operation on demand.

struct KeepUpdatedService
{
    XML_SEQUENCE(std::string, registrationServer);
};

struct consumptionReporting
{
    XML_REQUIRED(std::string, consumptionReportingURI);
};

struct dASHContent
{
    XML_REQUIRED(std::uint8_t, rule);
};

struct mooDHeaderAttachment
{
    XML_OPTIONAL(struct dASHContent, dASHContent);
};

struct mooDConfiguration
{
    XML_REQUIRED(std::string, locationType);
    XML_SEQUENCE(std::string, proxyServer);
    // The attachment must be present, but as its one member is optional, check for dASHContent
    // before reading the rule.
    XML_REQUIRED(struct mooDHeaderAttachment, mooDHeaderAttachment);
};

extern const xml::document<KeepUpdatedService> KeepUpdatedService_paggr;
extern const xml::document<consumptionReporting> consumptionReporting_paggr;
extern const xml::document<mooDConfiguration> mooDConfiguration_paggr;

} // namespace userServiceDescription
