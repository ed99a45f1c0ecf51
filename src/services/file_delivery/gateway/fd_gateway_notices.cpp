// Every notice to the applications, handled on the gateway's loop.

#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/string_constants.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr std::uint32_t start_refused = 1002;

/// Runs its work when the last rider lets go of it, unless the work was taken before.
class after_copies
{
public:
    explicit after_copies(std::function<void()> work) : _work(std::move(work)) {}
    after_copies(const after_copies&) = delete;
    after_copies& operator=(const after_copies&) = delete;
    ~after_copies()
    {
        if (_work)
            _work();
    }
    /// Whether the work is still to run, which it then will not.
    bool take() { return static_cast<bool>(std::exchange(_work, nullptr)); }

private:
    std::function<void()> _work;
};

/// Registered, and with somewhere to send it.
bool in_foreground(const fd_app_params_type& app)
{
    return app._app_state == 0 && app.fd_callback;
}

/// Calls `work` with each entry of `files` (keyed by app, service and URI) that a deletion of the app's `fileUri` of
/// the service names: every one of the service where it is empty. The walk covers the service's entries alone.
template <class Files, class Work>
void for_each_deleted(Files& files, const std::string& appInstanceId, std::uint32_t serviceId,
                      const std::string& fileUri, Work work)
{
    for (auto named = fileUri.empty() ? files.lower_bound({appInstanceId, serviceId, fileUri})
                                      : files.find({appInstanceId, serviceId, fileUri});
         named != files.end() && std::get<0>(named->first) == appInstanceId && std::get<1>(named->first) == serviceId &&
         (fileUri.empty() || std::get<2>(named->first) == fileUri);
         ++named)
        work(named->second);
}

/// A report of a file whose path the app may delete: an envelope is the middleware's own.
bool deletable(const fd_capture_complete_params& params)
{
    return !params.file_uris.empty() && params.content_type != envelope_content_type;
}

} // namespace

void fd_gateway::report_posted(const fd_capture_complete_params& params)
{
    if (!deletable(params))
        return;
    const scope_lock lock(_reports_mutex);
    ++_reports_on_way[{params.app_instance_id, params.service_id, params.file_uris.front()}].posted;
}

bool fd_gateway::report_taken(const fd_capture_complete_params& params)
{
    if (!deletable(params))
        return false;
    const scope_lock lock(_reports_mutex);
    const auto on_way = _reports_on_way.find({params.app_instance_id, params.service_id, params.file_uris.front()});
    if (on_way == _reports_on_way.end())
        return false;
    const bool deleted = on_way->second.deleted != 0;
    if (deleted)
        --on_way->second.deleted;
    if (--on_way->second.posted == 0)
        _reports_on_way.erase(on_way);
    return deleted;
}

void fd_gateway::reports_deleted(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri)
{
    // A notice held for the riders' copies is on its way to the app as well.
    for_each_deleted(_held_notices, appInstanceId, serviceId, fileUri, [](held_notices& held) { ++held.deletions; });
    const scope_lock lock(_reports_mutex);
    for_each_deleted(_reports_on_way, appInstanceId, serviceId, fileUri,
                     [](reports_on_way& on_way) { on_way.deleted = on_way.posted; });
}

bool fd_gateway::held_notice_ended(const std::string& appInstanceId, std::uint32_t serviceId,
                                   const std::string& fileUri, std::uint64_t deletions)
{
    const auto held = _held_notices.find({appInstanceId, serviceId, fileUri});
    if (held == _held_notices.end())
        return false;
    const bool deleted = held->second.deletions != deletions;
    if (--held->second.held == 0)
        _held_notices.erase(held);
    return deleted;
}

void fd_gateway::handle_capture_complete(const fd_capture_complete_params& params)
{
    // Taken before anything else, so that each report posted is taken once, whatever becomes of it.
    const bool deleted_since = report_taken(params);
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "handle_capture_complete callback ");
    // A file delivered into the app's own storage needs no answer: its decoding ends here. One delivered into a pair
    // lent from the app's pool ends with the app's answer, which gives the pair back, or when the app deregisters or
    // leaves the service. A deregistered app is not waited for, as at its deregistration: its files still go to it,
    // but its answer may never come (a socket app's is refused until it registers again), and ends nothing.
    const bool lent = !params.temp_files.finalTempFile.fileUri.empty();
    shared_ptr<fd_app_params_type> app;
    const bool found = get_app_params(params.app_instance_id, app);
    shared_ptr<FDServiceData> service;
    const bool listed = lookup_service(params.service_id, service);
    const bool envelope = params.content_type == envelope_content_type;
    // A file that the manager finished while the app's stop ran is the cancelled capture's: the app asks for it no
    // more, or asks again with a newer request, which the file is not for. A retained app's requests stay, and it is
    // still told. A file kept in the app's own storage names no request. Nor is a file whose lent pair the pool has
    // taken back meanwhile (an answer, a new root) told to the app, which awaits no answer for it, and hears that it
    // is unavailable where the pool let go by itself; the riders still copy it from the numbers, which the report
    // holds. A file of a manager that went with the app's entry is of requests that went with it, whatever the app
    // asks for since with a manager of its own: nothing of it is counted or told in the app's new life.
    const bool former = !reported_by_its_manager(params.app_instance_id, params.manager, "the file ",
                                                 params.file_uris.empty() ? std::string() : params.file_uris.front());
    const bool taken_back = lent && params.held_pair && params.held_pair->given_up();
    const auto uri = params.file_uris.empty() ? std::string() : params.file_uris.front();
    // A file stored while the app was away is its list's, even where the app is back by now: told as well, the app
    // would be given it twice; so is a lent copy whose list, or return, told it while this report was on its way,
    // which this report tells instead. Asked of every report of its manager, dropped or not, the middleware's own
    // users' too, whose notices need no asking, so that the manager knows the report is on its way no more.
    const bool asked = !former && found && app->fdm && !envelope && app->fdm->awaits_notice(params.service_id, uri);
    // Nor is a file told whose path the app asked to delete since its report came: the deletion takes the file that
    // the report tells of, whether it runs before the report is relayed or after. A lent pair goes back to the pool
    // once the riders' copies from it have ended, as the app's answer would give it back.
    const bool deleted = asked && deleted_since && !is_system_app(params.app_instance_id);
    if (deleted)
        OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id), " deleted the file ", uri,
                 " of service ", params.service_id, " while its report was on its way: it is not told of it");
    // Nor is a file told again that the app was told of while it was away: its manager tells it again as the app
    // comes back, since its answer has not come, and the app would be given it twice. Its notice still awaits that
    // answer.
    const bool told_away = asked && !deleted && [&] {
        const auto told = app->told_while_away.find({params.service_id, uri});
        return told != app->told_while_away.end() &&
               std::any_of(told->second.begin(), told->second.end(), [&](const fd_app_params_type::told_away& each) {
                   return each.element == params.origin.element;
               });
    }();
    if (told_away)
        OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id), " was told of the file ", uri,
                 " of service ", params.service_id, " while it was away: it is not told of it again");
    const bool awaits_notice = former || !found || !app->fdm || is_system_app(params.app_instance_id) || envelope ||
                               (asked && !deleted && !told_away);
    const bool gone =
        former ||
        (found && listed && !is_system_app(params.app_instance_id) && !envelope && !params.source_uri.empty() &&
         !asks_with(*service, params.app_instance_id, params.source_uri, params.origin.request));
    const bool counted = !former && !params.file_uris.empty() && !is_system_app(params.app_instance_id);
    // Only an awaited file's decoding ends later, with its answer or when it is not told after all; a lent copy that
    // its list tells is awaited by none, as any listed file. A file whose
    // service went from the gateway before its report ran (the pool gave up every request of the app, which stopped
    // its services) is told to no one: nothing waits for it.
    const bool awaited =
        counted && listed && lent && found && app->_app_state == 0 && !gone && !taken_back && awaits_notice;
    if (awaited) {
        const auto asking = request_for_path(params.app_instance_id, params.service_id, params.source_uri);
        await_answer(params.app_instance_id, params.service_id, params.file_uris.front(), asking ? asking->made : 0);
    } else if (counted)
        handle_decoding_ended(params.app_instance_id, params.service_id, params.file_uris.front());
    if (!listed) {
        OZU_INFO(_logger, "the service ", params.service_id, " of the file ", uri, " of app ",
                 csw::logging::excerpt(params.app_instance_id), " has gone: the file is dropped");
        return;
    }
    // Until its hand-over has run, the stopped download still serves the riders that take it over.
    if (gone && !is_in_hand_over(params.app_instance_id, params.service_id, params.source_uri, params.manager)) {
        if (!former)
            OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id), " has stopped the request of ",
                     params.source_uri, " on service ", params.service_id, " that its file ", uri,
                     " was captured for: the file is dropped");
        if (lent)
            give_back_dropped_pair(params, taken_back);
        forget_copy_let_go(params.app_instance_id, params.service_id, uri, params.origin, params.held_pair.get(),
                           params.temp_files.finalTempFile.fileUri);
        return;
    }
    service->stalled_notified = false;
    service->end_failure_round(params.source_uri, uri);
    forget_handed_failures_heard(params.service_id, params.source_uri, uri);
    drop_delayed_notices_of(params.service_id, params.source_uri, uri, params.app_instance_id);
    // A file of a manager that went with the app's entry comes here only while the hand-over of its download is still
    // to run: it serves the riders alone, whether the app is back or gone for good.
    if (former) {
        if (!is_system_app(params.app_instance_id) && !envelope)
            handleCaptureCompleteExternalApp(params, {}, false);
        forget_copy_let_go(params.app_instance_id, params.service_id, uri, params.origin, params.held_pair.get(),
                           params.temp_files.finalTempFile.fileUri);
        return;
    }
    if (!found) {
        OZU_ERROR(_logger,
                  "capture complete received for app after it has been removed from _app_table. The removal would be "
                  "due to TTL. APPInstance is ",
                  params.app_instance_id);
        return;
    }
    if (!app->fdm) {
        OZU_ERROR(_logger, "capture complete result_app.second->fdm is nil");
        return;
    }
    if (!is_system_app(params.app_instance_id) && !envelope)
        return handleCaptureCompleteExternalApp(params, app->temp_root, awaits_notice, awaited, deleted && lent);
    if (envelope) {
        // The manager that stored the envelope removes it, with its record, once service discovery has read it: a
        // newer capture stored in its place since, whose report may still wait here, is left to its own update.
        if (_sdManager)
            _sdManager->processInbandUpdate(
                params.service_id, params.download_location, uri, params.md5,
                stored_path_deletion(app->fdm, {uri, params.download_location}, params.store_sequence,
                                     params.service_id),
                stored_path_replaced(app->fdm, params.download_location, params.store_sequence));
        return;
    }
    auto notice = file_available_record(params);
    notice.location = params.download_location;
    send_notification(params.service_id, std::move(notice));
    // The middleware's own users never answer a notice: theirs is taken once it is handed over.
    app->fdm->file_acknowledged(uri);
}

void fd_gateway::handleCaptureCompleteExternalApp(const fd_capture_complete_params& params, const std::string& tempRoot,
                                                  bool toTheApp, bool awaited, bool giveBack)
{
    OZU_DEBUG(_logger, "FD: entered handleCaptureCompleteExternalApp for the platform with source URI",
              params.source_uri);
    // A download stopped just before its report ran serves its riders still, until its hand-over has run.
    auto notice = file_available_record(params);
    notice.source_uri = params.source_uri;
    notice.download_location = params.download_location;
    notice.undecoded_file_uri_list = {params.undecoded_file_uri};
    get_opaque_data(params.app_instance_id, params.service_id, notice.opaque_data, params.source_uri);
    notice.subscription_id = get_sub_id(params.app_instance_id, params.service_id, params.source_uri);
    notice.temp_file_root = tempRoot;
    // The riders copy the file from the capturing application's pair off their locks: it is told of the file, and
    // may use its files again, once the last copy has ended, linked or undone.
    const auto later = _inbox.callback(&fd_gateway::send_notification_after_copies);
    const auto asking = request_for_path(params.app_instance_id, params.service_id, params.source_uri);
    const std::uint64_t made = asking ? asking->made : 0;
    shared_ptr<fd_app_params_type> app;
    const std::uint64_t departures = get_app_params(params.app_instance_id, app) ? app->departures : 0;
    const std::tuple<std::string, std::uint32_t, std::string> key{params.app_instance_id, params.service_id,
                                                                  notice.uri};
    const auto held_before = _held_notices.find(key);
    const std::uint64_t deletions = held_before == _held_notices.end() ? 0 : held_before->second.deletions;
    auto tell = [later, service = params.service_id, notice, made, held = params.held_pair, origin = params.origin,
                 awaited, departures, deletions, report = std::make_shared<const fd_capture_complete_params>(params)] {
        later(service, notice, made, held, origin, awaited, departures, deletions, report);
    };
    std::function<void()> at_end;
    if (toTheApp)
        at_end = std::move(tell);
    else if (giveBack)
        at_end = [back = _inbox.callback(&fd_gateway::give_back_deleted_pair), params] { back(params); };
    auto copies = std::make_shared<after_copies>(std::move(at_end));
    const bool handed_over =
        is_in_hand_over(params.app_instance_id, params.service_id, params.source_uri, params.manager);
    if (handed_over || is_own_download(params.app_instance_id, params.service_id, params.source_uri)) {
        // As with a failure, the riders hear of the file from the one download that serves them: with two own
        // downloads of the path serving, one could tell them of the file that the other gave up.
        std::list<std::string> sharing;
        if (handed_over || riders_ride_on(params.app_instance_id, params.service_id, params.source_uri))
            get_apps_sharing_download(params.app_instance_id, params.service_id, params.source_uri, sharing);
        add_takers_of_download(params.app_instance_id, params.service_id, params.source_uri, sharing);
        OZU_DEBUG(_logger, "FD:handleCaptureCompleteExternalApp applist size", sharing.size());
        for (const auto& other : sharing) {
            shared_ptr<fd_app_params_type> entry;
            if (!get_app_params(other, entry) || !entry->fdm) {
                OZU_DEBUG(_logger, "FD:handleCaptureCompleteExternalApp app is not present in map", other);
                continue;
            }
            OZU_DEBUG(_logger, "FD:handleCaptureCompleteExternalApp calling capture complete for app", other);
            fdCapturefromOtherAppParams copy;
            copy.appInstanceId = params.app_instance_id;
            copy.serviceId = params.service_id;
            copy.fileUris = params.file_uris;
            copy.tempFileUri = params.temp_files.undecodedTempFile.fileUri;
            copy.tempFileDescriptor = params.temp_files.undecodedTempFile.fileDescriptor;
            copy.finalFileUri = params.temp_files.finalTempFile.fileUri;
            copy.finalFileDescriptor = params.temp_files.finalTempFile.fileDescriptor;
            copy.md5 = params.md5;
            copy.sourceUri = params.source_uri;
            copy.contentType = params.content_type;
            copy.cacheControl = params.cache_control;
            copy.fileSize = params.file_size;
            copy.copy_hold = copies;
            // The riders heard of the element downloaded, not of the stored one that the file may be linked to.
            copy.element = params.origin.downloaded ? params.origin.downloaded : params.origin.element;
            entry->fdm->captureCompleteOtherApp(copy);
        }
    }
    // No copy holds it: told now, as the file is. A notice held for the copies waits as a report on its way does.
    if (copies.use_count() != 1) {
        if (toTheApp)
            ++_held_notices[key].held;
        return;
    }
    if (!copies->take())
        return;
    if (!toTheApp)
        return give_back_deleted_pair(params);
    send_notification_if_asked(params.service_id, std::move(notice), params.origin, params.held_pair.get(),
                               awaited ? std::make_optional(made) : std::nullopt);
}

void fd_gateway::send_notification_after_copies(std::uint32_t serviceId, fd_params params, std::uint64_t made,
                                                const std::shared_ptr<const held_lent_pair>& held,
                                                fdm_capture_origin origin, bool awaited, std::uint64_t departures,
                                                std::uint64_t deletions,
                                                const std::shared_ptr<const fd_capture_complete_params>& report)
{
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "the riders' copies of ", params.uri, " have ended");
    const bool deleted = held_notice_ended(params.app_instance_id, serviceId, params.uri, deletions);
    const auto asking = request_for_path(params.app_instance_id, serviceId, params.source_uri);
    // The manager was asked of the report as it came, and tells the file again at the app's return, its answer still
    // awaited: an app that left meanwhile is told by that return, and told here too it would be given the file twice.
    shared_ptr<fd_app_params_type> app;
    const bool anew = asking && asking->made != made;
    // A file whose path the app deleted since is told by no return: its pair goes back below.
    const bool left = !anew && !deleted && get_app_params(params.app_instance_id, app) &&
                      app->departures != departures && !(held && held->given_up());
    if (anew)
        OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id), " captures ", params.source_uri,
                 " on service ", serviceId, " anew since its capture of ", params.uri, " went: it is not told of it");
    else if (left)
        OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id), " left since the file ", params.uri,
                 " came: its return tells it, not these copies' end");
    if (anew || left) {
        // Nor does it answer for it: the decoding that awaits its answer ends now, if its wait did not go with its
        // capture; the file of the same URI that the new request awaits an answer for still waits.
        if (awaited)
            wait_ended(params.app_instance_id, serviceId, params.uri, made);
        forget_copy_let_go(params.app_instance_id, serviceId, params.uri, origin, held.get(), params.download_location);
        return;
    }
    if (deleted) {
        // As a report on its way whose path the app deletes: no answer comes, and the pair goes back as the answer
        // would give it back.
        OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id), " deleted the file ", params.uri,
                 " of service ", serviceId, " while its notice waited for the riders' copies: it is not told of it");
        if (awaited)
            wait_ended(params.app_instance_id, serviceId, params.uri, made);
        if (!report->temp_files.finalTempFile.fileUri.empty())
            return give_back_deleted_pair(*report);
        forget_copy_let_go(params.app_instance_id, serviceId, params.uri, origin, held.get(), params.download_location);
        return;
    }
    send_notification_if_asked(serviceId, std::move(params), origin, held.get(),
                               awaited ? std::make_optional(made) : std::nullopt);
}

void fd_gateway::forget_copy_let_go(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& uri,
                                    const fdm_capture_origin& origin, const held_lent_pair* held,
                                    const std::string& final_uri)
{
    if (!held || !held->given_up_by_the_pool() || !origin.element)
        return;
    shared_ptr<fd_app_params_type> app;
    if (get_app_params(appInstanceId, app) && app->fdm)
        app->fdm->lent_pair_let_go(serviceId, uri, *origin.element, final_uri, held->final_file());
}

void fd_gateway::lent_pair_let_go(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& uri,
                                  std::uint32_t element, const std::string& final_uri,
                                  const lent_file_identity& final_file)
{
    lent_pairs_let_go(appInstanceId, serviceId, {{uri, element, final_uri, final_file}});
}

void fd_gateway::lent_pairs_let_go(const std::string& appInstanceId, std::uint32_t serviceId,
                                   std::vector<lent_copy_link> pairs)
{
    // The pair's final file as lent tells an older stored record of the element from the pair that the copy was
    // captured into again since, even under the same name, as apps reuse their temporary files' names. A record stored
    // without it names the file by its path alone, where it is still there.
    for (lent_copy_link& pair : pairs) {
        if (!pair.pair.known() && !pair.final_uri.empty())
            pair.pair = lent_file_identity::of_path(pair.final_uri);
    }
    const auto service = static_cast<std::int32_t>(serviceId);
    shared_ptr<met_interface> table;
    {
        scope_lock lock(_mutex);
        const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
        table = storage ? storage->get_met() : nullptr;
        // Named by its path alone, where no file is any more, the pair has no identity to judge a link by: a copy that
        // its link puts in another final file, still there as lent, is one captured since into another pair, and both
        // its link and the wait for its answer stay.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [&](const lent_copy_link& pair) {
                                       if (pair.pair.known() || pair.final_uri.empty() || !table ||
                                           !table->lent_copy_lies_apart(pair.path, service, pair.handle, appInstanceId,
                                                                        pair.final_uri))
                                           return false;
                                       OZU_INFO(_logger, "the pair of ", pair.path, " el_id: ", pair.handle,
                                                " of service ", serviceId, " of app ",
                                                csw::logging::excerpt(appInstanceId),
                                                " went back to the pool at the restart with its final file ",
                                                "gone: the copy in another pair stays");
                                       return true;
                                   }),
                    pairs.end());
        if (pairs.empty())
            return;
        // As for pairs lost, the links go together in one write first, under the lock that the app's answers take;
        // the app's manager, where it has one, then hears of each pair, whose link it finds gone already.
        shared_ptr<fd_app_params_type> app;
        if (get_app_params(appInstanceId, app) && app->fdm) {
            if (table)
                table->lent_copies_gone(service, pairs, appInstanceId);
            for (const lent_copy_link& pair : pairs)
                app->fdm->lent_pair_let_go(serviceId, pair.path, pair.handle, pair.final_uri, pair.pair);
            return;
        }
    }
    // An app stored and not restored yet has no manager: its links are the element table's alone.
    if (const std::size_t gone = table ? table->lent_copies_gone(service, pairs, appInstanceId) : 0; gone != 0)
        OZU_INFO(_logger, "the pool of app ", csw::logging::excerpt(appInstanceId), " let go of ", pairs.size(),
                 " pairs of service ", serviceId, " at the restart: its ", gone,
                 " lent copies in them are not told again");
}

void fd_gateway::lent_pairs_lost(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::set<std::uint32_t>& kept)
{
    const auto told_no_more = [&](const std::size_t gone) {
        if (gone != 0)
            OZU_INFO(_logger, "the pool of app ", csw::logging::excerpt(appInstanceId), " lost pairs of service ",
                     serviceId, " at the restart: its ", gone, " lent copies in them are not told again");
    };
    shared_ptr<met_interface> table;
    {
        scope_lock lock(_mutex);
        const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
        table = storage ? storage->get_met() : nullptr;
        // An app back before the restore has a manager, which awaits the app's answers for the copies that it told:
        // it hears of each copy that went, as of a pair let go of, under the lock that the app's answers take, so
        // that no answer gives back by its element a pair that the pool lends for it since.
        shared_ptr<fd_app_params_type> app;
        if (table && get_app_params(appInstanceId, app) && app->fdm) {
            const auto gone = table->lent_copies_gone_but(static_cast<std::int32_t>(serviceId), kept, appInstanceId);
            // Each by the pair that its link held, as a let-go at a restart names its own: a copy that the manager
            // told since in another pair still awaits its answer.
            for (const lent_copy_link& copy : gone)
                app->fdm->lent_pair_let_go(serviceId, copy.path, copy.handle, copy.final_uri, copy.pair);
            told_no_more(gone.size());
            return;
        }
    }
    // The table keeps the links of every app, with a manager or without.
    if (table)
        told_no_more(table->lent_copies_gone_but(static_cast<std::int32_t>(serviceId), kept, appInstanceId).size());
}

void fd_gateway::send_notification_if_asked(std::uint32_t serviceId, fd_params params, const fdm_capture_origin& origin,
                                            const held_lent_pair* held, std::optional<std::uint64_t> awaited)
{
    // An app that stopped the path before the riders' copies ended, or before the report ran, is told nothing, even
    // where it has asked for the path again since; nor is one whose pair the pool has taken back meanwhile. Where the
    // pool let go by itself, the app that still asks hears once that the file is unavailable, as its manager tells it
    // when the pool lets go before the file is whole: that manager reported the file and tells nothing more of it.
    // The riders, who have copied the file from the numbers that the report holds, hear nothing of it.
    shared_ptr<FDServiceData> service;
    const bool asked =
        params.source_uri.empty() || (lookup_service(serviceId, service) &&
                                      asks_with(*service, params.app_instance_id, params.source_uri, origin.request));
    forget_copy_let_go(params.app_instance_id, serviceId, params.uri, origin, held, params.download_location);
    if (asked && held && held->given_up_by_the_pool()) {
        OZU_INFO(_logger, "the pool took back by itself the pair of the file ", params.uri, " of app ",
                 csw::logging::excerpt(params.app_instance_id), " of ", params.source_uri, " on service ", serviceId,
                 ": it is told that the file is unavailable");
        // No answer comes for a file that will not come: the decoding that awaits one, as when the pool let go while
        // the riders copied, ends now.
        if (awaited)
            wait_ended(params.app_instance_id, serviceId, params.uri, *awaited);
        // Of the request that asks now, which the app's manager of now serves.
        shared_ptr<fd_app_params_type> app;
        _inbox.post(&fd_gateway::handle_file_unavailable,
                    file_unavailable_parameters{params.app_instance_id, serviceId, params.uri,
                                                origin.request.value_or(0), fdm_reason_file_unavailable, origin.element,
                                                get_app_params(params.app_instance_id, app) ? app->manager : 0},
                    unavailable_after::whole_report);
        return;
    }
    if (!asked || (held && held->given_up())) {
        OZU_INFO(_logger, "app ", csw::logging::excerpt(params.app_instance_id),
                 asked ? " has the pair back of its file " : " has stopped the request of its file ", params.uri,
                 " of ", params.source_uri, " on service ", serviceId, ": it is not told of it");
        // No answer comes for a file that the app is not told of, even while it holds other captures of the service.
        // One whose decoding ended at its report awaits none: another file of its URI may.
        if (awaited)
            wait_ended(params.app_instance_id, serviceId, params.uri, *awaited);
        return;
    }
    if (awaited)
        wait_told(params.app_instance_id, serviceId, params.uri, *awaited);
    shared_ptr<fd_app_params_type> app;
    const bool away = get_app_params(params.app_instance_id, app) && app->_app_state != 0;
    auto told = std::make_pair(serviceId, params.uri);
    if (!send_notification(serviceId, std::move(params)) || !away)
        return;
    auto& versions = app->told_while_away[std::move(told)];
    versions.erase(
        std::remove_if(versions.begin(), versions.end(),
                       [&](const fd_app_params_type::told_away& each) { return each.element == origin.element; }),
        versions.end());
    if (versions.size() == fd_app_params_type::max_versions_told_away)
        versions.erase(versions.begin());
    versions.push_back({origin.element, app->departures});
}

void fd_gateway::forget_told_while_away(const std::string& appInstanceId, std::uint64_t departures)
{
    scope_lock lock(_mutex);
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    // Those told while it was away since, as after another departure, are for its next return.
    for (auto told = app->told_while_away.begin(); told != app->told_while_away.end();) {
        auto& versions = told->second;
        versions.erase(
            std::remove_if(versions.begin(), versions.end(),
                           [&](const fd_app_params_type::told_away& each) { return each.departures <= departures; }),
            versions.end());
        told = versions.empty() ? app->told_while_away.erase(told) : std::next(told);
    }
}

bool fd_gateway::asks_with(FDServiceData& service, const std::string& appInstanceId, const std::string& path,
                           const std::optional<std::uint64_t>& request)
{
    const path_params_type* asking = service.find(appInstanceId, path);
    return asking && (!request || asking->served_by(*request));
}

void fd_gateway::give_back_deleted_pair(const fd_capture_complete_params& params)
{
    scope_lock lock(_mutex);
    give_back_dropped_pair(params, params.held_pair && params.held_pair->given_up());
    forget_copy_let_go(params.app_instance_id, params.service_id, params.file_uris.front(), params.origin,
                       params.held_pair.get(), params.temp_files.finalTempFile.fileUri);
}

void fd_gateway::give_back_dropped_pair(const fd_capture_complete_params& params, bool taken_back)
{
    // By the files' names, the give-back could take the record that the pool has lent since for another request.
    const auto lender = params.lender.lock();
    if (taken_back || !lender || !params.origin.element) {
        OZU_INFO(_logger, "the pair ", params.temp_files.undecodedTempFile.fileUri, " of the dropped file ",
                 params.file_uris.empty() ? std::string() : params.file_uris.front(),
                 taken_back ? " is the pool's already"
                 : !lender  ? " went with the pool that lent it"
                            : " names no element: it is not given back");
        return;
    }
    lender->releaseElementPair(params.temp_files, *params.origin.element);
}

bool fd_gateway::reported_by_its_manager(const std::string& appInstanceId, fd_manager_number manager, const char* what,
                                         const std::string& which) const
{
    shared_ptr<fd_app_params_type> app;
    if (get_app_params(appInstanceId, app) && app->manager == manager)
        return true;
    OZU_INFO(_logger, "the report of ", what, which, " of app ", csw::logging::excerpt(appInstanceId),
             " comes from a manager that went with the app's entry, and its requests with it: it is dropped");
    return false;
}

void fd_gateway::add_takers_of_download(const std::string& giver, std::uint32_t serviceId, const std::string& path,
                                        std::list<std::string>& apps) const
{
    // Their own downloads began after this one had collected symbols that the air does not send again: the copy on
    // the device is theirs too, and each manager takes it only for a file that it has not got.
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return;
    for (const auto* request : service->requests_for(path)) {
        if (!request->download_already_started && request->took_over_from(giver))
            apps.push_back(request->app_instance_id);
    }
}

fd_params fd_gateway::file_available_record(const fd_capture_complete_params& params) const
{
    fd_params notice;
    notice.app_instance_id = params.app_instance_id;
    notice.service_id = static_cast<std::int32_t>(params.service_id);
    notice.uri = params.file_uris.empty() ? std::string() : params.file_uris.front();
    notice.content_type = params.content_type;
    notice.no_cache = params.cache_control.no_cache;
    notice.max_stale = params.cache_control.max_stale;
    notice.expires = params.cache_control.expires;
    notice.md5 = params.md5;
    notice.file_size = params.file_size;
    notice.file_delete_time = get_file_delete_time();
    return notice;
}

bool fd_gateway::send_notification(std::uint32_t serviceId, fd_params params)
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Service not found for captured file");
        return false;
    }
    OZU_DEBUG(_logger, "Service Map : app list size = ", service->app_list.size());
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(params.app_instance_id, app)) {
        OZU_ERROR(_logger, "No entry of app ", csw::logging::excerpt(params.app_instance_id),
                  " is left to be told of the captured file ", params.uri);
        return false;
    }
    OZU_DEBUG(_logger, " file available notfication for app : ", params.app_instance_id);
    params.service_id_string = service_id_string(serviceId);
    if (!app->fd_callback) {
        OZU_ERROR(_logger, "callback is NULL for app_id: ", params.app_instance_id, "Sending to Ozs Manager directly");
        const auto server = socket_server();
        if (server)
            server->file_available_to_app(params);
        return server != nullptr;
    }
    OZU_DEBUG(_logger, "send_notification Notification to  APP ", params.app_instance_id, " Service ID ", serviceId,
              " File Location ", params.location, "Current time is ", getCurrentTime());
    app->fd_callback->file_available(params);
    return true;
}

void fd_gateway::handle_file_previously_downloaded(const file_previously_downloaded_params& params)
{
    scope_lock lock(_mutex);
    OZU_ERROR(_logger, "Sending file previously downloaded");
    shared_ptr<FDServiceData> service;
    if (!lookup_service(params.service_id, service)) {
        OZU_ERROR(_logger, "Service not found for captured file");
        return;
    }
    const auto uri = params.file_uris.empty() ? std::string() : params.file_uris.front();
    shared_ptr<fd_app_params_type> app;
    if (!reported_by_its_manager(params.app_instance_id, params.manager, "the file downloaded before ", uri) ||
        !get_app_params(params.app_instance_id, app))
        return;
    std::string location;
    // A copy that went with its pair since the manager's report lies nowhere the app may be told of.
    if (!app->fdm || app->fdm->resolve_path(uri, location) != fdm_result::success) {
        OZU_INFO(_logger, "the copy of ", uri, " that app ", csw::logging::excerpt(params.app_instance_id),
                 " downloaded before is gone: it is not told of it");
        return;
    }
    OZU_ERROR(_logger, "Service still available");
    const auto path = csw::base::file::map_path(location, csw::base::file::MOUNT_INTERNAL);
    // Only the application that asked hears of it.
    if (!in_foreground(*app)) {
        OZU_DEBUG(_logger, "fd_gateway: file_previously_downloaded notfication for app ", params.app_instance_id,
                  " not sent. App is in background");
        return;
    }
    OZU_DEBUG(_logger, "file_previously downloaded notfication for app : ", params.app_instance_id);
    app->fd_callback->file_previously_downloaded(params.app_instance_id, static_cast<std::int32_t>(params.service_id),
                                                 uri, path);
}

void fd_gateway::handle_stalled_notification(const fd_stalled_notification_params& params)
{
    scope_lock lock(_mutex);
    OZU_INFO(_logger, "Service Stalled notification recieved for service ", params.service_id);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(params.service_id, service)) {
        OZU_ERROR(_logger, "Service not found for stalled notification");
        return;
    }
    if (params.stalled)
        return send_stalled_notification(params.service_id, params.error_code);
    service->stalled_notified = false;
    OZU_INFO(_logger, "Stalled Notification Cleared");
}

void fd_gateway::send_stalled_notification(std::uint32_t serviceId, std::uint32_t errorCode)
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Service not found for captured file");
        return;
    }
    OZU_DEBUG(_logger, "Service Map : app list size = ", service->app_list.size());
    if (service->stalled_notified) {
        OZU_DEBUG(_logger, "Trying to suppress multiple stalled notification for ", serviceId);
        return;
    }
    service->stalled_notified = true;
    for (const auto& id : std::list<std::string>(service->app_list)) {
        shared_ptr<fd_app_params_type> app;
        if (!is_capturing(id, serviceId, app))
            continue;
        OZU_DEBUG(_logger, " service stalled notfication for app : ", id);
        if (in_foreground(*app))
            app->fd_callback->service_error(id, serviceId, errorCode, "tmgi deactivated");
        else
            OZU_DEBUG(_logger, "fd_gateway: service stalled notification notfication for app ", id);
    }
}

bool fd_gateway::is_capturing(const std::string& appInstanceId, std::uint32_t serviceId,
                              shared_ptr<fd_app_params_type>& app) const
{
    // An app stays in the service's list after it stops its last capture, until it stops the service. An error of
    // the service then belongs to a capture that has ended, or to one that the app is about to ask for and that
    // would take it as its own.
    if (!get_app_params(appInstanceId, app))
        return false;
    if (holds_capture(appInstanceId, serviceId))
        return true;
    OZU_DEBUG(_logger, "fd_gateway: no capture of service ", serviceId, " held by app ", appInstanceId,
              ", its error is not sent");
    return false;
}

void fd_gateway::handle_activation_failure(const ActivationFailureData& data)
{
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(data.service_id, service)) {
        OZU_ERROR(_logger, "Service not found for captured file");
        return;
    }
    for (const auto& id : std::list<std::string>(service->app_list)) {
        shared_ptr<fd_app_params_type> app;
        if (!is_capturing(id, data.service_id, app))
            continue;
        OZU_DEBUG(_logger, "activation failure notification for app : ", id);
        if (in_foreground(*app))
            app->fd_callback->service_error(id, data.service_id, data.reason, "tmgi activation error");
        else
            OZU_DEBUG(_logger, "fd_gateway: Activation Failure notfication for app ", id, " not sent. ");
    }
}

void fd_gateway::service_error(const std::string& appInstanceId, std::uint32_t serviceId)
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Service not found for error notification");
        return;
    }
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    OZU_DEBUG(_logger, " service_error notfication for app : ", appInstanceId);
    if (app->fd_callback)
        app->fd_callback->service_error(appInstanceId, serviceId, start_refused, {});
}

void fd_gateway::handle_inaccessible_location(const fd_capture_complete_params& params)
{
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "handle_inaccessible_location callback ");
    if (!reported_by_its_manager(params.app_instance_id, params.manager, "the inaccessible location ",
                                 params.download_location))
        return;
    send_inaccessible_location_notification(params.app_instance_id, params.warning, params.download_location);
}

void fd_gateway::send_inaccessible_location_notification(const std::string& appInstanceId, const std::string& warning,
                                                         const std::string& mountPoint)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    OZU_DEBUG(_logger, " service inaccessible notfication for app : ", appInstanceId);
    if (in_foreground(*app))
        app->fd_callback->inaccessible_location(appInstanceId, warning, mountPoint);
    else
        OZU_DEBUG(_logger, "fd_gateway: inaccessible notfication for notfication for app ", appInstanceId);
}

void fd_gateway::handle_insufficient_storage(const fd_capture_complete_params& params)
{
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "handle_insufficient_storage callback ");
    shared_ptr<fd_app_params_type> app;
    if (!reported_by_its_manager(params.app_instance_id, params.manager, "too little storage for ",
                                 params.file_uris.empty() ? std::string() : params.file_uris.front()) ||
        !get_app_params(params.app_instance_id, app) || !in_foreground(*app))
        return;
    const auto uri = params.file_uris.empty() ? std::string() : params.file_uris.front();
    // The services' ids are taken before the notices go out, not a copy of every path that the app holds.
    std::vector<std::int32_t> services;
    services.reserve(app->service_list.size());
    for (const auto& info : app->service_list)
        services.push_back(info.service_id);
    for (const auto serviceId : services)
        app->fd_callback->insufficient_storage(params.app_instance_id, static_cast<std::uint32_t>(serviceId), uri,
                                               params.warning_id, params.download_location, params.storage_needed);
}

void fd_gateway::handle_file_unavailable(const file_unavailable_parameters& params, unavailable_after after)
{
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "handle_file_unavailable single argument version method  Invoked for APP ",
              params.app_instance_id, " and service ", params.service_id, " and path ", params.file_uri);
    // A download stopped after its manager told the file still serves the riders that it served, until its hand-over
    // has run: the one that takes it over waited for the file from it. Once the hand-over has run, the notice follows
    // the download, also where the app has left since or asks for the path anew.
    const download_in_hand_over* const in_hand_over = handed_over_download(params);
    const bool handed_on = !in_hand_over && _handed_downloads.count({params.service_id, params.app_instance_id,
                                                                     params.manager, params.handle}) != 0;
    // Also after the repair back-off, which the app's leaving does not stop: its handle names the manager's request.
    if (!handed_on &&
        !reported_by_its_manager(params.app_instance_id, params.manager, "the unavailable file ", params.file_uri))
        return;
    std::string path;
    const bool served =
        !handed_on && get_path_served_by(params.app_instance_id, params.service_id, params.handle, path);
    const download_in_hand_over* const handed = served ? nullptr : in_hand_over;
    if (!served && !handed) {
        // The download that the request handed over goes on under another app, which waited for the file from it.
        auto successor = params;
        std::set<std::string>* heard = nullptr;
        switch (hand_notice_on(successor, path, heard)) {
        case handed_on_notice::told:
            handle_file_unavailable(successor, after);
            heard->insert(params.file_uri); // its own notice of the file, if it comes, is not told again
            return;
        case handed_on_notice::dropped:
            return;
        case handed_on_notice::unknown:
            break;
        }
        // Its request went while the notice waited, as over the repair back-off: the app asks for the file no more.
        OZU_INFO(_logger, "the request ", params.handle, " of app ", csw::logging::excerpt(params.app_instance_id),
                 " on service ", params.service_id, " that the unavailable file ", params.file_uri,
                 " was told for has gone: it is not told");
        return;
    }
    if (served && !first_of_handed_notices(params, path))
        return;
    if (handed) {
        path = handed->path;
        OZU_INFO(_logger, "the unavailable file ", params.file_uri, " of app ",
                 csw::logging::excerpt(params.app_instance_id), " on service ", params.service_id,
                 " was told for a download stopped since: its riders are told");
    }
    // The app waits for a transmission ahead only where its manager captures the file then: one reported whole is
    // stored and told there, and the same version sent again brings the app nothing.
    if (after == unavailable_after::failure && _fileSessionScheduler &&
        _fileSessionScheduler->isFutureTransmissionScheduledForFile(params.service_id, params.file_uri)) {
        OZU_ERROR(_logger, "Future transmission of the file ", params.file_uri,
                  " is scheduled, so not sending file unavailable for service id ", params.service_id);
        // The manager has let the failed capture go, and asks for a pair anew when it captures the file again: the
        // notice is all that gives back the pair lent for it, as for a capture cancelled with the file's schedule.
        // The riders keep theirs: they wait with the app. The pairs of a stopped download go back at its hand-over.
        if (served)
            give_back_failed_pair(params, path);
        return;
    }
    OZU_INFO(_logger, "No future transmission scheduled for file ", params.file_uri, " associated with service id ",
             params.service_id);
    notify_file_unavailable(params, path, after == unavailable_after::failure, true, handed != nullptr);
    OZU_DEBUG(_logger, "handle_file_unavailable single argument version method   Leaving");
}

void fd_gateway::give_back_failed_pair(const file_unavailable_parameters& params, const std::string& path)
{
    shared_ptr<fd_app_params_type> app;
    if (!params.element || !get_app_params(params.app_instance_id, app) || !app->fdpm)
        return;
    OZU_INFO(_logger, "the pair lent for el_id: ", *params.element, " of the failed file ", params.file_uri, " of app ",
             csw::logging::excerpt(params.app_instance_id), " goes back to its pool");
    // The pool's failure give-back, not an answer of the app: only the pair lent for that version goes, and the copy
    // that a pair carried from the app's pool before holds of the file stays the app's, as do the answers it gave.
    app->fdpm->takeBackPairLentFor(
        params.service_id, {service_id_string(params.service_id), path, params.file_uri, "SUCCESS"}, {*params.element});
}

void fd_gateway::capture_ended_untold(file_unavailable_parameters notice)
{
    // The caller holds its manager's lock, and the riders' managers are called under the gateway's.
    _inbox.post(&fd_gateway::handle_capture_ended_untold, std::move(notice));
}

void fd_gateway::handle_capture_ended_untold(const file_unavailable_parameters& params)
{
    scope_lock lock(_mutex);
    std::string path;
    shared_ptr<FDServiceData> service;
    if (!params.element ||
        !reported_by_its_manager(params.app_instance_id, params.manager, "the untold end of ", params.file_uri) ||
        !get_path_served_by(params.app_instance_id, params.service_id, params.handle, path) ||
        !lookup_service(params.service_id, service))
        return;
    // The element's FDT entry may stay as its capture fails, and the manager capture it again before this end is
    // relayed: the riders that heard the entry again wait on their rides for that capture's copy.
    if (shared_ptr<fd_app_params_type> downloader;
        get_app_params(params.app_instance_id, downloader) && downloader->fdm &&
        downloader->fdm->captures_element(params.service_id, *params.element))
        return;
    // Its riders on lent pairs were lent one for the element as its FDT came; those that store on a path capture the
    // element themselves.
    const auto end_rides_on = [&](const std::string& ridden) {
        std::list<std::string> riders;
        get_apps_sharing_download(params.app_instance_id, params.service_id, ridden, riders);
        for (const auto& rider : riders) {
            shared_ptr<fd_app_params_type> app;
            if (get_app_params(rider, app) && app->fdm && app->mount_type == csw::base::file::MOUNT_DESCRIPTOR)
                app->fdm->ride_ended_untold(params.service_id, ridden, *params.element);
        }
    };
    end_rides_on(path);
    // The manager captures the element once for all of its requests that cover the file, and names the closest: the
    // riders on each of its other downloads that cover the file, the whole service's and its folders', heard the
    // element's FDT under their own rides and were lent a pair for it there too.
    if (path.empty() || params.file_uri.empty())
        return;
    for_each_own_download_covering(*service, params.app_instance_id, path, params.file_uri, end_rides_on);
}

void fd_gateway::handle_refused_captured_file(const file_unavailable_parameters& params)
{
    // No request of the app issued this notice: its handle 0 would name whichever capture got handle 0. It is the
    // listing app's alone: a rider of its download of the whole service, "", which the empty path names too, has no
    // such file listed.
    scope_lock lock(_mutex);
    notify_file_unavailable(params, {}, false, false);
}

void fd_gateway::notify_file_unavailable(const file_unavailable_parameters& params, const std::string& path,
                                         bool with_riders, bool of_a_request, bool handed_over)
{
    // Each app told, with the path of its request that hears of the file.
    std::list<std::pair<std::string, std::string>> recipients;
    if (!handed_over)
        recipients.emplace_back(params.app_instance_id, path);
    if (with_riders)
        add_riders_told(params, path, recipients, handed_over);
    // The riders that store on paths asked of the failed version, under one of their rides.
    std::set<std::string> asked_of_the_version;
    for (const auto& [id, heard_on] : recipients) {
        shared_ptr<fd_app_params_type> app;
        if (!get_app_params(id, app)) {
            OZU_ERROR(_logger, "No app found associated with app id ", id);
            continue;
        }
        OZU_DEBUG(_logger, " File Unavailable notification for app ", id);
        OZU_DEBUG(_logger, "Notifying File unavailable for app_id ", id);
        // A path is that of the app's request, or its ride, "" for the whole service's: a rider always has one, and
        // the app has none where no request of it told the file.
        const bool of_its_request = !heard_on.empty() || id != params.app_instance_id || of_a_request;
        if (app->mount_type != csw::base::file::MOUNT_DESCRIPTOR) {
            // A rider that stores on a path downloads each file whose FDT it hears itself, as this app did the failed
            // version: its own manager tells it of that download. Only a file that came to no capture there, whose FDT
            // never came, or came only before the ride began, is left to this download to tell; its ride's path is
            // "" where it rides on the whole service. One whose rides on several of this app's downloads cover the
            // file is asked of the first alone, the ride on the notice's own path where it has one: its manager
            // captures the version once, whichever rides heard its FDT.
            if (id != params.app_instance_id && params.element &&
                (!asked_of_the_version.insert(id).second ||
                 !(app->fdm && app->fdm->told_by_the_ridden_download(params.service_id, heard_on, params.file_uri)))) {
                OZU_INFO(_logger, "app ", csw::logging::excerpt(id), " downloads the failed file ", params.file_uri,
                         " on service ", params.service_id, " itself, or heard of it under another ride: not told");
                continue;
            }
            // One that both rides on another download and downloads on its own, each covering the file, hears of a file
            // whose FDT never came from each: its manager tells it of the first alone. A notice that no request of the
            // app told is of no round.
            if (!params.element && app->fdm && of_its_request &&
                !app->fdm->first_told_unavailable(params.service_id, heard_on, params.file_uri))
                continue;
            if (app->fd_callback)
                app->fd_callback->file_unavailable(id, params.service_id, params.file_uri);
            continue;
        }
        file_download_failure_params failure;
        failure.service_handle = params.service_id;
        failure.service_id = service_id_string(params.service_id);
        failure.source_uri = heard_on;
        failure.failure_reason = "IO_ERROR";
        if (of_its_request) {
            get_opaque_data(id, params.service_id, failure.opaque_data, heard_on);
            failure.subscription_id = get_sub_id(id, params.service_id, heard_on);
        }
        failure.temp_file_root = app->temp_root;
        // "SUCCESS" is what lets the pool take back the file's temporary files: those lent for the version that
        // failed, or for none, and no pair lent since for a newer version of the file, whose capture goes on. A
        // decoding that began for the file was ended by its manager when the capture failed: most of these notices
        // are of files that never decoded. A rider's manager lets its ride go first, so that nothing it holds names
        // the given-back files again.
        // One whose own request captures that version itself hears of it from its own manager, and its pair, lent
        // under that request's path, is not this notice's to give back.
        if (app->fdm && id != params.app_instance_id &&
            !app->fdm->ride_given_up(params.service_id, heard_on, params.file_uri, params.element)) {
            OZU_INFO(_logger, "app ", csw::logging::excerpt(id), " captures the failed file ", params.file_uri,
                     " on service ", params.service_id, " itself: its own manager tells it");
            continue;
        }
        // The files named are those that the pool gives back now, in the same step, so that none that it lends again
        // meanwhile to a newer version is named: a version that was never lent a pair names none, not the pair that
        // an older version's files, still the app's, lie in.
        std::vector<std::uint32_t> failed;
        if (params.element)
            failed.push_back(*params.element);
        TempFilePair pair;
        if (app->fdpm)
            pair = app->fdpm->takeBackPairLentFor(params.service_id,
                                                  {failure.service_id, heard_on, params.file_uri, "SUCCESS"}, failed);
        failure.undecoded_file_uri_list = {pair.finalTempFile.fileUri, pair.undecodedTempFile.fileUri};
        if (app->fd_callback)
            app->fd_callback->file_download_failure(id, failure);
        else if (const auto server = socket_server()) {
            OZU_DEBUG(_logger, "Sending to OZS manager directly");
            server->download_failure_to_app(id, failure);
        }
    }
}

const fd_gateway::download_in_hand_over*
fd_gateway::handed_over_download(const file_unavailable_parameters& params) const
{
    const auto found = std::find_if(_downloads_in_hand_over.begin(), _downloads_in_hand_over.end(), [&](const auto& d) {
        return d.service_id == params.service_id && d.giver == params.app_instance_id && d.handle &&
               *d.handle == params.handle && d.manager == params.manager;
    });
    return found == _downloads_in_hand_over.end() ? nullptr : &*found;
}

void fd_gateway::hand_delayed_notices_on(const std::string& giver, std::uint32_t serviceId, const std::string& path,
                                         std::uint64_t handle, fd_manager_number manager,
                                         std::optional<std::uint64_t> place)
{
    if (!place || !delays_notice(giver, serviceId, nullptr))
        return;
    _handed_downloads[{serviceId, giver, manager, handle}] = {path, *place};
    _handed_places[{serviceId, path, *place}].givers.insert(giver);
}

fd_gateway::handed_on_notice fd_gateway::hand_notice_on(file_unavailable_parameters& params, std::string& path,
                                                        std::set<std::string>*& heard)
{
    const auto link =
        _handed_downloads.find({params.service_id, params.app_instance_id, params.manager, params.handle});
    shared_ptr<FDServiceData> service;
    if (link == _handed_downloads.end() || !lookup_service(params.service_id, service))
        return handed_on_notice::unknown;
    const auto holder = service->teller_at(link->second.path, link->second.place);
    const path_params_type* const request =
        holder ? service->find(*holder, link->second.path) : static_cast<const path_params_type*>(nullptr);
    // A holder that still rides stands in for a download stopped since, whose hand-over has not run: the notice is
    // that download's, which serves its riders until then.
    const download_in_hand_over* const stopped =
        request && request->download_already_started
            ? hand_over_of_place(params.service_id, link->second.path, link->second.place)
            : nullptr;
    shared_ptr<fd_app_params_type> app;
    if (!request ||
        (!stopped && (request->download_already_started || !request->has_handle || !get_app_params(*holder, app))))
        return handed_on_notice::unknown;
    auto& place = _handed_places[{params.service_id, link->second.path, link->second.place}];
    // The holder hears the file's failure once, by whichever of the two notices comes first.
    if (place.heard.erase(params.file_uri) != 0 || delays_notice(*holder, params.service_id, &params.file_uri)) {
        OZU_INFO(_logger, "the unavailable file ", params.file_uri, " of app ",
                 csw::logging::excerpt(params.app_instance_id), " on service ", params.service_id,
                 " was told for a download that app ", csw::logging::excerpt(*holder),
                 " took over, and tells itself: it is not told again");
        return handed_on_notice::dropped;
    }
    heard = &place.heard;
    OZU_INFO(_logger, "the unavailable file ", params.file_uri, " of app ",
             csw::logging::excerpt(params.app_instance_id), " on service ", params.service_id,
             " was told for a download that app ", csw::logging::excerpt(*holder),
             " took over since: it is told to that app");
    path = link->second.path;
    if (stopped) {
        params.app_instance_id = stopped->giver;
        params.handle = *stopped->handle;
        params.manager = stopped->manager;
    } else {
        params.app_instance_id = *holder;
        params.handle = request->handle;
        params.manager = app->manager;
    }
    return handed_on_notice::told;
}

const fd_gateway::download_in_hand_over*
fd_gateway::hand_over_of_place(std::uint32_t serviceId, const std::string& path, std::uint64_t place) const
{
    const auto found = std::find_if(_downloads_in_hand_over.begin(), _downloads_in_hand_over.end(), [&](const auto& d) {
        return d.service_id == serviceId && d.path == path && d.place == place && d.handle;
    });
    return found == _downloads_in_hand_over.end() ? nullptr : &*found;
}

bool fd_gateway::first_of_handed_notices(const file_unavailable_parameters& params, const std::string& path)
{
    if (_handed_places.empty())
        return true;
    shared_ptr<FDServiceData> service;
    if (!lookup_service(params.service_id, service))
        return true;
    const auto place = service->teller_place(params.app_instance_id, path);
    if (!place)
        return true;
    const auto handed = _handed_places.find({params.service_id, path, *place});
    if (handed == _handed_places.end())
        return true;
    if (handed->second.heard.erase(params.file_uri) != 0) {
        OZU_INFO(_logger, "the unavailable file ", params.file_uri, " of app ",
                 csw::logging::excerpt(params.app_instance_id), " on service ", params.service_id,
                 " was told to it for the download that it took over: it is not told again");
        return false;
    }
    if (std::any_of(handed->second.givers.begin(), handed->second.givers.end(), [&](const std::string& giver) {
            return delays_notice(giver, params.service_id, &params.file_uri);
        }))
        handed->second.heard.insert(params.file_uri);
    return true;
}

void fd_gateway::forget_handed_failures_heard(std::uint32_t serviceId, const std::string& path, const std::string& file)
{
    for (auto place = _handed_places.lower_bound({serviceId, path, 0});
         place != _handed_places.end() && std::get<0>(place->first) == serviceId && std::get<1>(place->first) == path;
         ++place)
        place->second.heard.erase(file);
}

void fd_gateway::forget_handed_downloads_of(std::uint32_t serviceId)
{
    auto link = _handed_downloads.lower_bound({serviceId, {}, 0, 0});
    while (link != _handed_downloads.end() && std::get<0>(link->first) == serviceId)
        link = _handed_downloads.erase(link);
    auto place = _handed_places.lower_bound({serviceId, {}, 0});
    while (place != _handed_places.end() && std::get<0>(place->first) == serviceId)
        place = _handed_places.erase(place);
    // A hand-over still queued holds a place of the record that goes, whose number the next record gives anew: a
    // notice taken up before it runs links to no place.
    for (download_in_hand_over& download : _downloads_in_hand_over) {
        if (download.service_id == serviceId)
            download.place.reset();
    }
}

void fd_gateway::forget_handed_notices(const file_unavailable_parameters& notice)
{
    scope_lock lock(_mutex);
    if (_handed_downloads.empty() || delays_notice(notice.app_instance_id, notice.service_id, nullptr))
        return;
    const stopped_request first{notice.service_id, notice.app_instance_id, 0, 0};
    auto link = _handed_downloads.lower_bound(first);
    while (link != _handed_downloads.end() && std::get<0>(link->first) == notice.service_id &&
           std::get<1>(link->first) == notice.app_instance_id) {
        const auto place = _handed_places.find({notice.service_id, link->second.path, link->second.place});
        if (place != _handed_places.end()) {
            place->second.givers.erase(notice.app_instance_id);
            if (place->second.givers.empty())
                _handed_places.erase(place);
        }
        link = _handed_downloads.erase(link);
    }
}

void fd_gateway::add_riders_told(const file_unavailable_parameters& params, const std::string& path,
                                 std::list<std::pair<std::string, std::string>>& recipients, bool handed_over)
{
    // The riders hear of the file only from the download that they ride on. Once another app has taken it over (this
    // app left, or its pool gave the service up, and refuses the pairs of its waiting files), what they hear is what
    // the taker's download brings, even if this app came back meanwhile or the session's end lifted its block:
    // exactly one download tells them, and the other app's failure is its own alone.
    shared_ptr<FDServiceData> service;
    if (!lookup_service(params.service_id, service))
        return;
    // Where two own downloads of the path tell the failure, the riders hear it once, whichever serves them as each
    // notice comes.
    const auto riders_of = [&](const std::string& ridden) {
        const bool hear =
            handed_over && ridden == path
                ? service->riders_hear_handed_over_failure(params.app_instance_id, ridden, params.file_uri)
                : service->riders_hear_failure(params.app_instance_id,
                                               serving_download_of(params.app_instance_id, params.service_id, ridden),
                                               ridden, params.file_uri);
        if (!hear)
            return;
        std::list<std::string> riders;
        get_apps_sharing_download(params.app_instance_id, params.service_id, ridden, riders);
        for (auto& rider : riders)
            recipients.emplace_back(std::move(rider), ridden);
    };
    riders_of(path);
    // A manager tells a file once, for its request that covers the file most closely: a ride on another of the app's
    // downloads that covers it hears of it by that notice too, which is the notice that the rider's manager expects of
    // that ride. A rider that stores on a path captures each version whose FDT it hears itself, and tells its failure
    // itself, but a version whose FDT it never heard on that ride is left to this notice, as on the notice's own path
    // (its manager says which, as each rider is told); one on lent pairs waits for the ridden download's copy of any
    // version, and hears of it under its own ride, whose notice gives back only what its pool lent for the file under
    // that ride's path.
    if (path.empty() || params.file_uri.empty())
        return;
    for_each_own_download_covering(*service, params.app_instance_id, path, params.file_uri, riders_of);
}

void fd_gateway::for_each_own_download_covering(const FDServiceData& service, const std::string& appInstanceId,
                                                const std::string& path, const std::string& fileUri,
                                                const std::function<void(const std::string&)>& visit) const
{
    const auto visit_own = [&](const std::string& ridden) {
        const path_params_type* const own = ridden == path ? nullptr : find_request(service, appInstanceId, ridden);
        if (own && !own->download_already_started)
            visit(ridden);
    };
    // The download of the whole service, "", covers every file. Each folder is looked at once: one that the URI names
    // twice, as "a/" in "a//b", comes twice in a row, and "" comes where the URI begins with '/'.
    visit_own({});
    std::string ridden;
    fdc::utils::overlapping_paths(fileUri, [&](std::string_view folder) {
        if (folder.empty() || folder == ridden)
            return;
        ridden.assign(folder);
        visit_own(ridden);
    });
}

void fd_gateway::riders_lose_download(const std::string& appInstanceId, std::uint32_t serviceId,
                                      const std::string& path)
{
    // A notice of the download that has not come yet never comes to them: its request has gone, or the riders hear
    // what the taker's download brings.
    std::list<std::string> riders;
    get_apps_sharing_download(appInstanceId, serviceId, path, riders);
    for (const auto& rider : riders) {
        shared_ptr<fd_app_params_type> app;
        if (get_app_params(rider, app) && app->fdm)
            app->fdm->ridden_download_gone(serviceId, path);
    }
}

void fd_gateway::handle_service_list_update(ServiceTypeEnum type, const named_service_ids& named)
{
    scope_lock lock(_mutex);
    OZU_INFO(_logger, "Handle Service List Update");
    // A handle that this life gives out now, to a service of any type, may be one that a taken-back capture names.
    _app_table->handles_given_out(named);
    if (type != ServiceTypeEnum::file_delivery)
        return;
    app_map apps;
    _app_table->copy_app_id_map(apps);
    for (const auto& [id, app] : apps) {
        if (in_foreground(*app)) {
            OZU_DEBUG(_logger, "fd_gateway: service update for File Delivery to : ", id);
            app->fd_callback->service_update_available(id);
        } else {
            OZU_DEBUG(_logger, "fd_gateway: service update for File Delivery to : ", id,
                      " not sent. App is in background");
        }
    }
    // A service that the update does not name kept its entry in the list, and is not looked at.
    std::vector<shared_ptr<FDServiceData>> running;
    if (named) {
        for (const std::uint32_t serviceId : *named) {
            if (shared_ptr<FDServiceData> service; lookup_service(serviceId, service))
                running.push_back(std::move(service));
        }
    } else {
        for (const auto& [id, service] : copy_service_map())
            running.push_back(service);
    }
    for (const auto& service : running) {
        const std::int32_t id = service->service_id;
        if (_serviceManager && _serviceManager->isFdServiceListed(static_cast<std::uint32_t>(id)))
            continue;
        for (const auto& app_id : std::list<std::string>(service->app_list)) {
            shared_ptr<fd_app_params_type> app;
            if (!get_app_params(app_id, app) || !app->fdm)
                continue;
            OZU_DEBUG(_logger, " cleanup met for service id  ", id, "and app id =", app_id);
            delete_files_of_service(app_id, *app->fdm, static_cast<std::uint32_t>(id));
        }
        OZU_INFO(_logger, "Stopping service that is no longer available");
        stop_service_all(static_cast<std::uint32_t>(id));
    }
    start_awaited_captures(named);
    write_loaded_numbered_now(named);
}

void fd_gateway::handle_file_download_state_update()
{
    scope_lock lock(_mutex);
    app_map apps;
    _app_table->copy_app_id_map(apps);
    for (const auto& [id, app] : apps) {
        if (in_foreground(*app))
            app->fd_callback->file_download_state_update(id);
        else
            OZU_DEBUG(_logger, "fd_gateway: file download state update to : ", id, " not sent. App is in background");
    }
}

void fd_gateway::handle_mount_point_update()
{
    // The apps' managers share one element table: it follows the mounts once for the notice, not once an app, and
    // outside the gateway's lock, which the apps' requests wait on. Files of dropped elements on a card that was not
    // mounted at the start go now, whatever apps are live.
    shared_ptr<storage_manager_interface> storage;
    {
        scope_lock lock(_mutex); // a reset lets the factory go
        storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    }
    if (storage)
        storage->update_mount_point();
    scope_lock lock(_mutex);
    app_map apps;
    _app_table->copy_app_id_map(apps);
    for (const auto& [id, app] : apps) {
        OZU_DEBUG(_logger, "fd_gateway: Mount point update send for app_id  ", id);
        if (app->fdm)
            app->fdm->resume_or_pause_on_mount_point(id);
    }
    // Damage of the stored service descriptions leaves the stored apps whole: the restore keeps their captures, and
    // those of a service not yet described again wait for it.
    for (const auto code : corruptionEnumSet)
        OZU_ERROR(_logger, " *** corruptionEnumSet :", static_cast<std::uint32_t>(code));
    _mountPointUpdateReceived = true;
    start_services_if_ready();
}

void fd_gateway::handle_download_status(const DwnldStatusNotifParams& params)
{
    scope_lock lock(_mutex); // a registration replaces the app's callback on its caller's thread
    OZU_INFO(_logger, "started processing file download status ");
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(params.app_instance_id, app) || !in_foreground(*app))
        return;
    OZU_DEBUG(_logger, " sending service file download status for app : ", params.app_instance_id);
    app->fd_callback->file_download_state_updates_available(
        params.app_instance_id, {params.service_handle, params.file_uri, params.source_uri, params.opaque_data,
                                 params.subscription_id, params.status});
}

void fd_gateway::handleFileDownloadProgressNotification(const file_download_progress_params& params)
{
    scope_lock lock(_mutex);
    OZU_ERROR(_logger, "handleFileDownloadProgressNotification() Sending fileDownloadProgressNotification");
    if (!is_service_in_service_map(params.service_id)) {
        OZU_ERROR(_logger, "handleFileDownloadProgressNotification()  service is not present ", params.service_id);
        return;
    }
    if (!reported_by_its_manager(params.app_instance_id, params.manager, "the progress of ", params.path))
        return;
    OZU_DEBUG(_logger, "handleFileDownloadProgressNotification()  fileDownloadProgressNotification for app : ",
              params.app_instance_id);
    std::string path;
    get_path_for_handle(params.app_instance_id, params.service_id, params.handle, path);
    std::list<std::string> receivers{params.app_instance_id};
    get_apps_sharing_download(params.app_instance_id, params.service_id, path, receivers);
    for (const auto& id : receivers) {
        shared_ptr<fd_app_params_type> app;
        bool enabled = false;
        if (get_app_params(id, app)) {
            app->service_list.each_of(static_cast<std::int32_t>(params.service_id), [&](const service_info& info) {
                if (const auto* request = info.paths.first_of(path)) {
                    enabled = request->second.myReportingProgressEnable;
                    OZU_DEBUG(_logger, "handleFileDownloadProgressNotification() enable progress flag for app ", id,
                              " service id ", params.service_id, " is ", enabled ? 1 : 0);
                }
            });
        }
        if (!app || !enabled || app->_app_state != 0) {
            OZU_DEBUG(_logger, "handleFileDownloadProgressNotification()  app is not foreground ", id,
                      " progress enabled flag is ", enabled);
            continue;
        }
        if (!app->fd_callback) {
            OZU_ERROR(_logger, "handleFileDownloadProgressNotification()  callback is NULL for app_id: ", id,
                      ". So not sending fileDownloadProgressNotification");
            continue;
        }
        std::string opaque;
        get_opaque_data(id, params.service_id, opaque, path);
        OZU_DEBUG(_logger, "handleFileDownloadProgressNotification()  fileDownloadProgressNotification to  APP ", id);
        app->fd_callback->fileDownloadProgressNotification(
            id, params.service_id, params.path, params.md5, params.received_bytes, params.needed_bytes,
            params.decoded_bytes, params.total_bytes, params.unicast_symbol_collection, path, opaque,
            get_sub_id(id, params.service_id, path));
    }
}

void fd_gateway::handleFileDownloadProgressSuspendedNotification(const file_download_progress_suspended_params& params)
{
    scope_lock lock(_mutex);
    OZU_ERROR(_logger, "handleFileDownloadProgressSuspendedNotification() Sending fileDownloadProgressNotification");
    if (!is_service_in_service_map(params.service_id)) {
        OZU_ERROR(_logger, "handleFileDownloadProgressSuspendedNotification()  service is not present ",
                  params.service_id);
        return;
    }
    if (!reported_by_its_manager(params.app_instance_id, params.manager, "the suspended progress of ", params.path))
        return;
    // Every app that shares the download hears of it, whether it asked for progress or not.
    std::list<std::string> receivers{params.app_instance_id};
    get_apps_sharing_download(params.app_instance_id, params.service_id, params.path, receivers);
    for (const auto& id : receivers) {
        shared_ptr<fd_app_params_type> app;
        if (!get_app_params(id, app)) {
            OZU_ERROR(_logger, "handleFileDownloadProgressSuspendedNotification()  app is not present ", id);
            continue;
        }
        OZU_DEBUG(_logger,
                  "handleFileDownloadProgressSuspendedNotification()  fileDownloadProgressNotification for app : ", id);
        if (app->_app_state != 0) {
            OZU_DEBUG(_logger, "handleFileDownloadProgressSuspendedNotification()  app is not foreground ", id);
        } else if (!app->fd_callback) {
            OZU_ERROR(_logger, "handleFileDownloadProgressSuspendedNotification()  callback is NULL for app_id: ", id,
                      ". So not sending fileDownloadProgressNotification");
        } else {
            OZU_DEBUG(_logger,
                      "handleFileDownloadProgressSuspendedNotification()  fileDownloadProgressNotification to  APP ",
                      id);
            app->fd_callback->fileDownloadProgressSuspendedNotification(id, params.service_id, params.path, params.md5);
        }
    }
}

} // namespace ozu
