#pragma once

#include "control/ozu_params/plmn/ozu_plmn_data_packer_unpacker.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace ozu {

/// What other components read of the PLMN manager. Any thread may call.
class ozu_plmn_manager_interface
{
public:
    virtual ~ozu_plmn_manager_interface() = default;

    /// {0, 0} when unknown.
    virtual PLMNData getCurrentCellPLMN() const = 0;
};

/// Keeps the operating PLMN list and the last cell's PLMN, and saves both as "ozu_plmn.xml" so that the next start can
/// tell whether the SIM has changed. Only the two operations that say so save. A failure costs a log line.
///
/// Any thread may call it. Lock order: its own lock, then that of the reliable storage.
class plmn_manager final : public ozu_plmn_manager_interface
{
public:
    /// Loads what was saved. A damaged file is ignored; one of another major version is deleted. Both count as
    /// damaged.
    explicit plmn_manager(std::shared_ptr<ozu_plmn_data_packer_unpacker_interface> packer);

    /// Whether the saved lists were there but could not be read, or are missing while the storage holds what an
    /// earlier start stored (the provisioning copy, or the device identity), so that nothing is known of the earlier
    /// networks; false again once the lists are saved anew.
    bool stored_data_damaged() const
    {
        const std::lock_guard lock(_mutex);
        return _stored_data_damaged;
    }

    /// Forgets what it holds and loads what is saved now, as a new object would.
    void reload();

    PLMNData getCurrentCellPLMN() const override;

    /// A text that is no PLMN makes the cell unknown.
    void update_current_cell_plmn(const std::string& plmn);
    /// Saves unless the lists and the cell are as last saved: most network-state updates name the same cell, and a
    /// save writes every operating PLMN.
    void update_current_cell_plmn_and_persist(const std::string& plmn);

    /// Replaces the operating list, dropping duplicates.
    void update_plmn_list(const std::list<PLMNData>& plmns);
    void add_plmn_to_operating_list(const PLMNData& plmn);
    void clear_operating_plmn_list();

    bool is_plmn_in_operating_list(const PLMNData& plmn) const;
    void get_operating_plmn_list(std::list<PLMNData>& plmns) const;
    void append_operating_plmn_list(std::list<PLMNData>& plmns) const;

    /// Saves the lists. A file holds at most what its reader takes at the next start: past that, the operating PLMNs
    /// before the last are left out of the file, with one line at the first such save, and stay in force here.
    void persist_data();

private:
    /// Packs what is stored, within the reader's bounds.
    bool pack_within_bounds(std::string& text);
    void load_persisted_data();
    void parse_plmn_data(const std::string& text);
    /// One line that the stored lists are not used, and why (`fault`).
    void report_damage(const std::string& fault = "are damaged and are not used");
    void report_loss();
    /// Under the lock: the operating list is no longer the one last saved.
    void list_changed();
    /// Under the lock: indexes the operating list anew, after a load has replaced it.
    void index_operating_list();
    void cleanup_data_on_corruption(const std::string& name);

    const std::shared_ptr<ozu_plmn_data_packer_unpacker_interface> thePLMNDataPackerUnpackerInterface;
    mutable std::recursive_mutex _mutex;
    ozu_plmn_data _plmn_data;
    /// The MCC and MNC of each operating PLMN, so that a look-up costs no walk of a list that a provisioning file may
    /// make tens of thousands long. Changes with `_plmn_data._operating_plmn_list`.
    std::set<std::pair<std::uint64_t, std::uint64_t>> _operating_index;
    bool _stored_data_damaged = false;
    bool _left_out_reported = false;
    /// The PLMN that the last list given to `update_plmn_list` ended with: the SIM's, which a cut list keeps.
    std::optional<PLMNData> _given_last;
    /// Counts the changes of the lists and the cell; `_saved_changes` is the count at the last save that succeeded.
    std::uint64_t _changes = 0;
    std::optional<std::uint64_t> _saved_changes;
    /// How many operating PLMNs the last save of a cut list kept, while the list stays as it was: the next save starts
    /// from there rather than packing the whole list again to find it too long.
    std::optional<std::size_t> _fitting;
};

} // namespace ozu
