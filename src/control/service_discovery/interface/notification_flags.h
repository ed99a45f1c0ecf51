#pragma once

#include <cstdint>

namespace ozu {

/// What one update has changed. The database fills it, and the manager turns it into notices. Flags are only ever set.
struct NotificationFlags
{
    enum change_kind : std::int32_t
    {
        SDP = 1,
        USD = 2,
        SCHEDULE = 3,
        MPD = 4, ///< Through the announcement.
        INBAND_MPD = 5,
        ADP = 6,
        INIT_SEGMENT = 7
    };

    /// A number that is no `change_kind` changes nothing.
    void setFlag(std::int32_t kind)
    {
        _sdpChanged |= kind == SDP;
        _usdChanged |= kind == USD;
        _scheduleChanged |= kind == SCHEDULE;
        _mpdChanged |= kind == MPD;
        _inbandMpdChanged |= kind == INBAND_MPD;
        _adpChanged |= kind == ADP;
        _initSegmentChanged |= kind == INIT_SEGMENT;
    }

    bool getScheduleFlag() const { return _scheduleChanged; }
    bool getADPFlag() const { return _adpChanged; }

    /// Whether anything but an ADP has changed.
    bool getUSDFlag() const
    {
        return _inbandMpdChanged || _mpdChanged || _sdpChanged || _usdChanged || _initSegmentChanged ||
               _scheduleChanged;
    }

    bool isUSDChanged() const { return _usdChanged; }
    bool isSDPChanged() const { return _sdpChanged; }
    bool isScheduleChanged() const { return _scheduleChanged; }
    bool isADPChanged() const { return _adpChanged; }

    bool _sdpChanged = false;
    bool _usdChanged = false;
    bool _scheduleChanged = false;
    bool _mpdChanged = false;
    bool _inbandMpdChanged = false;
    bool _adpChanged = false;
    bool _initSegmentChanged = false;
};

} // namespace ozu
