/*
 * Writes a parsed USD as indented text and compares the bindings of service areas and frequencies.
 * `print` goes from the service's names through its delivery methods and URIs to its bindings, and
 * leaves the layout of each part to a small helper. Some parts vanish when they are empty and
 * others keep their label, depending on the helper that prints them.
 */
#include "control/service_discovery/interface/sd_usdBundle.h"

#include "control/service_discovery/interface/sd_log.h"

#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;

// The caller's loop over the same list then writes nothing either, so an empty list leaves no
// trace in the output.
template <typename List>
void print_heading(std::ostream& out, const char* heading, const List& list)
{
    if (!list.empty())
        out << heading << '\n';
}

// An empty URI names no fragment, so its line is left out.
void print_uri(std::ostream& out, const char* label, const std::string& uri)
{
    if (!uri.empty())
        out << label << uri << '\n';
}

// The count comes first and is written even when it is 0, unlike the headings of the other lists.
void print_patterns(std::ostream& out, const char* label, const std::list<std::string>& patterns)
{
    out << concat(label, patterns.size(), '\n');
    for (const std::string& pattern : patterns)
        out << "\t\t\t" << pattern << '\n';
}

// Each number is followed by a space, the last one too: areas 7 and 9 give the label, then `7 9 `.
// An empty list still gives the label and a line end.
void print_numbers(std::ostream& out, const char* label, const std::list<std::uint32_t>& numbers)
{
    out << label;
    for (const std::uint32_t number : numbers)
        out << concat(number, ' ');
    out << '\n';
}

void print_method(std::ostream& out, const usdDeliveryMethod& method)
{
    // These three lines are written even when their values are empty, so every method has the same
    // shape.
    out << "\t\tSDP URI: " << method._sdpUri << "\n\t\tADP URI: " << method._adpUri << "\n\t\tAPN: " << method._apn
        << '\n';
    print_patterns(out, "\t\tbroadcastAppServices patterns: ", method._broadcastAppServices);
    print_patterns(out, "\t\tunicastAppServices patterns: ", method._unicastAppServices);
}

} // namespace

bool InfoBinding::operator==(const InfoBinding& other) const
{
    // The tests run in order and stop at the first that fails. The size tests do not alter the
    // result, since comparing the lists covers their length, but they give a difference in length
    // a message of its own. Areas {1, 2} and {2, 1} pass both size tests and fail at the third,
    // because order counts.
    OZU_SCOPE_TRACE(sd_logger(), "operator==");
    return SD_SAME(_serviceAreaList.size() == other._serviceAreaList.size(),
                   "InfoBinding::operator ==   _serviceAreaList size did not match") &&
           SD_SAME(_radioFrequencyList.size() == other._radioFrequencyList.size(),
                   "InfoBinding::operator ==   _radioFrequencyList size did not match") &&
           SD_SAME(_serviceAreaList == other._serviceAreaList,
                   "InfoBinding::operator ==   _serviceAreaList element did not match") &&
           SD_SAME(_radioFrequencyList == other._radioFrequencyList,
                   "InfoBinding::operator ==   _radioFrequencyList element did not match");
}

bool InfoBinding::operator!=(const InfoBinding& other) const
{
    // The answer is the negation of `operator==`, so the two cannot disagree, and a call runs the
    // full comparison with its own tracing.
    OZU_TRACE(sd_logger(), "InfoBinding::operator !=() entering ");
    return !SD_SAME(*this == other, "aInfoBinding::operator !=  *this == aInfoBinding");
}

void sd_usdBundle::print(std::ostream& out) const
{
    out << "Parsed USD Bundle object: \n\tService Id: " << _serviceId << "\n\tService Class: " << _serviceClass << '\n';
    print_heading(out, "\tName and Language list: ", _nameLangList);
    for (const auto& [name, language] : _nameLangList)
        out << "\t\tName: " << name << " Language: " << language << '\n';
    print_heading(out, "\tService Language list: ", _serviceLangList);
    for (const std::string& language : _serviceLangList)
        out << "\t\tLanguage: " << language << '\n';
    print_heading(out, "\tDelivery Method list: ", _deliveryMethodList);
    for (const usdDeliveryMethod& method : _deliveryMethodList)
        print_method(out, method);

    print_uri(out, "\tMPD URI: ", _mpdUri);
    print_uri(out, "\tMPD R12 URI: ", _mpdUriR12);
    out << concat("\tStreaming Type: ", _streamingType, "\n\tUSD version: ", _usdVersion, '\n');
    print_uri(out, "\tSchedule URI: ", _scheduleUri);

    print_heading(out, "\tAvailability Info: ", _infoBindingList);
    // Areas and frequencies stay grouped by binding here, since a frequency belongs to the areas
    // of its own binding.
    for (const InfoBinding& binding : _infoBindingList) {
        out << "\tBinding Info: \n";
        print_numbers(out, "\t\tService Area: ", binding._serviceAreaList);
        print_numbers(out, "\t\tRadio Frequency: ", binding._radioFrequencyList);
    }
}

} // namespace ozu
