#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/time_value.h"
#include "transport/flute_client/interface/ff_interface.h"

#include <deque>
#include <map>
#include <string>

namespace fdc::ff {

/// Keeps the scratch space from filling up. At construction it deletes the files directly in each mount's scratch
/// directory, and spares the subdirectories, where stored downloads wait; where the ScratchSpacePath does not lie
/// strictly below its storage root (`ozu_utils::liesStrictlyBelowItsRoot`), it deletes nothing, with one line.
/// Afterwards it deletes each completed object's file once the file has been kept its time to live: a pass every
/// ScratchSpaceCleanupInterval seconds, while files wait, deletes at most 15 and, while due files are left, posts the
/// next pass at once, so that the files kept are those that completed within a time to live and a pass, however fast
/// objects complete. A pass looks at the due files and the first that is not: the files wait in the order of the times
/// they were added at, so that a step of the clock backwards holds none of those added after it. Of the files added at
/// one path, the last added deletes the file there, and none does once a new file is written there
/// (`taken_again`): a later download of the element writes the name that an earlier completion's file had. A download
/// that goes without completing at the name it took (`let_go`) leaves what stands there to the sweep again, a time to
/// live from then. Runs on the delivery client's loop, expiries included.
class scratch_manager
{
public:
    scratch_manager(const mount_table& mounts, csw::base::shared_ptr<csw::base::io_service> loop,
                    std::uint32_t time_to_live_seconds);
    scratch_manager(const scratch_manager&) = delete;
    scratch_manager& operator=(const scratch_manager&) = delete;
    /// Files still waiting stay on storage.
    ~scratch_manager();

    /// The same path may be added again; each addition waits on its own, and only the last deletes the file there.
    void add_node(const std::string& path);

    /// A new file is written at `path`, which is not that of the additions so far: none of them deletes it.
    void taken_again(const std::string& path);

    /// The download that wrote `path` since `taken_again` has gone. Where it did not complete there, whatever stands at
    /// the name (an earlier completion's file that nobody took) waits a time to live from now, as an addition does.
    void let_go(const std::string& path);

    /// Ends the passes, also those posted already, as the destructor does. Any thread.
    void stop();

    std::size_t pending() const { return _pending.size(); }
    /// The names that files wait at, or that a download has taken from them.
    std::size_t names() const { return _paths.size(); }

private:
    struct pending_file
    {
        std::string path;
        csw::base::time_spec added;
        std::uint64_t generation; ///< the file at the path that it deletes, counted across every path
    };

    /// The additions of one path that wait, and the generation of the file that stands there now.
    struct named_file
    {
        std::uint64_t current = 0;
        std::size_t waiting = 0;
        std::uint64_t taken = 0; ///< the generation that a download still writing the name took, or 0
    };

    void clear_scratch_space(const mount_table& mounts) const;
    void schedule();
    void handle_timer_event();
    /// Whether the file's time to live has run out by `current`.
    bool due(const pending_file& file, const csw::base::time_spec& time_to_live,
             const csw::base::time_spec& current) const;
    /// Deletes the due files from the oldest, at most `deletions_per_pass` of them; when due ones are left, posts the
    /// next pass at once, so that what waits never grows past what completes within a time to live.
    void cleanup(const csw::base::time_spec& time_to_live);

    std::deque<pending_file> _pending;        ///< by the time added, and in the order added for one time
    std::map<std::string, named_file> _paths; ///< of the files that wait, and of the names taken from them
    std::uint64_t _generation = 0;
    csw::base::loop_timer _timer;
    bool _timer_pending = false;
    const csw::base::time_spec _time_to_live;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ff);
    csw::base::inbox<scratch_manager> _inbox;
};

} // namespace fdc::ff
