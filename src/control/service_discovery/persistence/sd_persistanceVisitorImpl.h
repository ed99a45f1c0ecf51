#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"
#include "control/service_discovery/persistence/sd_persistanceVisitor.h"
#include "foundation/xml_binding/bounds.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ozu {

/// Stores the database as the XML document of `service_description_data.h`; `record_mapping.h` says what comes back.
///
/// A byte or character that XML cannot carry is written as U+FFFD. A service without a delivery method and an SDP
/// without a TMGI cannot be written, and fail the whole `pack`. The text keeps within the bounds of a stored table,
/// which its reader keeps: past them, the services of the highest handles are left out, and so is the envelope, so that
/// the next announcement brings them back; the first write that leaves any out logs one line.
class sd_persistanceVisitorImpl final : public sd_persistanceVisitor
{
public:
    bool pack(const sd_database_content& database, std::string& text) const override;
    /// The same within `bounds`. Past them, each service is written once more alone, in a document of nothing else, to
    /// learn what it costs.
    bool pack(const sd_database_content& database, std::string& text, const xml::limits& bounds) const;
    bool pack(const sd_database_content& database, const std::function<void(std::string_view piece)>& out,
              bool& past_bounds) const override;
    /// The same within `bounds`.
    bool pack(const sd_database_content& database, const std::function<void(std::string_view piece)>& out,
              bool& past_bounds, const xml::limits& bounds) const;
    bool unpack(const std::string& text, sd_database_content& database) const override;

    /// A service of a change, under its handle.
    using changed_service = std::pair<std::int32_t, const sd_serviceDescription*>;
    /// The record of a change, for the log of changes beside the stored table: a document of the stored table's own
    /// form that holds the services as they now are, the init segments taken in, the envelope items named (as they
    /// now are; one that is gone is left out), the files newly unused and the counters. Costs what it holds. False,
    /// without a line, once the text passes `most` bytes: the change is then stored otherwise.
    bool pack_change(const sd_database_content& database, const std::vector<changed_service>& services,
                     const sd_init_segment_list& init_segments, const std::vector<std::string>& item_uris,
                     const std::vector<std::string>& unused, std::string& record,
                     std::size_t most = std::string().max_size()) const;
    /// Applies such a record to a database read from its table: each service replaces the one of its handle, each
    /// init segment the one of its URI (or joins the end of the list, as `takeInitSegment` does), the items replace
    /// those of their URIs, the files join the unused ones and the counters are set. A record that does not parse,
    /// or whose numbers are out of range, changes nothing.
    bool replay_change(const std::string& record, sd_database_content& database) const;
    /// The service as the table would store it, written alone: two services of one text are stored alike. Empty for a
    /// service that cannot be written, whose change is stored as a change and fails there. Costs one write.
    std::optional<std::string> stored_form(const sd_serviceDescription& service) const;
    /// A new database, at each start, begins with no services left out of its stored table: the first write of the
    /// start that leaves any out is logged, as at the first start.
    static void forget_unstored_services();
    bool copyServiceDescription(const sd_serviceDescription& source, sd_serviceDescription& destination) const override;

    /// Gives the path in the current service discovery folder of the file of the service's `_mpd` (0) or `_mpdR12`
    /// (1), which is not checked. False, leaving `path` as it was, for a service without that MPD.
    bool get_mpd_physical_location(int which, const sd_serviceDescription& service, std::string& path) const;
};

} // namespace ozu
