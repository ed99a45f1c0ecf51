#pragma once

#include "foundation/common/csw/file.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "tests/support/foundation/call_log.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu::test {

/// A file delivery manager that writes down what its owner asks, one line a call: "auto_capture 7 a/b -> 0" is the
/// service, the path and the handle given out. Handles count from 0, as the real manager's do.
class fake_fdm : public mgmnt_interface, public call_log
{
public:
    std::string app_root;
    csw::base::shared_ptr<callback_interface> owner;
    std::uint32_t init_result = fdm_result::success;
    std::uint32_t capture_result = fdm_result::success;  ///< of both automatic captures; no_owner gives no handle
    std::vector<captured_file_entry> captured;           ///< what the next `get_captured_file_list` hands out, once
    std::vector<captured_file_entry> downloading;        ///< the files in download, listed each time
    std::map<std::uint64_t, fdm_temp_file_map> files_of; ///< what a cancel of the handle hands back
    /// By service and path; 1 stands for "due now".
    std::map<std::pair<std::uint32_t, std::string>, std::uint64_t> next_events;
    std::set<std::pair<std::uint32_t, std::string>> pending; ///< the service and URI of each file being received
    std::atomic<std::size_t> unasked_copies_dropped{0};      ///< calls of `drop_unasked_copies`
    std::set<std::string> unresolved;                        ///< the paths whose copy `resolve_path` finds gone
    std::vector<lent_file_identity> pairs_let_go;            ///< the pair named by each `lent_pair_let_go`
    std::function<void()> on_undo_copies;                    ///< run by `undo_copies_of_gone_requests`
    std::vector<std::string> asked_told_once;                ///< each `first_told_unavailable` asked
    std::set<std::string> captured_itself; ///< files whose ride's notice `ride_given_up` answers false to
    /// What `first_told_unavailable` answers, by the service, path and file asked.
    std::function<bool(std::uint32_t, const std::string&, const std::string&)> told_once;
    std::vector<std::string> asked_unheard; ///< each `told_by_the_ridden_download` asked
    std::vector<std::string> rides_gone;    ///< each `ridden_download_gone` heard
    std::set<std::string> left_unheard;     ///< the files that `told_by_the_ridden_download` answers true for, once
    std::function<void()> on_list;          ///< run by either list before it lists
    bool keep_copy_holds = false;           ///< offers are copied, until a test drops `copy_holds`
    std::vector<std::shared_ptr<const void>> copy_holds; ///< of the offers kept
    std::vector<std::optional<std::uint32_t>> offered;   ///< the element that each offer names, in order
    std::vector<std::uint32_t> acknowledged_elements;    ///< what `file_acknowledged` answers

    std::uint32_t init(const std::string& root, csw::base::file::mount_type type,
                       csw::base::shared_ptr<callback_interface> callback, bool, const std::string&) override
    {
        app_root = root;
        owner = std::move(callback);
        add("init ", root, ' ', static_cast<std::uint32_t>(type));
        return init_result;
    }
    std::uint32_t set_storage_location(const std::string& root) override
    {
        add("set_storage_location ", root);
        return fdm_result::success;
    }
    void update_download_progress_notification(std::uint64_t handle, bool enable) override
    {
        add("progress ", handle, enable ? " on" : " off");
    }
    void set_file_desc_pool_mgr(csw::base::shared_ptr<FileDescPoolMgrInterface>) override { add("set_pool"); }
    std::uint32_t shutdown() override { return 0; }
    std::uint32_t storage_cleanup() override { return 0; }
    std::uint32_t auto_capture(std::uint32_t service, const std::string& path, std::uint64_t& handle, std::uint32_t,
                               const std::list<std::uint32_t>&, bool, bool shared, double) override
    {
        if (capture_result == fdm_result::no_owner) {
            add("auto_capture ", service, ' ', path, " refused");
            return capture_result;
        }
        handle = _next++;
        add("auto_capture ", service, ' ', path, shared ? " shared" : "", " -> ", handle);
        return capture_result;
    }
    std::uint32_t auto_capture_content_type(std::uint32_t service, const std::string& type, std::uint64_t& handle,
                                            std::uint32_t) override
    {
        if (capture_result == fdm_result::no_owner) {
            add("auto_capture_content_type ", service, ' ', type, " refused");
            return capture_result;
        }
        handle = _next++;
        add("auto_capture_content_type ", service, ' ', type, " -> ", handle);
        return capture_result;
    }
    std::uint32_t capture_once(std::uint32_t service, const std::string& path, std::uint64_t& handle,
                               std::uint64_t) override
    {
        handle = _next++;
        add("capture_once ", service, ' ', path, " -> ", handle);
        return fdm_result::success;
    }
    void opt_in_to_reports(std::uint32_t service) override { add("opt_in_to_reports ", service); }
    std::uint32_t cancel_capture(std::uint64_t handle, bool detach, fdm_temp_file_map& handedBack) override
    {
        add("cancel_capture ", handle, detach ? " last" : "");
        const auto found = files_of.find(handle);
        if (found != files_of.end())
            handedBack.insert(found->second.begin(), found->second.end());
        return 0;
    }
    std::uint32_t cancel_capture(std::uint64_t handle, bool detach) override
    {
        fdm_temp_file_map ignored;
        return cancel_capture(handle, detach, ignored);
    }
    std::uint32_t hand_over_capture(std::uint64_t handle, fdm_temp_file_map& handedBack) override
    {
        add("hand_over_capture ", handle);
        const auto found = files_of.find(handle);
        if (found != files_of.end())
            handedBack.insert(found->second.begin(), found->second.end());
        return 0;
    }
    void end_hand_over() override { add("end_hand_over"); }
    std::uint32_t resolve_path(const std::string& path, std::string& location) override
    {
        if (unresolved.count(path) != 0)
            return fdm_result::not_resolved;
        location = "resolved/" + path;
        return 0;
    }
    std::uint32_t delete_paths(const std::vector<fdm_path_pair>& paths, std::uint32_t service, bool) override
    {
        for (const auto& [path, unused] : paths)
            add("delete_paths ", service, ' ', path);
        return 0;
    }
    std::map<std::string, std::string> listed_uris; ///< what `listed_uri` gives for a path; none for another
    std::set<std::string> listed_later;             ///< paths whose stored file `awaits_notice` says its list gives
    std::vector<std::string> asked_awaiting;        ///< each path that `awaits_notice` was asked of
    bool awaits_notice(std::uint32_t /*service*/, const std::string& path) override
    {
        asked_awaiting.push_back(path);
        return listed_later.count(path) == 0;
    }
    std::string listed_uri(std::uint32_t /*service*/, const std::string& path) override
    {
        const auto found = listed_uris.find(path);
        return found != listed_uris.end() ? found->second : std::string();
    }
    std::uint32_t delete_stored_path(const fdm_path_pair& path, std::uint64_t sequence, std::uint32_t service) override
    {
        add("delete_stored_path ", service, ' ', path.first, ' ', sequence);
        return 0;
    }
    std::uint64_t stored_sequence = 0; ///< what `stored_path_sequence` gives
    std::uint64_t stored_path_sequence(const std::string& /*location*/) override { return stored_sequence; }
    void forget_stored_path(const std::string& location, std::uint64_t sequence) override
    {
        add("forget_stored_path ", location, ' ', sequence);
    }
    /// The count of the last capture into each place, as the store keeps it: `remove_stored_path` removes the real file
    /// of a place only while its count here is the one given, and forgets it.
    std::map<std::string, std::uint64_t> placed;
    bool remove_stored_path(const std::string& location, std::uint64_t sequence) override
    {
        add("remove_stored_path ", location, ' ', sequence);
        const auto found = placed.find(location);
        if (sequence == 0 || found == placed.end() || found->second != sequence)
            return false;
        placed.erase(found);
        return csw::base::file::remove(location) == 0;
    }
    std::uint32_t reset_request(std::uint64_t) override { return 0; }
    void set_file_download_mode(std::uint32_t mode) override { add("mode ", mode); }
    using mgmnt_interface::file_acknowledged;
    std::vector<std::uint32_t> file_acknowledged(const std::string& file_uri, std::optional<std::uint32_t>,
                                                 const std::string& source_uri) override
    {
        if (source_uri.empty())
            add("acknowledged ", file_uri);
        else
            add("acknowledged ", file_uri, " of ", source_uri);
        return acknowledged_elements;
    }
    void cleanup_met() override { add("cleanup_met"); }
    void cleanup_met(std::uint32_t service) override { add("cleanup_met ", service); }
    /// Counted apart from the calls, which a stop and a hand-over always end with.
    void drop_unasked_copies() override { ++unasked_copies_dropped; }
    void undo_copies_of_gone_requests() override
    {
        if (on_undo_copies)
            on_undo_copies();
    }
    std::vector<captured_file_entry> get_captured_file_list() override
    {
        if (on_list)
            on_list();
        return std::exchange(captured, {});
    }
    /// Those of `captured` on the service's path, as the element table finds them; the others stay for a later list.
    std::vector<captured_file_entry> get_captured_files_on_path(std::uint32_t service, const std::string& path) override
    {
        if (on_list)
            on_list();
        std::vector<captured_file_entry> on_path;
        std::vector<captured_file_entry> others;
        for (auto& file : std::exchange(captured, {})) {
            const bool matches =
                static_cast<std::uint32_t>(file.service_id) == service && fdc::utils::paths_overlap(path, file.uri);
            (matches ? on_path : others).push_back(std::move(file));
        }
        captured = std::move(others);
        return on_path;
    }
    void return_captured_files(std::uint32_t service, const std::vector<captured_file_entry>& files) override
    {
        for (const captured_file_entry& file : files)
            add("return_captured_files ", service, ' ', file.uri);
    }
    void return_captured_files_once_deleted(std::uint32_t service,
                                            const std::vector<captured_file_entry>& files) override
    {
        for (const captured_file_entry& file : files)
            add("return_captured_files_once_deleted ", service, ' ', file.uri);
    }
    void get_captured_file_list(std::vector<captured_file_entry>& files) override
    {
        files.insert(files.end(), downloading.begin(), downloading.end());
    }
    /// Written down as "ride_given_up 7 a a/1.txt", with " el_id 3" where the failure names the element.
    /// False, the app capturing the file itself, for a file in `captured_itself`.
    bool ride_given_up(std::uint32_t service, const std::string& path, const std::string& file_uri,
                       std::optional<std::uint32_t> element) override
    {
        add("ride_given_up ", service, ' ', path, ' ', file_uri,
            element ? " el_id " + std::to_string(*element) : std::string());
        return captured_itself.count(file_uri) == 0;
    }
    /// True for an element in `capturing`.
    bool captures_element(std::uint32_t, std::uint32_t element) override { return capturing.count(element) != 0; }
    std::set<std::uint32_t> capturing;
    /// Written down as "ride_ended_untold 7 a el_id 3".
    void ride_ended_untold(std::uint32_t service, const std::string& path, std::uint32_t element) override
    {
        add("ride_ended_untold ", service, ' ', path, " el_id ", element);
    }
    /// Kept in `asked_told_once` as "7 a/b a/b/1.txt"; answers with `told_once`, true where unset.
    bool first_told_unavailable(std::uint32_t service, const std::string& path, const std::string& file_uri) override
    {
        asked_told_once.push_back(std::to_string(service) + ' ' + path + ' ' + file_uri);
        return !told_once || told_once(service, path, file_uri);
    }
    /// Kept in `rides_gone` as "7 a/b".
    void ridden_download_gone(std::uint32_t service, const std::string& path) override
    {
        rides_gone.push_back(std::to_string(service) + ' ' + path);
    }
    /// Kept in `asked_unheard` as "7 a/b a/b/1.txt"; true for a file in `left_unheard`, which it takes out.
    bool told_by_the_ridden_download(std::uint32_t service, const std::string& path,
                                     const std::string& file_uri) override
    {
        asked_unheard.push_back(std::to_string(service) + ' ' + path + ' ' + file_uri);
        return left_unheard.erase(file_uri) != 0;
    }
    void lent_pair_let_go(std::uint32_t service, const std::string& file_uri, std::uint32_t element,
                          const std::string& final_uri, const lent_file_identity& pair) override
    {
        pairs_let_go.push_back(pair);
        if (final_uri.empty())
            add("lent_pair_let_go ", service, ' ', file_uri, ' ', element);
        else
            add("lent_pair_let_go ", service, ' ', file_uri, ' ', element, ' ', final_uri);
    }
    std::uint32_t captureCompleteOtherApp(const fdCapturefromOtherAppParams& params) override
    {
        add("captureCompleteOtherApp ", params.appInstanceId, ' ', params.sourceUri);
        offered.push_back(params.element);
        if (keep_copy_holds)
            copy_holds.push_back(params.copy_hold);
        return 0;
    }
    void report_object_status(std::uint32_t service, std::uint32_t toi) override
    {
        add("report_object_status ", service, ' ', toi);
    }
    bool is_file_pending(std::uint32_t service, const std::string& uri) override
    {
        return pending.count({service, uri}) > 0;
    }
    bool fdm_get_next_schedule_event(std::uint32_t service, const std::string& path, std::uint64_t& time) override
    {
        const auto found = next_events.find({service, path});
        time = found == next_events.end() ? 0 : found->second;
        return time == 1;
    }
    fdm_next_event next_schedule_event() override
    {
        fdm_next_event next;
        for (const auto& [key, time] : next_events)
            next.add(key.first, time == 1, time);
        return next;
    }
    void resume_or_pause_on_mount_point(const std::string& app) override { add("mount_point_update ", app); }

private:
    std::uint64_t _next = 0;
};

/// Hands out a new `fake_fdm` for each application, and keeps them in order of creation.
class fake_fdm_factory : public fdm_factory
{
public:
    csw::base::shared_ptr<mgmnt_interface> create_fdm(const std::string&) override
    {
        const std::lock_guard lock(_mutex);
        made.push_back(std::make_shared<fake_fdm>());
        return made.back();
    }

    csw::base::shared_ptr<storage_manager_interface> storage() const override { return store; }

    csw::base::shared_ptr<fake_fdm> last()
    {
        const std::lock_guard lock(_mutex);
        return made.empty() ? nullptr : made.back();
    }

    std::vector<csw::base::shared_ptr<fake_fdm>> made;
    csw::base::shared_ptr<storage_manager_interface> store; ///< none, unless a test gives a real one

private:
    std::mutex _mutex;
};

} // namespace ozu::test
