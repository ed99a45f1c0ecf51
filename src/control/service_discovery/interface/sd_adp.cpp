/*
 * Compares, prints and shows to visitors the ADP and the reporting and repair settings that go
 * with it. The settings compare their fields one after another and stop at the first difference,
 * with percentages matched by tolerance. The ADP itself compares only its URI and which parts it
 * has. Each `operator!=` rests on its `operator==`, so the two cannot disagree.
 */
#include "control/service_discovery/interface/sd_adp.h"

#include "control/service_discovery/interface/sd_accept.h"

#include <cmath>
#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;

// Percentages are floating-point numbers, so a small difference counts as none: 50.0 and 50.05 are
// the same, 50.0 and 50.2 are not. This is not transitive: 50.0 matches 50.08 and 50.08 matches
// 50.16, yet 50.0 does not match 50.16. Such an equality cannot serve as a key for sorting or
// hashing. A NaN matches nothing, not even itself.
bool same_percentage(double a, double b)
{
    constexpr double tolerance = 0.1;
    return std::fabs(a - b) <= tolerance;
}

// With no URIs it prints nothing, not even the heading.
void print_servers(std::ostream& out, const char* heading, const std::list<std::string>& uris)
{
    if (!uris.empty())
        out << heading << '\n';
    for (const std::string& uri : uris)
        out << "\tURI: " << uri << '\n';
}

} // namespace

bool postFileRepair::operator==(const postFileRepair& other) const
{
    OZU_TRACE(sd_logger(), "postFileRepair::operator ==() entering ");
    // The number of servers is tested ahead of the lists so that a differing count is logged as
    // such. The lists compare in order, so the same servers in another order make the settings
    // unequal.
    return SD_SAME(_offsetTime == other._offsetTime,
                   "postFileRepair::operator ==  _offsetTime != myPostFileRepair._offsetTime ") &&
           SD_SAME(_randomTimePeriod == other._randomTimePeriod,
                   "postFileRepair::operator ==  _randomTimePeriod != myPostFileRepair._randomTimePeriod  ") &&
           SD_SAME(_serviceUriList.size() == other._serviceUriList.size(),
                   "postFileRepair::operator ==  _serviceUriList.size() != myPostFileRepair._serviceUriList.size() ") &&
           SD_SAME(_serviceUriList == other._serviceUriList, "postFileRepair::operator ==  *myIter1 != *myIter2 ");
}

bool postFileRepair::operator!=(const postFileRepair& other) const
{
    OZU_TRACE(sd_logger(), "postFileRepair::operator !=() entering ");
    return !SD_SAME(*this == other, "postFileRepair::operator !=  *this == aPostFileRepair ");
}

bool PostReceptionReporting::operator==(const PostReceptionReporting& other) const
{
    OZU_TRACE(sd_logger(), "PostReceptionReporting::operator ==() entering ");
    // Only the sample percentage has a tolerance; the times, the report type and the flag must
    // match exactly. Two settings with 10.0 and 10.05 percent and all else alike are therefore
    // equal.
    return SD_SAME(_offsetTime == other._offsetTime,
                   "PostReceptionReporting::operator ==  _offsetTime != myPostReceptionReporting._offsetTime") &&
           SD_SAME(_randomTimePeriod == other._randomTimePeriod,
                   "PostReceptionReporting::operator ==  _randomTimePeriod != "
                   "myPostReceptionReporting._randomTimePeriod ") &&
           SD_SAME(same_percentage(_samplePercentage, other._samplePercentage),
                   "PostReceptionReporting::operator ==  _samplePercentage != "
                   "myPostReceptionReporting._samplePercentage ") &&
           SD_SAME(_forceTimeIndependence == other._forceTimeIndependence,
                   "PostReceptionReporting::operator ==  _forceTimeIndependence != "
                   "myPostReceptionReporting._forceTimeIndependence ") &&
           SD_SAME(_reportType == other._reportType,
                   "PostReceptionReporting::operator ==  _reportType != myPostReceptionReporting._reportType ") &&
           SD_SAME(_serviceUriList.size() == other._serviceUriList.size(),
                   "PostReceptionReporting::operator == _serviceUriList.size() != "
                   "myPostReceptionReporting._serviceUriList.size() ") &&
           SD_SAME(_serviceUriList == other._serviceUriList,
                   "PostReceptionReporting::operator == *myIter1 != *myIter2 ");
}

bool PostReceptionReporting::operator!=(const PostReceptionReporting& other) const
{
    OZU_TRACE(sd_logger(), "PostReceptionReporting::operator !=() entering ");
    return !SD_SAME(*this == other, "PostReceptionReporting::operator != *this == aPostReceptionReporting ");
}

bool ConsumptionReport::operator==(const ConsumptionReport& other) const
{
    OZU_TRACE(sd_logger(), "ConsumptionReport::operator ==() entering ");
    // The servers are compared before the scalar fields, so when both differ it is the server
    // message that is reached. The order affects only what is logged, not the result.
    return SD_SAME(_serviceUriList.size() == other._serviceUriList.size(),
                   "ConsumptionReport::operator == _serviceUriList.size() != "
                   "myConsumptionReport._serviceUriList.size() ") &&
           SD_SAME(_serviceUriList == other._serviceUriList, "ConsumptionReport::operator == *myIter1 != *myIter2 ") &&
           SD_SAME(_locationValue == other._locationValue,
                   "ConsumptionReport::operator ==  _locationValue != myPostReceptionReporting._locationValue") &&
           SD_SAME(same_percentage(_samplePercentage, other._samplePercentage),
                   "ConsumptionReport::operator ==  _samplePercentage != myConsumptionReport._samplePercentage ") &&
           SD_SAME(_reportIntervalInSeconds == other._reportIntervalInSeconds,
                   "ConsumptionReport::operator ==  _reportIntervalInSeconds != "
                   "myConsumptionReport._reportIntervalInSeconds ") &&
           SD_SAME(_offsetTime == other._offsetTime,
                   "ConsumptionReport::operator ==  _offsetTime != myConsumptionReport._offsetTime ") &&
           SD_SAME(_randomTimePeriod == other._randomTimePeriod,
                   "ConsumptionReport::operator ==  _randomTimePeriod != myConsumptionReport._randomTimePeriod ") &&
           SD_SAME(_reportClientId == other._reportClientId,
                   "ConsumptionReport::operator ==  _reportClientId != myConsumptionReport._reportClientId ");
}

bool ConsumptionReport::operator!=(const ConsumptionReport& other) const
{
    OZU_TRACE(sd_logger(), "ConsumptionReport::operator !=() entering ");
    // Returns before the second trace, so that line appears only for reports that differ.
    if (*this == other)
        return false;
    OZU_TRACE(sd_logger(), "ConsumptionReport::operator != *this == aConsumptionReport ");
    return true;
}

void sd_adp::print(std::ostream& out) const
{
    out << "Parsed ADP object: \n";
    // The pointer is tested before it is followed, as an ADP may lack either part. A part whose
    // random time period is 0 is left out whole, including its server URIs, so a missing block in
    // the output does not prove that the ADP lacks the part.
    if (_fileRepair && _fileRepair->_randomTimePeriod != 0) {
        out << concat("\toffset time: ", _fileRepair->_offsetTime,
                      "\n\tRandom time period: ", _fileRepair->_randomTimePeriod, '\n');
        print_servers(out, "\tPost File repair URI list: ", _fileRepair->_serviceUriList);
    }
    // Judged apart from the file repair: an ADP may print both blocks, one of them, or the first
    // line alone.
    if (_receptionReporting && _receptionReporting->_randomTimePeriod != 0) {
        const PostReceptionReporting& reporting = *_receptionReporting;
        out << concat("\tOffset time: ", reporting._offsetTime, "\n\tRandom time period: ", reporting._randomTimePeriod,
                      "\n\tSample Percentage: ", reporting._samplePercentage,
                      "\n\tForce time independence: ", reporting._forceTimeIndependence,
                      "\n\tReport type: ", reporting._reportType, '\n');
        print_servers(out, "\tPost Reception Reporting URI list: ", reporting._serviceUriList);
    }
}

void sd_adp::accept(const sd_visitor_ptr& visitor) const
{
    // The name serves only the log lines; `*this` is passed as an `sd_adp`, and this type decides
    // which `visit` is called.
    show_to_visitor("sd_adp", *this, visitor);
}

bool sd_adp::operator==(const sd_adp& other) const
{
    OZU_TRACE(sd_logger(), "sd_adp::operator == entering ");
    // The `!` turns each part into a yes or no, so what is compared is whether both ADPs have it,
    // not what it holds. Two ADPs with the same URI that both have a file repair, one with offset
    // time 5 and one with 10, are equal here. A caller that needs to know about the contents has
    // to compare the parts with their own operators, after checking that both exist.
    return SD_SAME(_uri == other._uri, "sd_adp::operator ==  getUri() != mySDPadp.getUri() ") &&
           SD_SAME(!_fileRepair == !other._fileRepair, "sd_adp::operator == _fileRepair != mySDPadp._fileRepair ") &&
           SD_SAME(!_receptionReporting == !other._receptionReporting,
                   "sd_adp::operator ==  _receptionReporting != mySDPadp._receptionReporting ");
}

bool sd_adp::operator!=(const sd_adp& other) const
{
    OZU_TRACE(sd_logger(), "sd_adp::operator != entering ");
    return !SD_SAME(*this == other, "sd_adp::operator !=  *this == aSDPadp ");
}

} // namespace ozu
