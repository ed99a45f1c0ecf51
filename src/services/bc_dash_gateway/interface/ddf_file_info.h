#pragma once

#include "foundation/common/csw/file_state.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <string>

namespace ozu {

/// One file of the DASH file store, recorded under the URI by which players ask for it.
struct ddf_file_info
{
    /// `arrival` is the coordinated time now, or zero without a time service.
    ddf_file_info(std::string location, bool is_mpd);

    std::string location;    ///< local path of the stored file
    std::string element_key; ///< the file delivery manager's key, handed to deletions
    csw::base::time_spec arrival{};
    bool is_mpd = false; ///< opens of an MPD are not reported to the unicast fallback's bookkeeping
    std::uint32_t service = 0;
    std::uint32_t tsb_depth = 0; ///< seconds; extends the time to live when `tsb` is set
    bool tsb = false;
    double segment_duration = 0.0; ///< seconds; extends the time to live when `tsb` is set
    /// The unkept files that the service's time-shift buffer may hold: as many as its MPD's segments that a player
    /// within the depth may still read. With `tsb` set, the oldest go once there are more. 0: no bound but the time
    /// to live.
    std::uint32_t tsb_files = 0;
    /// A media segment that the MPD names, by a pattern or whole; the service's other files are counted apart against
    /// the same bound.
    bool tsb_segment = false;
    bool keep = false; ///< never removed by the cleanups
    std::string content_type;
    /// Set by the store as it stores the entry, a new number at each store: tells the entry that a cleanup checked
    /// from one stored again since under the same URI.
    std::uint64_t generation = 0;
    /// The file delivery store's count of the move of this file into `location`, handed to its deletion: a file
    /// captured there again since has another and stays. 0 when unknown; the deletion then goes ahead.
    std::uint64_t store_sequence = 0;
    /// A copy that players read whole, written by this process alone (an MPD as served, an init segment's copy): each
    /// open compares the file with `written`, and one changed since from outside is dropped and not served.
    bool checked = false;
    /// What the store found at `location` when the entry was stored or the copy written again; set by the store.
    csw::base::file::file_state written{};
};

} // namespace ozu
