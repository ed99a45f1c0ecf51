#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"

#include <list>

// Each procedure starts `_offsetTime` seconds after the delivery, plus a random share of `_randomTimePeriod` seconds,
// and talks to one of the servers of `_serviceUriList`. Sample percentages that differ by at most 0.1 are equal.

namespace ozu {

/// The range of a procedure's `_offsetTime` and `_randomTimePeriod`: 0 to 31,536,000 seconds (365 days). The
/// description's parser takes a larger value as this one, with a log line that names it, so that the times of every
/// procedure, and their sum, fit every clock and timer that they reach.
inline constexpr std::uint64_t longest_procedure_seconds = 365ULL * 24 * 60 * 60;

struct postFileRepair
{
    bool operator==(const postFileRepair& other) const;
    bool operator!=(const postFileRepair& other) const;

    std::uint64_t _offsetTime = 0;
    std::uint64_t _randomTimePeriod = 0;
    std::list<std::string> _serviceUriList;
};

struct PostReceptionReporting
{
    bool operator==(const PostReceptionReporting& other) const;
    bool operator!=(const PostReceptionReporting& other) const;

    std::uint64_t _offsetTime = 0;
    std::uint64_t _randomTimePeriod = 0;
    double _samplePercentage = 0; ///< The share of receivers that are to report, 0 to 100.
    bool _forceTimeIndependence = false;
    std::string _reportType; ///< As announced: "StaR", "StaR-all", "StaR-only" or "RAck". Empty means "RAck".
    std::list<std::string> _serviceUriList;
};

struct ConsumptionReport
{
    static constexpr std::uint32_t default_report_interval = 300;

    bool operator==(const ConsumptionReport& other) const;
    bool operator!=(const ConsumptionReport& other) const;

    std::list<std::string> _serviceUriList;
    std::string _locationValue; ///< As announced: "CGI", "ECGI", "MBMS SAI" or nothing.
    double _samplePercentage = 0;
    std::uint32_t _reportIntervalInSeconds = default_report_interval;
    std::uint64_t _offsetTime = 0;
    std::uint64_t _randomTimePeriod = 0;
    bool _reportClientId = false;
};

/// The associated delivery procedures: what a receiver does around a delivery. One that is not announced is null.
class sd_adp : public sd_parsedObject_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_ADPD; }
    void print(std::ostream& out) const override;
    void accept(const sd_visitor_ptr& visitor) const;

    /// Compares the URI and whether file repair and reception reporting are present, but not what they say.
    bool operator==(const sd_adp& other) const;
    bool operator!=(const sd_adp& other) const;

    csw::base::shared_ptr<postFileRepair> _fileRepair;
    csw::base::shared_ptr<PostReceptionReporting> _receptionReporting;
    csw::base::shared_ptr<ConsumptionReport> _consumptionReport;
};

} // namespace ozu
