#include "control/service_discovery/interface/sd_serviceDescription.h"

#include "control/service_discovery/interface/sd_log.h"
#include "foundation/common/csw/concat.h"

#include <algorithm>
#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;
using csw::base::shared_ptr;

/// A fragment that is absent on one side only makes a difference without a log line.
template <typename Fragment>
bool same_fragment(const char* difference, const shared_ptr<Fragment>& mine, const shared_ptr<Fragment>& theirs)
{
    if (!mine || !theirs)
        return !mine && !theirs;
    return SD_SAME(!(*mine != *theirs), difference);
}

/// The three texts name a difference of the fragments, or a fragment that only this side or only the other has.
struct method_texts
{
    const char* different;
    const char* mine_only;
    const char* theirs_only;
};

template <typename Fragment>
bool same_in_method(const method_texts& texts, const shared_ptr<Fragment>& mine, const shared_ptr<Fragment>& theirs)
{
    if (mine && theirs)
        return SD_SAME(!(*mine != *theirs), texts.different);
    return SD_SAME(!mine, texts.mine_only) && SD_SAME(!theirs, texts.theirs_only);
}

template <typename Value>
bool same(const char* difference, const Value& mine, const Value& theirs)
{
    return SD_SAME(mine == theirs, difference);
}

template <typename Item, typename Same>
bool same_list(const char* size_difference, const std::list<Item>& mine, const std::list<Item>& theirs, Same same_item)
{
    return same(size_difference, mine.size(), theirs.size()) &&
           std::equal(mine.begin(), mine.end(), theirs.begin(), same_item);
}

bool same_name(const std::pair<std::string, std::string>& mine, const std::pair<std::string, std::string>& theirs)
{
    return SD_SAME(mine.first == theirs.first, "sd_serviceDescription::operator == myFirstString1 != myFirstString2") &&
           SD_SAME(mine.second == theirs.second,
                   "sd_serviceDescription::operator == mySecondString1 != mySecondString2");
}

bool same_method(const deliveryMethodType& mine, const deliveryMethodType& theirs)
{
    return SD_SAME(!(mine != theirs), "sd_serviceDescription::operator == _deliveryMethodList elements do not match");
}

bool same_segment(const shared_ptr<sd_initSegment>& mine, const shared_ptr<sd_initSegment>& theirs)
{
    return SD_SAME(mine && theirs ? !(*mine != *theirs) : mine == theirs,
                   "sd_serviceDescription::operator == _initSegList elements do not match");
}

bool same_binding(const InfoBinding& mine, const InfoBinding& theirs)
{
    return SD_SAME(!(mine != theirs), "sd_serviceDescription::operator == _infoBindingList elements do not match");
}

template <typename Fragment>
void show(const shared_ptr<Fragment>& fragment, const sd_visitor_ptr& visitor, const char* absence)
{
    if (fragment)
        fragment->accept(visitor);
    else
        OZU_ERROR(sd_logger(), absence);
}

void print_patterns(std::ostream& out, const char* heading, const std::list<std::string>& patterns)
{
    if (patterns.empty())
        return;
    out << concat(heading, patterns.size(), ") : \n");
    for (const std::string& pattern : patterns)
        out << '\t' << pattern << '\n';
}

void print_numbers(std::ostream& out, const char* heading, const std::list<std::uint32_t>& numbers)
{
    out << '\t' << heading;
    for (const std::uint32_t number : numbers)
        out << concat(' ', number);
}

} // namespace

bool deliveryMethodType::operator==(const deliveryMethodType& other) const
{
    return same_in_method({"deliveryMethodType::operator == *_sdp != *(aDeliveryMethodType._sdp)",
                           "deliveryMethodType::operator ==  _sdp != 0 && aDeliveryMethodType._sdp == 0",
                           "deliveryMethodType::operator ==  _sdp == 0 && aDeliveryMethodType._sdp != 0"},
                          _sdp, other._sdp) &&
           same_in_method({"deliveryMethodType::operator == *_adp != *(aDeliveryMethodType._adp)",
                           "deliveryMethodType::operator ==  _adp != 0 && aDeliveryMethodType._adp == 0",
                           "deliveryMethodType::operator ==  _adp == 0 && aDeliveryMethodType._adp != 0"},
                          _adp, other._adp) &&
           SD_SAME(_apn == other._apn, "deliveryMethodType::operator == _apn != (aDeliveryMethodType._apn)");
}

bool deliveryMethodType::operator!=(const deliveryMethodType& other) const
{
    return !SD_SAME(*this == other, "deliveryMethodType::operator != *this == aDeliveryMethodType");
}

void sd_serviceDescription::setDefaultValidity()
{
    _validFrom = 0;
    _validUntil = sd_end_of_time;
}

void sd_serviceDescription::accept(const sd_visitor_ptr& visitor) const
{
    OZU_DEBUG(sd_logger(), "sd_serviceDescription::accept() invoked ");
    if (visitor) {
        visitor->visit(*this);
        show(_mpd, visitor, "sd_serviceDescription::accept() invoked _mpd is nil");
        show(_mpdR12, visitor, "sd_serviceDescription::accept() invoked _mpdR12 is nil");
        for (const deliveryMethodType& method : _deliveryMethodList) {
            show(method._sdp, visitor, "sd_serviceDescription::accept() invoked _sdp is nil");
            show(method._adp, visitor, "sd_serviceDescription::accept() invoked _adp is nil");
        }
        show(_schedule, visitor, "sd_serviceDescription::accept() invoked _schedule is nil");
    } else {
        OZU_ERROR(sd_logger(), "sd_serviceDescription::accept() aUSDElementVisitorInterface is nil ");
    }
    OZU_DEBUG(sd_logger(), "sd_serviceDescription::accept() leaving ");
}

void sd_serviceDescription::print(std::ostream& out) const
{
    out << concat("Service Description: \n", "\tService ID: ", _serviceId, "\n\tService Class: ", _serviceClass,
                  "\n\tValid From: ", _validFrom, "\n\tValid To: ", _validUntil, "\n\tUSD Version: ", _usdVersion,
                  "\n\tStreaming Type: ", _streamingType, '\n');
    if (_mpd)
        out << "\tR9: " << *_mpd << '\n';
    if (_mpdR12)
        out << "\tR12: " << *_mpdR12 << '\n';
    for (const deliveryMethodType& method : _deliveryMethodList) {
        if (method._sdp)
            out << '\t' << *method._sdp << '\n';
        print_patterns(out, "\tBroadcast App Services Patterns(", method._broadcastAppServices);
        print_patterns(out, "\tUnicast App Services Patterns(", method._unicastAppServices);
    }
    for (const auto& segment : _initSegList) {
        if (segment)
            out << '\t' << *segment << '\n';
    }
    for (const InfoBinding& binding : _infoBindingList) {
        print_numbers(out, "Service Area List : ", binding._serviceAreaList);
        print_numbers(out, "Radio Frequency List : ", binding._radioFrequencyList);
        out << '\n';
    }
}

bool sd_serviceDescription::operator==(const sd_serviceDescription& other) const
{
    // clang-format off
    return same("sd_serviceDescription::operator == _serviceId != asd_serviceDescription._serviceId",
                _serviceId, other._serviceId) &&
           same("sd_serviceDescription::operator == _serviceClass != asd_serviceDescription._serviceClass",
                _serviceClass, other._serviceClass) &&
           same("sd_serviceDescription::operator == _usdUri != asd_serviceDescription._usdUri",
                _usdUri, other._usdUri) &&
           same_list("sd_serviceDescription::operator == _nameLangList.size() != "
                     "asd_serviceDescription._nameLangList.size()",
                     _nameLangList, other._nameLangList, same_name) &&
           same("sd_serviceDescription::operator == _serviceLangList != asd_serviceDescription._serviceLangList",
                _serviceLangList, other._serviceLangList) &&
           same("sd_serviceDescription::operator == _validFrom != asd_serviceDescription._validFrom",
                _validFrom, other._validFrom) &&
           same("sd_serviceDescription::operator == _validUntil != asd_serviceDescription._validUntil",
                _validUntil, other._validUntil) &&
           same_list("sd_serviceDescription::operator == _deliveryMethodList.size() != "
                     "asd_serviceDescription._deliveryMethodList.size()",
                     _deliveryMethodList, other._deliveryMethodList, same_method) &&
           same_fragment("sd_serviceDescription::operator == *_mpd != *(asd_serviceDescription._mpd)",
                         _mpd, other._mpd) &&
           same_fragment("sd_serviceDescription::operator == *_mpdR12 != *(asd_serviceDescription._mpdR12)",
                         _mpdR12, other._mpdR12) &&
           same_fragment("sd_serviceDescription::operator == *_schedule != *(asd_serviceDescription._schedule)",
                         _schedule, other._schedule) &&
           same_list("sd_serviceDescription::operator == _initSegList.size() != "
                     "asd_serviceDescription._initSegList.size()",
                     _initSegList, other._initSegList, same_segment) &&
           same_list("sd_serviceDescription::operator == _infoBindingList.size() != "
                     "asd_serviceDescription._infoBindingList.size()",
                     _infoBindingList, other._infoBindingList, same_binding) &&
           same("sd_serviceDescription::operator == _SAIdSet != asd_serviceDescription._SAIdSet",
                _SAIdSet, other._SAIdSet) &&
           same("sd_serviceDescription::operator == _TMGISet != asd_serviceDescription._TMGISet",
                _TMGISet, other._TMGISet) &&
           same("sd_serviceDescription::operator == _radioFrequencySet != asd_serviceDescription._radioFrequencySet",
                _radioFrequencySet, other._radioFrequencySet);
    // clang-format on
}

bool sd_serviceDescription::operator!=(const sd_serviceDescription& other) const
{
    return !SD_SAME(*this == other, "sd_serviceDescription::operator != *this == asd_serviceDescription ");
}

std::ostream& operator<<(std::ostream& out, const sd_serviceDescription& service)
{
    service.print(out);
    return out;
}

sd_serviceDescription sd_listed_service::description() const
{
    sd_serviceDescription service = *record;
    service._startTime = startTime;
    service._stopTime = stopTime;
    service._fileUriList = fileUriList;
    return service;
}

} // namespace ozu
