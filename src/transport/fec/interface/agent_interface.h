#pragma once

#include "transport/fec/interface/agent_file_repair_interface.h"
#include "transport/fec/interface/download_progress.h"
#include "transport/fec/interface/operational_state.h"

#include <cstdint>
#include <string>

namespace csw::base {
class io_service;
}

namespace ozu {
struct FileRepairResponseMessage;
}

namespace fdc {
class file_info_interface;
namespace common {
class memory_allocator_interface;
class resource_manager_interface;
} // namespace common
namespace flute {
class ManagerInterface;
}
} // namespace fdc

namespace fdc::fec {

/// What its owner last asked of an agent.
enum class activation_state : std::uint32_t
{
    CREATED = 0,
    ACTIVATED = 1,
    STARTED = 2,
    PAUSED = 3,
    DEACTIVATED = 4
};

/// Why an object failed. The number goes into the reception log. A symbol file that could not be stored into, flushed,
/// read back or decoded only for want of a descriptor or of memory (reasons 3, 6 and 7) stays for a later start too.
namespace failure_reason {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t no_decoder = 1;
inline constexpr std::uint32_t decoder_refused = 2;
inline constexpr std::uint32_t symbol_write = 3;
inline constexpr std::uint32_t admission_refused = 5;
inline constexpr std::uint32_t no_memory = 6; ///< also a symbol file that could not be paused or resumed
inline constexpr std::uint32_t file_access = 7;
inline constexpr std::uint32_t resolve = 8;
inline constexpr std::uint32_t decode = 10;
inline constexpr std::uint32_t deactivated = 11;
inline constexpr std::uint32_t paused = 12;
inline constexpr std::uint32_t receiver = 13;
inline constexpr std::uint32_t internal = 14;
inline constexpr std::uint32_t repair_failed = 16;
inline constexpr std::uint32_t storage_unmounted = 17; ///< the one that always keeps the symbol file
} // namespace failure_reason

namespace resume_mode {
inline constexpr std::uint32_t repair = 0;
inline constexpr std::uint32_t reception = 1;
} // namespace resume_mode

/// The reports of an agent to its owner, all on the delivery client's loop. The owner may command the agent or let go
/// of it within any of them.
class AgentNotificationInterface
{
public:
    virtual ~AgentNotificationInterface() = default;

    // The answers to commands, also to those that were refused.
    virtual void agent_activated(const el_id& element) = 0;
    virtual void agent_started(const el_id& element) = 0;
    virtual void agent_paused(const el_id& element) = 0;
    virtual void resume_complete(const el_id& element, bool success) = 0;

    /// The last report. The agent holds nothing by now, and its element may be given a new agent at once.
    virtual void deactivate_complete(const el_id& element) = 0;

    /// Comes before the change, but the getters tell its outcome already: the MD5, the error, the missing symbols.
    /// An object of several blocks goes to DECODE once for each, and its returns to RESOLVE are not reported.
    virtual void state_change_request(const el_id& element, OperationalStateEnum current,
                                      OperationalStateEnum target) = 0;

    /// Once for each repair by symbols; see `file_repair_request_intiated`.
    virtual void first_symbol_received_via_unicast(const el_id& element) = 0;
};

/// Follows one delivery object from its first packet, or from its symbol file, to the decoded file.
/// What is declared here is for the delivery client's loop.
///
///     activate, start, then pause and resume with the broadcast windows, and in the end deactivate
class AgentInterface : public AgentFileRepairInterface
{
public:
    // Commands. They are carried out later, in this order, and dropped once the deactivation is complete.

    virtual void activate() = 0;

    /// Loads the object's symbol file if there is one, else waits for packets. `fraction` has no effect.
    virtual void start(std::uint32_t data_rate, std::uint32_t fraction) = 0;

    /// The broadcast is over: the object is decoded, becomes REPAIRABLE, or fails if no packet came. `value` has no
    /// effect.
    virtual void pause(std::uint32_t value) = 0;

    /// Takes a paused, REPAIRABLE object to REPAIRING or back to COLLECT, by `resume_mode`. In COLLECT the second also
    /// asks for the packets of the element's new TOIs.
    virtual void resume(std::uint32_t mode) = 0;

    /// Fails an unfinished object with this `failure_reason`, and ends with `deactivate_complete`, once however often
    /// it is called. An object that is resolving or decoding stops at its next step, from this call on: it writes
    /// nothing more into its result, which it deletes on path storage, and fails with the first reason given in place
    /// of completing. The symbol file goes, but for `failure_reason::storage_unmounted`. After
    /// `failure_reason::repair_failed`, an object whose last block is decoding completes; one that resolves, or
    /// decodes an earlier block, fails with `failure_reason::deactivated` at its next block.
    virtual void deactivate(std::uint32_t reason) = 0;

    /// Completes a REPAIRING object, paused or not, with the file that file repair fetched whole. A file that the
    /// object does not take, as once its deactivation has been asked, is deleted; one without a location on path
    /// storage fails the object. So is one whose taking never runs: the agent has ended, or ends or is shut down
    /// before its queued work reaches the file.
    virtual void deactivate_entire_file(const ozu::FileRepairResponseMessage& response) = 0;

    // Immediate operations

    /// Ends the agent now, without a report: it drops its queued work, leaves the task manager, and gives back its
    /// download, grants and memory. The symbol file stays. For an owner that goes away, also after the loop has
    /// stopped, but not from within a report. Letting go does the same, unless file repair still holds the agent.
    virtual void shutdown() = 0;

    /// The same object under other TOIs or times. The handle must not change.
    virtual void update_el_id(const el_id& element) = 0;

    /// Makes the next repaired symbol a first one again. Entering REPAIRING does so too.
    virtual void file_repair_request_intiated() = 0;

    /// Tells the observers of the state subject.
    virtual void notify_state_change_to_Observers(OperationalStateEnum state) = 0;
    virtual void notify_state_change_to_Observers(ozu::file_download_state state) = 0;

    virtual OperationalStateEnum get_state() const = 0;
    virtual std::string get_state_name(OperationalStateEnum state) const = 0;
    virtual activation_state get_activation_state() const = 0;
    virtual std::uint32_t get_number_of_collected_symbols() const = 0;
    virtual std::uint32_t get_last_esi() const = 0;
    virtual bool is_repair_attempted() const = 0;

    /// The error code for the failure reason, and 0 while there is none.
    virtual std::uint32_t get_capture_error() const = 0;

    // From the FDT entry, as of the agent's creation.
    virtual std::string get_content_type() const = 0;
    virtual std::string get_content_encoding() const = 0;
    virtual std::string get_md5() const = 0;

    /// Of the complete object, else empty. Nobody here compares it with `get_md5`.
    virtual std::string get_calculated_md5() const = 0;

    /// Where the complete object is: the agent's directory, "/" and the handle, unless it was fetched whole.
    virtual const std::string& get_object_path() const = 0;

    /// Both are for any thread, and may outlive the agent.
    virtual csw::base::shared_ptr<ozu::file_download_state_subject> get_state_notification_subject() const = 0;
    virtual csw::base::shared_ptr<ozu::file_download_progress_data_interface> get_progress_data() const = 0;
};

/// What all agents share. An agent holds these until its deactivation is complete.
struct agent_handles
{
    csw::base::shared_ptr<common::resource_manager_interface> resource_manager;
    csw::base::shared_ptr<common::memory_allocator_interface> memory_allocator;
    csw::base::shared_ptr<flute::ManagerInterface> flute_manager;
    csw::base::shared_ptr<file_info_interface> file_info;
    csw::base::shared_ptr<csw::base::io_service> loop;
};

/// The delivery client's one door to the FEC layer. It sets everything before the first `create`.
class AgentFactoryInterface
{
public:
    virtual ~AgentFactoryInterface() = default;

    /// For the agents created from now on, which need all five. Empty handles let go of them at shutdown.
    virtual void set_handles(agent_handles handles) = 0;

    /// The share of a block's work that one turn of the loop does, by FEC encoding ID; 1000 unless set. Process-wide.
    virtual void set_resolve_step_per_mille(std::int32_t type, std::uint32_t step) = 0;
    virtual void set_decode_step_per_mille(std::int32_t type, std::uint32_t step) = 0;

    /// The most bytes that one write or read of a file moves. Process-wide.
    virtual void set_max_write_block(std::uint32_t bytes) = 0;
    virtual void set_max_read_block(std::uint32_t bytes) = 0;

    /// `directory` is the mount point's scratch directory and ends in "/"; it is empty for an element with
    /// descriptors. `owner` must last until `deactivate_complete` or `shutdown`. An element has one agent at a time: a
    /// second one does nothing.
    virtual csw::base::shared_ptr<AgentInterface> create(const el_id& element, std::uint32_t mount_type,
                                                         const std::string& directory,
                                                         AgentNotificationInterface* owner) = 0;
};

} // namespace fdc::fec
