#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/agent_interface.h"
#include "transport/file_repair/interface/file_repair_interface.h"
#include "transport/flute_client/interface/ff_interface.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fdc::ff {

class fetched_file_claim;

/// The capture layer's own duplicates of the two descriptors that an application lent for an element, taken when the
/// capture reaches the layer and closed once the element's agent has gone and file repair, which a repair request
/// lends them to, has let go of them. The agent, its writers and file repair open only these: the application's pool
/// may close the lent numbers at a stop before the cancel reaches this loop, and another file may take them meanwhile.
/// A pair of which a lent number cannot be duplicated (the process at its descriptor limit, or a number already closed)
/// is refused: its capture fails, and nothing works with the lent numbers themselves.
class lent_pair
{
public:
    explicit lent_pair(const el_id& element);
    lent_pair(const lent_pair&) = delete;
    lent_pair& operator=(const lent_pair&) = delete;
    ~lent_pair();

    /// `element` as its agent is given it: the duplicates in place of the lent numbers.
    el_id given(el_id element) const;
    /// `element` as the layer tells of it: the lent numbers in place of the duplicates.
    el_id told(el_id element) const;
    /// Whether these are the duplicates of the numbers that `element` lends.
    bool lends(const el_id& element) const;
    /// Whether both numbers were duplicated, so that the agent works with the layer's own alone.
    bool duplicated() const { return _temp >= 0 && _final >= 0; }
    /// The OS-layer error of the first lent number that could not be duplicated, or 0.
    std::uint32_t refused() const { return _error; }

private:
    std::uint32_t _error = 0; ///< before the numbers, which it is set with
    std::int32_t _lent_temp;
    std::int32_t _lent_final;
    std::int32_t _temp;
    std::int32_t _final;
};

/// The FEC agents of the capture layer, one an element, and what they report. Runs on the delivery client's loop,
/// with no lock; file repair's answers are carried there first.
///
/// An agent stays from `activate` until it reports `deactivate_complete`. A capture of an element whose agent is
/// still deactivating waits for that report. An agent whose capture has ended (`failure_reason::deactivated`), or that
/// a waiting capture will replace, reports to nobody.
class fec_resource_manager final : public virtual fec::AgentNotificationInterface
{
public:
    /// Keeps a copy of the handles; its mount table gives each agent its directory.
    explicit fec_resource_manager(ff_handles handles);
    fec_resource_manager(const fec_resource_manager&) = delete;
    fec_resource_manager& operator=(const fec_resource_manager&) = delete;

    /// Lets go of every agent at once, as `shutdown` does.
    ~fec_resource_manager() override;

    /// `receiver` must outlive the registration.
    void register_notification(notification_interface* receiver);

    /// Forgets the registration and deactivates every agent (code 14). The agents stay alive until they report.
    void clear();

    /// For after the loop has stopped: lets go of every agent without its reports or its queued work, and deletes the
    /// whole files that earlier agents left.
    void shutdown();

    /// Creates and activates the element's agent. A mount that the table lacks, or lent descriptors that cannot be
    /// duplicated, fail the capture with `error_code::capture_failed`, and then it is false.
    bool activate(const el_id& element, std::uint32_t mount);
    void broadcast_window_start(const el_id& element, std::uint32_t data_rate, std::uint16_t fraction);
    /// Pauses the agent when `pause` is set.
    void broadcast_window_end(const el_id& element, std::uint32_t pause);
    /// A `fec::failure_reason`. The agent stays until it reports; after `deactivated`, to nobody.
    void deactivate(const el_id& element, std::uint32_t code);

    /// False while the element's agent resolves, decodes or has completed.
    bool check_deactivate(const el_id& element);

    /// The element's FDT entry has expired and nothing captures it, so nothing will read its symbol file again: deletes
    /// it, unless an agent of its handle still works with it (collecting, repairing, or deactivating, which deletes it
    /// itself). Symbols in an application's descriptors are not the layer's to delete.
    void drop_expired_symbols(const el_id& element);

    /// Lets the visitor see the progress data and then the state subject of the handle's agent. A capture that waits
    /// for the element's earlier agent to go keeps the visitor until its own agent starts.
    void accept(const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor,
                std::uint32_t handle);

    /// Gives the agent the element's new TOIs and FDT window and resumes its reception; the agent, or the capture
    /// that waits for it to go, keeps the storage and the files it was given, and the layer its duplicates of them,
    /// until it has gone. False when the element has no agent.
    bool refresh_registered_element(const el_id& element);

    /// Takes each registered mount point under mount type 1, with its scratch directory, and creates the directory.
    /// Deletes the symbol files left on a storage that went and is back, of downloads that have moved elsewhere or
    /// were let go of while it was away.
    void update_mount_points();

    /// Nothing monitors the session any more: deletes the symbol files that its downloads left on a storage that went,
    /// but for those of handles that a live agent has moved elsewhere, whose end deletes them. One on a storage still
    /// away goes once it is back. Costs a walk of such files.
    void drop_stranded_symbols(const session_id& session);
    /// Nothing that would capture the element again monitors its session any more: deletes its symbol file left on a
    /// storage that went, as above, unless a live agent of its handle has moved the download.
    void drop_stranded_symbols(const el_id& element);

    // File repair

    void set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair);
    /// Takes a REPAIRABLE agent to REPAIRING, which asks file repair.
    void start_repair(const el_id& element);
    void cancel_repair(const el_id& element);

    // The agents' reports
    void agent_activated(const el_id&) override {}
    void agent_started(const el_id&) override {}
    void agent_paused(const el_id&) override {}
    void resume_complete(const el_id& element, bool success) override;
    void deactivate_complete(const el_id& element) override;
    void state_change_request(const el_id& element, fec::OperationalStateEnum current,
                              fec::OperationalStateEnum target) override;
    /// Any thread.
    void first_symbol_received_via_unicast(const el_id& element) override;

    /// The failure of one repair, on its way to the loop.
    struct repair_error_parameters
    {
        el_id element;
        csw::base::shared_ptr<AgentFileRepairInterface> agent; ///< which of the element's agents it was
    };

private:
    /// A capture that waits for the element's old agent to go.
    struct held_capture
    {
        el_id element;
        std::uint32_t mount = 0;
        std::optional<std::pair<std::uint32_t, std::uint16_t>> window; ///< data rate and fraction, once started
        csw::base::shared_ptr<lent_pair> descriptors;                  ///< taken when the capture came
        /// The progress monitors that asked for the download while it waited: they see its agent once it starts.
        std::vector<std::weak_ptr<ozu::file_download_progress_monitor_visitor_interface>> visitors;
    };

    struct agent_entry
    {
        el_id element; ///< as first activated
        csw::base::shared_ptr<fec::AgentInterface> agent;
        bool deactivating = false;
        bool cancelled = false; ///< its capture has ended, and nobody hears it
        std::optional<held_capture> successor;
        bool loaded = false; ///< started, it has loaded its stored symbols and pauses itself: its broadcast goes on
        /// On an application's descriptors, what its agent works with, until the agent has gone.
        csw::base::shared_ptr<lent_pair> descriptors;
        /// The whole file fetched for an earlier agent of the element, under the name that this agent's own repair
        /// would write; deleted when this agent goes, unless its repair has handed it a file of its own.
        std::string stale_whole_file;
        bool storage_lost = false; ///< deactivated for the loss of its storage, which keeps its symbol file there
        /// The scratch file's name that the agent took as it was made (`writes_object_at`), told when it goes.
        std::string object_path;
    };

    using agent_map = std::map<std::uint32_t, agent_entry>; ///< by handle

    /// The symbol file that an agent left on a storage that went.
    struct stranded_file
    {
        std::string symbols;
        session_id session;  ///< of its element
        bool let_go = false; ///< nothing resumes it, but its storage was away when that was known
    };

    /// The element's entry, or null.
    agent_entry* find(const el_id& element);
    agent_entry* find(std::uint32_t handle);
    /// Its entry, unless its agent speaks for nobody: it was cancelled, or it only holds a waiting capture.
    agent_entry* find_active(const el_id& element);

    bool hold(const el_id& element, std::uint32_t mount);
    /// `descriptors` are those taken for the capture already, if any.
    bool create_agent(const el_id& element, std::uint32_t mount, csw::base::shared_ptr<lent_pair> descriptors = {});
    /// The element as the layer tells of it, from what the entry's agent reported.
    static el_id told(const agent_entry& entry, const el_id& element);
    std::optional<std::string> directory_for(const el_id& element) const;
    /// `kept` with what an FDT notice of its element may change: its TOIs, cache directive and window.
    static el_id announced(el_id kept, const el_id& notice);
    void start_successor(held_capture next);
    /// Deletes the element's symbol files below the scratch directory of every other mount than `own`, the one its new
    /// agent works in (empty for descriptors): an earlier download of the element left them there, before a restart
    /// or a move, and nothing reads them now. One left on a storage that went stays in `_stranded`'s care; one on a
    /// storage that is away now is kept in `_left_away` until it is back. Costs one deletion a mount.
    void drop_symbols_left_elsewhere(const el_id& element, const std::string& own);
    void remember_left_away(std::uint32_t handle, const std::string& symbols);
    /// Deletes the handle's files in `_left_away` whose storage is back, and forgets them; `own`, the file that the
    /// handle's live agent works with by then, is forgotten only.
    void drop_symbols_left_away(std::uint32_t handle, const std::string& own);
    /// Deletes the symbol file that an agent of the handle left on a storage that went, once nothing will read it:
    /// while that storage is still away, it is let go of, and deleted once the storage is back.
    void drop_stranded_symbols(std::uint32_t handle);
    /// A live agent of the handle, or one that still deactivates, has moved the download off the storage that went:
    /// its end deletes what the download left there.
    bool moved_by_live_agent(std::uint32_t handle);
    void publish(const el_id& element, fec::AgentInterface& agent, fec::OperationalStateEnum current,
                 fec::OperationalStateEnum target);

    // File repair (fec_resource_manager_repair.cpp)
    void request_file_repair(const el_id& element);
    /// `claim` deletes the whole file that the repair fetched to a path should this answer never run here (the loop
    /// stops, or the manager goes, while it waits); the answer takes the file over once it runs.
    void handle_repair_response(const ozu::FileRepairResponseMessage& response,
                                const std::shared_ptr<fetched_file_claim>& claim);
    /// One line for a repair step that finds no active agent of the element, or for an answer to `answered` that is
    /// not the element's agent: a new agent when another has replaced it, a cancel when its agent has been cancelled,
    /// an end when a new capture waits for its agent to end, a failure when none is known.
    void log_no_repair(const el_id& element, const AgentFileRepairInterface* answered = nullptr);
    /// Deletes the file that a repair fetched to a path for an agent whose capture has gone.
    void drop_whole_file(const ozu::FileRepairResponseMessage& response);
    /// Deletes the whole file that an earlier agent of the entry's element left, if any.
    void drop_stale_whole_file(agent_entry& entry);
    void handle_repair_error(const repair_error_parameters& failed);
    void handle_whole_file(const ozu::FileRepairResponseMessage& response);
    void handle_first_repaired_symbol(const el_id& element);
    void indicate_decoding_started(const el_id& element);

    ff_handles _handles;
    notification_interface* _receiver = nullptr;
    bool _registered = false;
    agent_map _agents;
    agent_map _retiring; ///< deactivated by `clear`, until they report
    /// By handle, the symbol file that an agent left on a storage that went. Deleted when the storage is back and the
    /// element's download has moved, when the handle's later agent or last capture goes, when the element's FDT entry
    /// expires, or when nothing monitors its session any more; forgotten when a new agent works with it again.
    std::map<std::uint32_t, stranded_file> _stranded;
    /// By handle, the symbol files that an earlier download left on a storage that was away when the download resumed
    /// elsewhere. Deleted once the storage is back, unless the handle's agent works with them by then.
    std::multimap<std::uint32_t, std::string> _left_away;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ff);
    csw::base::shared_ptr<ozu::FileRepairInterface> _file_repair;
    csw::base::inbox<fec_resource_manager> _inbox;
};

} // namespace fdc::ff
