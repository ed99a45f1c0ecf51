#pragma once

#include "control/service_discovery/persistence/sd_persistanceVisitor.h"

namespace ozu {

/// Stores the database as the XML document of `service_description_data.h`; `record_mapping.h` says what comes back.
///
/// A byte or character that XML cannot carry is written as U+FFFD. A service without a delivery method and an SDP
/// without a TMGI cannot be written, and fail the whole `pack`.
class sd_persistanceVisitorImpl final : public sd_persistanceVisitor
{
public:
    bool pack(const sd_database_content& database, std::string& text) const override;
    bool pack(const sd_database_content& database,
              const std::function<void(std::string_view piece)>& out) const override;
    bool unpack(const std::string& text, sd_database_content& database) const override;
    bool copyServiceDescription(const sd_serviceDescription& source, sd_serviceDescription& destination) const override;

    /// Gives the path in the current service discovery folder of the file of the service's `_mpd` (0) or `_mpdR12`
    /// (1), which is not checked. False, leaving `path` as it was, for a service without that MPD.
    bool get_mpd_physical_location(int which, const sd_serviceDescription& service, std::string& path) const;
};

} // namespace ozu
