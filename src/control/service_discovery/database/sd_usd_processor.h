#pragma once

#include "control/service_discovery/database/sd_announcement.h"
#include "control/service_discovery/interface/notification_flags.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"

namespace ozu {

/// Builds the record of one service from its USD and the fragments that the USD names. It changes the record, which is
/// the caller's working copy, and nothing that the record shares with others.
class sd_usd_processor
{
public:
    enum class outcome
    {
        complete,
        incomplete,       ///< An SDP, an MPD or the schedule is missing.
        without_validity, ///< The fragments have no time in common.
        refused           ///< The services of the announcement hold as much of its fragments as they may.
    };

    /// With `serviceExists`, the record keeps those of its fragments that have not changed.
    sd_usd_processor(sd_announcement& announcement, const sd_usdBundle& bundle, sd_serviceDescription& record,
                     bool serviceExists);

    /// Call it once. Only a complete record raises `flags`, and only such a record may be stored.
    outcome ProcessUsd(NotificationFlags& flags);

    /// The fragments that the record has taken from the announcement.
    const std::set<std::string>& taken_uris() const { return _taken; }

private:
    /// The URIs of the fragments that the announcement lacks.
    struct ParseErrorRecord
    {
        std::optional<std::string> sdpError;
        std::optional<std::string> adpError;
        std::optional<std::string> mpdR9Error;
        std::optional<std::string> mpdR12Error;
        std::optional<std::string> scheduleError;
    };

    /// A fragment that the record does not hold is news, whatever the envelope says.
    bool is_news(const std::string& uri, bool held);

    /// The ADP that a delivery method is to keep, as the bundle's methods are gone through.
    struct adp_choice
    {
        csw::base::shared_ptr<sd_adp> current;
        std::optional<std::string> renamed; ///< Kept under this URI, for an in-band update to bring it.
        bool announced = false;             ///< `current` is a fragment of the announcement.
    };

    /// False, and the record refused, when the announcement's records may hold no more of its fragments.
    template <typename Fragment>
    bool take(csw::base::shared_ptr<Fragment>& member, const csw::base::shared_ptr<Fragment>& fragment);

    void take_description();
    bool ProcessDeliveryMethod();
    csw::base::shared_ptr<sd_sdp> find_sdp(const std::string& uri);
    void take_sdp(deliveryMethodType& method, const csw::base::shared_ptr<sd_sdp>& sdp);
    void choose_adp(adp_choice& choice, const std::string& uri);
    void settle_adp(deliveryMethodType& method, const adp_choice& choice);
    bool process_mpds();
    bool ProcessMpd(sd_mpd_version version);
    bool ProcessSchedule();
    void settle_mood();
    bool ProcessConsumptionReport();
    void changeServiceFromMoodToSvcContinuity();
    void logParseAnnouncementError() const;

    sd_announcement& _announcement;
    const sd_usdBundle& _bundle;
    sd_serviceDescription& _record;
    const bool _serviceExists;

    std::set<NotificationFlags::change_kind> _changes;
    std::set<std::string> _taken;
    ParseErrorRecord _parseErrorRecord;
    bool _refused = false;
};

} // namespace ozu
