#include "control/ozu_params/plmn/ozu_plmn_manager.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/xml_binding/bounds.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

namespace ozu {
namespace {

using csw::base::reliable_data_storage;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// The device identity, which every start that came as far as STARTED stores as a file of the internal storage and as
/// a checked item of the reliable storage under the same name.
constexpr char device_identity[] = ".guid";

/// Whether an earlier start stored what it only stores beside the lists: the provisioning copy of a side-loaded
/// provisioning file, or the device identity.
bool an_earlier_start_stored_its_data(const reliable_data_storage& storage)
{
    std::uint64_t bytes = 0;
    return storage.exists(parameter_file::stored_provisioning) || storage.exists(device_identity) ||
           csw::base::file::size(csw::base::file::map_path(device_identity, csw::base::file::MOUNT_INTERNAL), &bytes) ==
               0;
}

/// What the file may list, for its reader refuses a document past `xml::bounds`: each PLMN is three elements, beside
/// the root, the cell PLMN's three and the list's own.
constexpr std::size_t elements_beside_the_list = 5;
constexpr std::size_t most_stored_plmns = (xml::bounds::elements - elements_beside_the_list) / 3;

/// The list with `kept` of its PLMNs: the first ones, and `last` among them wherever it stands in the list (the SIM's
/// own, which `rebuildOperatingPLMNList` gives last where another carrier's SIM may come, and which a carrier list
/// that names it already holds further on), so that the next start still knows it.
std::list<PLMNData> first_ones_and(const std::list<PLMNData>& plmns, std::size_t kept,
                                   const std::optional<PLMNData>& last)
{
    if (kept >= plmns.size())
        return plmns;
    std::list<PLMNData> first(plmns.begin(), std::next(plmns.begin(), static_cast<std::ptrdiff_t>(kept)));
    if (kept == 0 || !last || std::find(first.begin(), first.end(), *last) != first.end())
        return first;
    if (std::find(std::next(plmns.begin(), static_cast<std::ptrdiff_t>(kept)), plmns.end(), *last) != plmns.end())
        first.back() = *last;
    return first;
}

} // namespace

plmn_manager::plmn_manager(std::shared_ptr<ozu_plmn_data_packer_unpacker_interface> packer)
    : thePLMNDataPackerUnpackerInterface(std::move(packer))
{
    load_persisted_data();
    index_operating_list();
}

void plmn_manager::reload()
{
    const std::lock_guard lock(_mutex);
    _plmn_data = ozu_plmn_data();
    _stored_data_damaged = false;
    _left_out_reported = false;
    list_changed();
    load_persisted_data();
    index_operating_list();
}

PLMNData plmn_manager::getCurrentCellPLMN() const
{
    OZU_DEBUG(logger, "getCurrentCellPLMN() invoked");
    const std::lock_guard lock(_mutex);
    return _plmn_data._cell_plmn;
}

void plmn_manager::update_current_cell_plmn(const std::string& plmn)
{
    OZU_DEBUG(logger, "update_current_cell_plmn() invoked with value ", plmn);
    PLMNData cell;
    if (!convertGivenPLMNStringtoMCCandMNCValues(plmn, cell.mcc, cell.mnc))
        OZU_ERROR(logger, "update_current_cell_plmn() invalid cell plmn string");
    const std::lock_guard lock(_mutex);
    if (!(_plmn_data._cell_plmn == cell))
        ++_changes;
    _plmn_data._cell_plmn = cell;
    OZU_DEBUG(logger, "update_current_cell_plmn() leaving");
}

void plmn_manager::update_current_cell_plmn_and_persist(const std::string& plmn)
{
    // Under the lock throughout, so that no change comes between the comparison and the save.
    const std::lock_guard lock(_mutex);
    update_current_cell_plmn(plmn);
    if (_saved_changes == _changes) {
        OZU_DEBUG(logger, "update_current_cell_plmn_and_persist() the stored lists and cell are current");
        return;
    }
    persist_data();
}

void plmn_manager::list_changed()
{
    ++_changes;
    _fitting.reset();
}

void plmn_manager::index_operating_list()
{
    _operating_index.clear();
    for (const PLMNData& plmn : _plmn_data._operating_plmn_list)
        _operating_index.emplace(plmn.mcc, plmn.mnc);
}

void plmn_manager::update_plmn_list(const std::list<PLMNData>& plmns)
{
    // The list comes from the parameter files, which may name any number of PLMNs: the ones kept are found in an
    // index, so that a list costs one pass however long it is.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::list<PLMNData> kept;
    // Each is added as `add_plmn_to_operating_list` adds one, with its lines.
    for (const PLMNData& plmn : plmns) {
        OZU_DEBUG(logger, "new mcc ", plmn.mcc, " new mnc ", plmn.mnc);
        if (kept.empty())
            OZU_DEBUG(logger, "operating PLMNData list is empty");
        if (!seen.emplace(plmn.mcc, plmn.mnc).second) {
            OZU_DEBUG(logger, "duplicated PLMN not added");
            continue;
        }
        kept.push_back(plmn);
        OZU_DEBUG(logger, "Added a new PLMNData in operating list, new size is ", kept.size());
    }
    const std::lock_guard lock(_mutex);
    _plmn_data._operating_plmn_list = std::move(kept);
    _operating_index = std::move(seen);
    _given_last = plmns.empty() ? std::nullopt : std::optional<PLMNData>(plmns.back());
    list_changed();
    OZU_DEBUG(logger, "update_plmn_list() persisting the data since _operating_plmn_list is updated ");
}

void plmn_manager::add_plmn_to_operating_list(const PLMNData& plmn)
{
    const std::lock_guard lock(_mutex);
    std::list<PLMNData>& plmns = _plmn_data._operating_plmn_list;
    OZU_DEBUG(logger, "new mcc ", plmn.mcc, " new mnc ", plmn.mnc);
    if (plmns.empty())
        OZU_DEBUG(logger, "operating PLMNData list is empty");
    if (is_plmn_in_operating_list(plmn)) {
        OZU_DEBUG(logger, "duplicated PLMN not added");
        return;
    }
    plmns.push_back(plmn);
    _operating_index.emplace(plmn.mcc, plmn.mnc);
    list_changed();
    OZU_DEBUG(logger, "Added a new PLMNData in operating list, new size is ", plmns.size());
}

void plmn_manager::clear_operating_plmn_list()
{
    const std::lock_guard lock(_mutex);
    _plmn_data._operating_plmn_list.clear();
    _operating_index.clear();
    list_changed();
}

bool plmn_manager::is_plmn_in_operating_list(const PLMNData& plmn) const
{
    const std::lock_guard lock(_mutex);
    OZU_DEBUG(logger, "size of operating PLMN list : ", _plmn_data._operating_plmn_list.size());
    if (_operating_index.count({plmn.mcc, plmn.mnc}) == 0) {
        OZU_DEBUG(logger, "sim carrier PLMNData is not present mcc : ", plmn.mcc, "mnc : ", plmn.mnc);
        return false;
    }
    OZU_DEBUG(logger, "sim carrier PLMNData is present mcc : ", plmn.mcc, "mnc : ", plmn.mnc);
    return true;
}

void plmn_manager::get_operating_plmn_list(std::list<PLMNData>& plmns) const
{
    plmns.clear();
    append_operating_plmn_list(plmns);
}

void plmn_manager::append_operating_plmn_list(std::list<PLMNData>& plmns) const
{
    const std::lock_guard lock(_mutex);
    plmns.insert(plmns.end(), _plmn_data._operating_plmn_list.begin(), _plmn_data._operating_plmn_list.end());
}

void plmn_manager::persist_data()
{
    OZU_DEBUG(logger, "persist_data() invoked ");
    // Held while writing, so that an older state never lands on top of a newer one.
    const std::lock_guard lock(_mutex);
    std::string text;
    if (!thePLMNDataPackerUnpackerInterface)
        OZU_ERROR(logger, "persist_data() [NIL_POINTER] thePLMNDataPackerUnpackerInterface is nil");
    else if (!pack_within_bounds(text))
        OZU_ERROR(logger, "persist_data() Error in Packing the Data. Hence not persisting the Data ");
    else if (!reliable_data_storage::get_instance().store(parameter_file::plmn_list, text))
        OZU_ERROR(logger, "persist_data() Error in Writing the Data to RFS");
    else {
        OZU_DEBUG(logger, "persist_data() data persisted successfully ");
        _stored_data_damaged = false; // what is stored is known again
        _saved_changes = _changes;
    }
    OZU_DEBUG(logger, "persist_data() leaving ");
}

bool plmn_manager::pack_within_bounds(std::string& text)
{
    const std::size_t listed = _plmn_data._operating_plmn_list.size();
    std::size_t kept = std::min({listed, most_stored_plmns, _fitting.value_or(listed)});
    ozu_plmn_data stored{first_ones_and(_plmn_data._operating_plmn_list, kept, _given_last), _plmn_data._cell_plmn};
    if (!thePLMNDataPackerUnpackerInterface->pack(stored, text))
        return false;
    // The bytes of a PLMN vary little, so that one cut in proportion, with a margin, mostly fits at once.
    while (text.size() > xml::bounds::size && kept > 0) {
        const std::size_t fitting =
            static_cast<std::size_t>(static_cast<double>(kept) * 0.99 * static_cast<double>(xml::bounds::size) /
                                     static_cast<double>(text.size()));
        kept = std::min(fitting, kept - 1);
        stored._operating_plmn_list = first_ones_and(_plmn_data._operating_plmn_list, kept, _given_last);
        if (!thePLMNDataPackerUnpackerInterface->pack(stored, text))
            return false;
    }
    if (kept < listed)
        _fitting = kept;
    if (kept < listed && !_left_out_reported) {
        _left_out_reported = true;
        OZU_ERROR(logger, "persist_data() ", reliable_data_storage::path_of(parameter_file::plmn_list),
                  " is stored with ", kept, " of the ", listed,
                  " operating PLMNs, the most that its reader takes; the ", listed - kept,
                  " past the first, but for the SIM's own, are left out of the file and stay in force for this run");
    }
    return text.size() <= xml::bounds::size;
}

void plmn_manager::load_persisted_data()
{
    const reliable_data_storage& storage = reliable_data_storage::get_instance();
    OZU_DEBUG(logger, "loading the persisted data");
    if (!storage.exists(parameter_file::plmn_list)) {
        // A start that stores the provisioning copy or the device identity saves the lists too: either without them
        // tells of a file lost since, not of a first start, and nothing is known of the earlier networks.
        if (an_earlier_start_stored_its_data(storage))
            report_loss();
        return;
    }
    OZU_DEBUG(logger, "rfs: ozu_plmn.xml file exists in reliable file system");

    std::string text;
    std::string minor;
    std::string major;
    if (storage.retrieve(parameter_file::plmn_list, text, minor, major, xml::bounds::size) !=
        csw::base::retrieve_result::ok) {
        OZU_DEBUG(logger, "unable to read ozu_plmn.xml file from rfs");
        return report_damage();
    }
    if (major != persisted::major_version) {
        OZU_ERROR(logger, "major version of ozu_plmn.xml does not match");
        OZU_ERROR(logger, "stored minor and major version in RFS :  ", minor, major);
        OZU_ERROR(logger, "expected minor and major version :  ", persisted::minor_version, persisted::major_version);
        // Their networks cannot be read either: the SIM is taken for theirs, as for a damaged file.
        cleanup_data_on_corruption(parameter_file::plmn_list);
        return report_damage("are of major version " + major + ", and are deleted and not used");
    }
    parse_plmn_data(text);
}

void plmn_manager::parse_plmn_data(const std::string& text)
{
    ozu_plmn_data loaded;
    if (!thePLMNDataPackerUnpackerInterface)
        OZU_ERROR(logger, "parse_plmn_data() [NIL_POINTER] thePLMNDataPackerUnpackerInterface is nil");
    else if (!thePLMNDataPackerUnpackerInterface->unpack(text, loaded)) {
        OZU_ERROR(logger, "parse_plmn_data() unpacking of PLMNData data failed");
        report_damage();
    } else
        _plmn_data = std::move(loaded);
}

void plmn_manager::report_damage(const std::string& fault)
{
    OZU_ERROR(logger, "The stored PLMN lists ", fault, ": ", reliable_data_storage::path_of(parameter_file::plmn_list));
    _stored_data_damaged = true;
}

void plmn_manager::report_loss()
{
    OZU_ERROR(logger,
              "The stored PLMN lists are missing though an earlier start stored them, and are taken for damaged: ",
              reliable_data_storage::path_of(parameter_file::plmn_list));
    _stored_data_damaged = true;
}

void plmn_manager::cleanup_data_on_corruption(const std::string& name)
{
    if (!reliable_data_storage::get_instance().remove(name))
        OZU_ERROR(logger, "error in deleting persisted ozu_plmn.xml  file from reliable file system ", name);
}

} // namespace ozu
