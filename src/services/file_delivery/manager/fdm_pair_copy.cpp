// Another application's finished file copied into this application's lent pair: begun and applied under the manager's
// lock, the bytes moved off it a stretch at a time on the manager's loop.

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace ozu {
namespace {

/// What one posted stretch of a copy moves: a file of a megabyte keeps the loop a few milliseconds.
constexpr std::size_t copy_stretch = 1024 * 1024;
constexpr std::size_t copy_block = 64 * 1024;

int duplicate_of(std::int32_t fd)
{
    return fd <= 0 ? -1 : csw::base::file::duplicate_fd(fd);
}

} // namespace

/// A copy of both files of a pair into another, through duplicates of all four descriptors, so that a pair given back
/// meanwhile closes nothing that the copy reads or writes. Until it is applied, its undoing cuts each file that it
/// wrote back to the length it had, and it undoes itself when it goes unapplied, as when the loop stops. Each block is
/// written under `hold()`, which the undoing takes too: once undone, on any thread, the copy writes and cuts nothing
/// more, and its next stretch ends it. The copy holds the guard of its lent pair (`lent`), a ride's as a waiting
/// file's: the pool's give-up of the pair undoes the copy under that lock before the give-up returns, so nothing is
/// written into a pair given back.
struct pair_copy
{
    struct side
    {
        int from = -1;
        int to = -1;
        std::uint64_t length = 0; ///< of the source, when the copy began
        off_t former = -1;        ///< the destination's length then; -1 until it is known
        timespec modified{};      ///< the source's, when the copy began
        bool same = false;        ///< one file under both descriptors: it holds itself already
    };

    pair_copy() = default;
    pair_copy(const pair_copy&) = delete;
    pair_copy& operator=(const pair_copy&) = delete;
    ~pair_copy()
    {
        undo();
        lent.reset(); // no give-up reaches the copy any more
        for (const side& file : files)
            for (const int fd : {file.from, file.to})
                if (fd >= 0)
                    csw::base::file::close_fd(fd);
    }

    std::unique_lock<std::mutex> hold() { return lent ? lent->hold() : std::unique_lock<std::mutex>(writing); }

    void undo()
    {
        const auto lock = hold();
        cut_back();
    }

    /// Under `hold()`.
    void cut_back()
    {
        if (applied)
            return;
        applied = true;
        for (const side& file : files)
            if (file.to >= 0 && file.former >= 0 && !file.same)
                static_cast<void>(::ftruncate(file.to, file.former));
    }

    /// Marks the whole copy linked: nothing of it is cut any more.
    void apply()
    {
        const auto lock = hold();
        applied = true;
    }

    std::uint64_t number = 0;
    std::optional<std::uint32_t> waiting; ///< the element of the waiting file; none for a ride
    std::array<side, 2> files{};          ///< the undecoded file, then the final one
    std::size_t file = 0;                 ///< the one being copied
    std::uint64_t at = 0;                 ///< in it
    bool applied = false;                 ///< linked, or undone: nothing is written or cut any more
    std::vector<char> block;
    std::mutex writing;
    std::unique_ptr<lent_pair_writes> lent;
};

void undo_pair_copy(pair_copy& copy)
{
    copy.undo();
}

namespace {

/// The other application's files still have the length and the time of writing that they had when the copy began: its
/// pool may lend them again, and its download write them anew, while the copy is made.
bool source_unchanged(const pair_copy& copy)
{
    return std::all_of(copy.files.begin(), copy.files.end(), [](const pair_copy::side& file) {
        struct stat now
        {};
        return ::fstat(file.from, &now) == 0 && static_cast<std::uint64_t>(now.st_size) == file.length &&
               now.st_mtim.tv_sec == file.modified.tv_sec && now.st_mtim.tv_nsec == file.modified.tv_nsec;
    });
}

/// The pool has the pair of the copy back, its give-up perhaps not yet heard on the manager's loop.
bool lender_has_back(pair_copy& copy)
{
    const auto writing = copy.hold();
    return copy.lent && copy.lent->gone();
}

} // namespace

mgmnt_pimpl::begun_pair_copy mgmnt_pimpl::begin_pair_copy(const fdCapturefromOtherAppParams& params,
                                                          const std::string& file_uri, const TempFilePair& pair,
                                                          const element_info& element, std::uint64_t number,
                                                          std::optional<std::uint32_t> waiting)
{
    if (!_sm)
        return {};
    const TempFilePair source{{params.tempFileUri, static_cast<std::int32_t>(params.tempFileDescriptor)},
                              {params.finalFileUri, static_cast<std::int32_t>(params.finalFileDescriptor)}};
    auto copy = std::make_shared<pair_copy>();
    copy->number = number;
    copy->waiting = waiting;
    const std::array<std::pair<const FileUriDescPair*, const FileUriDescPair*>, 2> sides{
        {{&source.undecodedTempFile, &pair.undecodedTempFile}, {&source.finalTempFile, &pair.finalTempFile}}};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        pair_copy::side& side = copy->files[i];
        side.from = duplicate_of(sides[i].first->fileDescriptor);
        side.to = duplicate_of(sides[i].second->fileDescriptor);
        struct stat from
        {};
        struct stat to
        {};
        if (side.from < 0 || side.to < 0 || ::fstat(side.from, &from) != 0 || ::fstat(side.to, &to) != 0 ||
            from.st_size < 0) {
            OZU_ERROR(_logger, " store failed: the descriptors of ", file_uri, " could not be duplicated");
            return {};
        }
        side.length = static_cast<std::uint64_t>(from.st_size);
        side.modified = from.st_mtim;
        side.former = to.st_size;
        side.same = from.st_dev == to.st_dev && from.st_ino == to.st_ino;
    }
    // The pair may go back to its pool without this manager (the app's acknowledgement, a stop, the pool's own
    // give-up): the give-up cuts the copy back, and the ride, or the waiting file's copy, ends at once.
    if (!waiting)
        copy->lent = std::make_unique<lent_pair_writes>(
            pair, [target = copy.get(), ended = _inbox.callback(&mgmnt_pimpl::ride_pair_taken_back)](bool asked) {
                target->cut_back();
                ended(target->number, asked);
            });
    else
        copy->lent = std::make_unique<lent_pair_writes>(
            pair, [target = copy.get(), ended = _inbox.callback(&mgmnt_pimpl::kept_copy_pair_taken_back)](bool asked) {
                target->cut_back();
                ended(*target->waiting, target->number, asked);
            });
    // Given back already, the pair hears no give-up of the copy's: its callers tell of it as the give-up would.
    if (const auto lock = copy->hold(); copy->lent->gone()) {
        OZU_INFO(_logger, "the pair of ", file_uri, " was given back before its copy began");
        return {nullptr, true};
    }
    // Only a copy that can be made lets the store let go of what the pair held for the app: one refused before it
    // writes leaves the app's link to the older file, which the pair still holds whole.
    const auto service = static_cast<std::int32_t>(params.serviceId);
    if (_sm->begin_storing_into(_app_instance_id, service, file_uri, params.md5, source, pair, element) != STORE_DONE) {
        OZU_ERROR(_logger, " store failed");
        return {};
    }
    copy->block.resize(copy_block);
    OZU_DEBUG(_logger, "the copy of ", file_uri, " is made into its pair off the manager's lock");
    _inbox.post(&mgmnt_pimpl::copy_pair_stretch, copy);
    return {copy, false};
}

void mgmnt_pimpl::copy_pair_stretch(const std::shared_ptr<pair_copy>& copy)
{
    // By position from the start: another copy of the same download, or any reader of the source, may move the offset
    // that the source's descriptions share. In place, then cut to its length, as a whole copy is.
    for (std::size_t moved = 0; moved < copy_stretch;) {
        const auto lock = copy->hold();
        if (copy->applied || (copy->lent && copy->lent->gone()))
            return; // undone meanwhile, or its pair given back: its records went with that
        if (copy->file == copy->files.size()) {
            _inbox.post(&mgmnt_pimpl::pair_copied, copy, source_unchanged(*copy));
            return;
        }
        const pair_copy::side& side = copy->files[copy->file];
        if (side.same || copy->at >= side.length) {
            if (!side.same && ::ftruncate(side.to, static_cast<off_t>(side.length)) != 0) {
                _inbox.post(&mgmnt_pimpl::pair_copied, copy, false);
                return;
            }
            ++copy->file;
            copy->at = 0;
            continue;
        }
        const std::uint64_t length =
            std::min<std::uint64_t>({copy_stretch - moved, side.length - copy->at, copy->block.size()});
        if (!ozu_utils::copyRange(side.from, side.to, copy->at, length, copy->block)) {
            _inbox.post(&mgmnt_pimpl::pair_copied, copy, false);
            return;
        }
        copy->at += length;
        moved += static_cast<std::size_t>(length);
    }
    _inbox.post(&mgmnt_pimpl::copy_pair_stretch, copy);
}

void mgmnt_pimpl::pair_copied(const std::shared_ptr<pair_copy>& copy, bool whole)
{
    const csw::base::scope_lock lock(_api_lock);
    if (copy->waiting)
        offered_copied(copy, whole);
    else
        ride_copied(copy, whole);
}

element_info mgmnt_pimpl::link_copied(pair_copy& copy, const fdCapturefromOtherAppParams& params,
                                      const std::string& file_uri, const TempFilePair& pair,
                                      const element_info& element, std::optional<std::uint64_t> told_for)
{
    copy.apply();
    const auto service = static_cast<std::int32_t>(params.serviceId);
    if (_sm)
        _sm->end_storing_into(_app_instance_id, service, file_uri, params.md5, pair, element);
    // The element that the app is linked to, the one whose bytes these are: of the ride's own version, or, where the
    // ride's FDT gave no digest, of whichever version the other app downloaded; of the ride's service, as the store
    // chose it.
    element_info linked = element;
    if (element_info_entry entry;
        _element_table && _element_table->get_element_for(element, file_uri, params.md5, service, entry))
        linked = entry.eid;
    // Linked to a file stored before, the pair holds that element's copy: the pool keeps it as lent for that one, so
    // that the app's answer for it gives the pair back, and a later start that finds it unanswered tells it again.
    if (linked._handle != element._handle && _file_desc_pool_mgr)
        _file_desc_pool_mgr->pairHoldsElement(pair, element._handle, linked._handle);
    // The app is linked to the stored file now, and its notice of its own copy is on the way: an FDT heard meanwhile
    // finds the link and must not tell it again, least of all of the other app's lent file.
    _told_files.told(params.serviceId, file_uri, linked, told_for,
                     lent_file_identity::of_descriptor(pair.finalTempFile.fileDescriptor));
    OZU_DEBUG(_logger, " store successful");
    return linked;
}

bool mgmnt_pimpl::wait_for_ride_copy(std::uint32_t service_id, const monitor_callback_data& file)
{
    const auto ride = std::find_if(_ride_copies.begin(), _ride_copies.end(), [&](const auto& copy) {
        return copy.second.params.serviceId == service_id && copy.second.file_uri == file.file_uri &&
               copy.second.element == file.element;
    });
    if (ride == _ride_copies.end())
        return false;
    OZU_DEBUG(_logger, "the FDT of ", file.file_uri, " el_id: ", file.element._handle,
              " waits for the copy of the file into the pair of a ride");
    ride->second.heard.push_back(file);
    return true;
}

void mgmnt_pimpl::ride_copied(const std::shared_ptr<pair_copy>& copy, bool whole)
{
    const auto found = _ride_copies.find(copy->number);
    if (found == _ride_copies.end()) {
        copy->undo();
        return;
    }
    // Between the cancel of a request handed over and the new request of its path, the copy waits for the new one,
    // which goes on with the ride's pair. A ride, and the request that takes it over, is a request by path: a capture
    // by content type, whose path is empty too, asks for none of the ride's files, only for a copy that it took.
    if (request_type request; !ride_asked_for(found->second, request) && ride_in_hand_over(found->second)) {
        OZU_DEBUG(_logger, "the request of ", found->second.params.sourceUri, " on service ",
                  found->second.params.serviceId, " is handed over: the end of the copy of ", found->second.file_uri,
                  " waits for the new request");
        _copy_ends_in_hand_over.push_back(
            {found->second.params.serviceId, found->second.params.sourceUri, copy, whole});
        return;
    }
    // The FDTs heard while the copy was made are handled as they would have been, unless the copy links.
    struct heard_meanwhile
    {
        mgmnt_pimpl& manager;
        std::vector<monitor_callback_data> fdts;
        ~heard_meanwhile()
        {
            for (monitor_callback_data& fdt : fdts)
                manager._inbox.post(&mgmnt_pimpl::handle_monitor_callback, std::move(fdt));
        }
    } heard{*this, std::move(found->second.heard)};
    const ride_copy ride = std::move(found->second);
    _ride_copies.erase(found);
    request_type request;
    if (!ride_asked_for(ride, request)) {
        // Nothing asks for the file any more: nothing of the copy is left in the pair, no link is made, and the pair
        // goes back to the pool now that the copy has let go of it.
        OZU_INFO(_logger, "the request of ", ride.params.sourceUri, " went while the copy of ", ride.file_uri,
                 " was made into its pair: the copy is undone and its pair given back");
        copy->undo();
        if (!lender_has_back(*copy))
            give_back_of_request(ride.pair, ride.request);
        return;
    }
    if (_file_desc_pool_mgr &&
        !_file_desc_pool_mgr->lendsPair(ride.params.serviceId, ride.params.sourceUri, ride.file_uri, ride.pair)) {
        // The pool took the pair back by itself meanwhile, as at the acknowledgement of the ride's file: the app was
        // told that its files went back, and hears nothing more of them.
        OZU_INFO(_logger, "the pair of the ride on ", ride.file_uri,
                 " was taken back while its copy was made: the copy is undone");
        copy->undo();
        return;
    }
    if (!whole) {
        OZU_ERROR(_logger, " store failed");
        copy->undo();
        _inbox.post(&mgmnt_pimpl::handle_capture_other_app, ride.params, ride.element, ride.pair, false, ride.hold,
                    ride.taker);
        return;
    }
    heard.fdts.clear();
    const element_info linked =
        link_copied(*copy, ride.params, ride.file_uri, ride.pair, ride.element, request.request_id);
    _inbox.post(&mgmnt_pimpl::handle_capture_other_app, ride.params, linked, ride.pair, true, ride.hold, ride.taker);
}

bool mgmnt_pimpl::ride_asked_for(const ride_copy& ride, request_type& request) const
{
    return ride.taker ? _request_table.findByRequestId(*ride.taker, request)
                      : _request_table.findPathRequest(ride.params.serviceId, ride.params.sourceUri, request);
}

bool mgmnt_pimpl::ride_in_hand_over(const ride_copy& ride) const
{
    return !ride.taker && in_hand_over(ride.params.serviceId, ride.params.sourceUri);
}

void mgmnt_pimpl::end_ride_copy(std::uint64_t number, bool give_back)
{
    const auto found = _ride_copies.find(number);
    if (found == _ride_copies.end())
        return;
    ride_copy ride = std::move(found->second);
    _ride_copies.erase(found);
    // The pool may have the pair back already, its give-up not yet heard here: it is not given back again.
    const bool gone = ride.copy && lender_has_back(*ride.copy);
    if (ride.copy)
        undo_pair_copy(*ride.copy);
    if (give_back && !gone)
        give_back_of_request(ride.pair, ride.request);
    for (monitor_callback_data& fdt : ride.heard)
        _inbox.post(&mgmnt_pimpl::handle_monitor_callback, std::move(fdt));
}

void mgmnt_pimpl::ride_pair_taken_back(std::uint64_t number, bool asked)
{
    const csw::base::scope_lock lock(_api_lock);
    const auto found = _ride_copies.find(number);
    if (found == _ride_copies.end())
        return; // it ended meanwhile
    const ride_copy& ride = found->second;
    // A request handed over asks still, through the new request of its path, which its notice waits for.
    request_type request;
    const bool asks = ride_asked_for(ride, request) || ride_in_hand_over(ride);
    OZU_INFO(_logger, "the pair of the ride on ", ride.file_uri,
             " was given back while its copy was made: the copy is undone and the ride ends");
    if (asks && !asked)
        _inbox.post(&mgmnt_pimpl::handle_capture_other_app, ride.params, ride.element, ride.pair, false, ride.hold,
                    ride.taker);
    // The pool has the pair: it is not given back again.
    end_ride_copy(number, false);
}

void mgmnt_pimpl::undo_copies_of_gone_requests()
{
    const csw::base::scope_lock lock(_api_lock);
    std::vector<std::uint64_t> rides;
    for (const auto& [number, ride] : _ride_copies)
        if (request_type request; !ride_asked_for(ride, request))
            rides.push_back(number);
    for (const std::uint64_t number : rides) {
        OZU_INFO(_logger, "the request of a ride went while its copy was made: the copy is undone and its pair given "
                          "back");
        end_ride_copy(number, true);
    }
    for (auto check = _copy_checks.begin(); check != _copy_checks.end();) {
        if (!check->second.copy || _capture_callback_map.find(check->first) == check->second.file) {
            ++check;
            continue;
        }
        OZU_INFO(_logger, "el_id: ", check->first,
                 " went while its kept copy was made into its pair: the copy is undone "
                 "and its pair given back");
        pair_copy& copy = *check->second.copy;
        // The pool may have the pair back already, its give-up not yet heard here: it is not given back again.
        const bool gone = lender_has_back(copy);
        undo_pair_copy(copy);
        if (!gone)
            give_back_of_request(check->second.pair, check->second.request);
        check = _copy_checks.erase(check);
    }
}

bool mgmnt_pimpl::copy_in_flight(const fdCapturefromOtherAppParams& params, const std::string& file_uri) const
{
    const auto of_the_file = [&](const fdCapturefromOtherAppParams& offer, const std::string& uri) {
        return offer.serviceId == params.serviceId && uri == file_uri && offer.md5 == params.md5;
    };
    return std::any_of(_ride_copies.begin(), _ride_copies.end(),
                       [&](const auto& ride) { return of_the_file(ride.second.params, ride.second.file_uri); }) ||
           std::any_of(_copy_checks.begin(), _copy_checks.end(), [&](const auto& check) {
               return check.second.offered && check.second.file &&
                      of_the_file(check.second.offered->params, check.second.file->file_uri);
           });
}

void mgmnt_pimpl::kept_copy_pair_taken_back(std::uint32_t element, std::uint64_t number, bool asked)
{
    const csw::base::scope_lock lock(_api_lock);
    const auto found = _copy_checks.find(element);
    if (found == _copy_checks.end() || found->second.number != number)
        return; // it ended meanwhile
    // The pool has the pair: it is not given back again.
    const copy_check check = std::move(found->second);
    _copy_checks.erase(found);
    const auto file = _capture_callback_map.find(element);
    OZU_INFO(_logger, "the pair of el_id: ", element,
             " was given back while its kept copy was made into it: the copy is undone");
    if (!file || file != check.file || file->offered != check.offered)
        return; // cancelled, captured anew or offered another copy meanwhile
    waiting_pair_gone(file, check.running_capture, asked);
}

void mgmnt_pimpl::waiting_pair_gone(const csw::base::shared_ptr<monitor_callback_data>& file,
                                    std::optional<std::uint32_t> running_capture, bool asked)
{
    file->offered.reset();
    if (pending_file_entry running; running_capture && _pending_file_list.findByElementId(file->element, running) &&
                                    running.capture_handle == *running_capture)
        return; // its own capture, into a pair of its own, goes on
    // The file waited for this pair alone: it waits no more, and is told unavailable unless the app asked for the
    // give-up, as a ride's file is.
    erase_waiting_capture(file->element._handle);
    if (asked || !_app_cb)
        return;
    request_type request;
    if (_request_table.findByCaptureHandle(file->capture_handle, request))
        _app_cb->file_download_error(request.service_id, file->file_uri, request.request_id,
                                     fdm_reason_file_unavailable, false, file->element._handle);
}

void mgmnt_pimpl::offered_copied(const std::shared_ptr<pair_copy>& copy, bool whole)
{
    if (const auto lock = copy->hold(); copy->lent && copy->lent->gone())
        return; // its pair went back meanwhile, which `kept_copy_pair_taken_back` tells
    const std::uint32_t element = *copy->waiting;
    // Nothing of an undone copy is left in the pair.
    auto taken = take_copy_check(element, copy->number, "its kept copy was made into its pair", [&] { copy->undo(); });
    if (!taken)
        return;
    const auto& [check, file, running, runs] = *taken;
    if (!runs && check.running_capture) {
        // Its capture failed meanwhile, and the file waited for the copy's pair alone.
        fill_element(file->element, check.pair);
    }
    if (!whole) {
        OZU_ERROR(_logger, " store failed");
        OZU_INFO(_logger, "the copy of ", file->file_uri, " offered to el_id: ", element,
                 " could not be taken: it could not be copied into its pair");
        copy->undo();
        file->offered.reset();
        if (runs) {
            if (_file_desc_pool_mgr && !same_files(check.pair, running.element))
                _file_desc_pool_mgr->releaseElementPair(check.pair, element);
            return;
        }
        handle_capture_callback(file);
        return;
    }
    const auto offered = std::exchange(file->offered, nullptr);
    fdCapturefromOtherAppParams params = offered->params;
    // The copy was kept for the path that it rode on; the request that takes it may ask for another, and is the one
    // told.
    std::optional<std::uint64_t> taken_by;
    if (request_type taker; _request_table.findByCaptureHandle(file->capture_handle, taker)) {
        params.sourceUri = taker.path;
        taken_by = taker.request_id;
    } else if (_request_table.findSourceRequest(params.serviceId, params.sourceUri, taker)) {
        taken_by = taker.request_id;
    }
    if (!runs) {
        const element_info linked =
            link_copied(*copy, offered->params, file->file_uri, check.pair, file->element, taken_by);
        OZU_INFO(_logger, "el_id: ", element, " takes the copy of ", file->file_uri,
                 " that another application downloaded");
        erase_waiting_capture(element);
        _inbox.post(&mgmnt_pimpl::handle_capture_other_app, params, linked, check.pair, true, check.hold, taken_by);
        return;
    }
    element_info stored = running.element;
    fill_element(stored, check.pair);
    const element_info linked = link_copied(*copy, offered->params, file->file_uri, check.pair, stored, taken_by);
    OZU_INFO(_logger, "the download of ", file->file_uri,
             " ends with the copy that another application downloaded, in a pair of its own");
    cancel_file_captures(running.capture_handle);
    notify_pending_count_change();
    // The capture's pair holds nothing that the app is told of; the pool closes it once the client lets it go.
    if (_file_desc_pool_mgr)
        _file_desc_pool_mgr->releaseElementPair(pair_of(running.element), running.element._handle);
    _inbox.post(&mgmnt_pimpl::handle_capture_other_app, params, linked, check.pair, true, check.hold, taken_by);
}

} // namespace ozu
