#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/time_value.h"
#include "services/file_delivery/interface/fd_file_info.h"
#include "services/file_delivery/interface/storage_manager_interface.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace ozu {

class fd_file_store;
class served_file_map;

/// Deletes the file store's files once their time to live (MaxFileDeliveryTTL) has run out. Its jobs run on the
/// store's loop, every cleanup period while any entry is waiting; a job takes at most ten expired entries out of the
/// HTTP map and eleven out of both maps, those whose life began first, through the maps' order of their lives, none
/// looked up, then deletes their files, stores its removals together, and posts the next job at once when there are
/// more. An entry that its app lists again meanwhile keeps its file and its URL; one listed anew under another URL
/// keeps its file. It switches itself off when nothing is left to wait for. Apps are not told.
///
/// `delete_files` may also run on the local HTTP server's threads. The store outlives it.
class fd_storage_manager
{
public:
    /// At most this many expired entries of the HTTP map per job.
    static constexpr std::size_t entries_per_job = 10;

    fd_storage_manager(fd_file_store& store, csw::base::shared_ptr<csw::base::io_service> loop,
                       std::uint64_t cleanup_period_seconds);
    ~fd_storage_manager();

    bool is_cleanup_active() const { return _cleanup_active; }
    /// Arms the timer with the cleanup period.
    void start_cleanup_activity();

    /// Deletes the files of these keys of the HTTP map through the storage manager and forgets them, whatever the
    /// storage manager answers. The result is that of the last deletion tried; false when no key was found.
    bool delete_files(const std::vector<std::string>& keys, const bool& remove_from_table);

    /// The job: `ttl` is judged against the entries' `last_modified`.
    void cleanup(csw::base::time_spec ttl);

    /// MaxFileDeliveryTTL, 40 s without a parameters manager.
    std::uint32_t getConfiguredFileTimeToLiveValueInSeconds() const;

    bool deleteTheGivenFile(const std::string& path, const std::string& app, const bool& remove_from_table);

private:
    /// Deletes the element of the entry of `key` in `map`, which may have left it: the element of its app and path
    /// whose file is the entry's location, of its service where one is, else one that the app shares from another
    /// service's capture. Its file stays while another entry of the app names its location; another version of the
    /// path that lies elsewhere stays too.
    bool delete_file_of(const served_file_map& map, const std::string& key, const fd_file_info& info,
                        bool remove_from_table);
    void schedule_cleanup_timer(std::uint64_t seconds);
    void handle_timer_event();
    void post_cleanup(csw::base::time_spec ttl);
    /// Deletes the file of an entry of the HTTP map that has left it or is about to, forgets its URL in the gateway's
    /// map unless the caller did (`forget_mapping`), and tells it with `quota_left`.
    bool delete_served(const std::string& key, const fd_file_info& info, bool remove_from_table, double quota_left,
                       bool forget_mapping = true);

    csw::logging::logger_iface* const _logger;
    fd_file_store& _store;
    const std::uint64_t _cleanup_period;
    std::atomic<bool> _cleanup_active{false};
    std::atomic<bool> _timer_scheduled{false};
    csw::base::loop_timer _timer;
    csw::base::inbox<fd_storage_manager> _inbox; // last, so that it closes first
};

} // namespace ozu
