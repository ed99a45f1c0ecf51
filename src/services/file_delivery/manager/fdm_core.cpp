/*
 * Joins the file delivery manager to the service manager, the session scheduler and the descriptor
 * pool. Their notices are wrapped as work, posted through _inbox and carried out by run() under
 * _api_lock, so the manager's state is changed in one place at a time. Each scheduler subscription
 * has a shared token that turns false on withdrawal, which stops notices already queued. The
 * constructor registers the listener, init() brings the storage, the app callback and the proxy,
 * and shutdown() takes these links down. The rest covers service requests and their reports, the
 * check of stored copies, and small lookups used by the content reports.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

namespace ozu {

/// Hears the service manager on its thread and crosses to the manager's loop. Its posts are dropped once the
/// manager has gone.
class mgmnt_pimpl::service_manager_listener : public ServiceManagerListenerInterface
{
public:
    using post_function = std::function<void(subscription_token, std::function<void(mgmnt_pimpl&)>)>;

    // The service manager is held weakly, so this listener never keeps it alive.
    service_manager_listener(post_function post, std::weak_ptr<ServiceManagerInterface> service_manager)
        : _post(std::move(post)), _service_manager(std::move(service_manager))
    {}

    void broadcastCoverageNotification(bc_coverage_state_enum state) override
    {
        post([state](mgmnt_pimpl& manager) { manager.broadcastCoverageNotification(state); });
    }

    /// Reads what the loop will need here, where the service manager may be asked.
    void activationConfirmation(std::uint32_t service_id) override
    {
        // The lock keeps the service manager alive for the length of this call. If it has gone, or
        // the listener is detached, the confirmation is dropped before anything is asked.
        const auto service_manager = _service_manager.lock();
        if (!service_manager || _detached)
            return;
        download_service_description_type record;
        service_manager->getDownloadServiceDescription(service_id, record);
        // Set after the query, so the record names the confirmed service whatever the query left
        // in that field.
        record._service_id = static_cast<std::int32_t>(service_id);
        std::string name;
        std::uint32_t index = 0;
        service_manager->getNetworkInterface(name, index);
        post([=](mgmnt_pimpl& manager) { manager.handle_activation(service_id, record, name, index); });
    }

    void activationFailure(std::uint32_t service_id, std::uint32_t reason) override
    {
        // _app_cb is read when the work runs, not when the notice arrives, since init() may set or
        // replace it in between.
        post([=](mgmnt_pimpl& manager) {
            if (manager._app_cb)
                manager._app_cb->activation_failure(service_id, reason);
        });
    }

    void interfaceUpdate(const std::string& name, std::uint32_t index) override
    {
        // The name is copied into the work, because the caller's string may be gone by the time
        // the loop runs it.
        post([name, index](mgmnt_pimpl& manager) { manager.handle_interface_update(name, index); });
    }

    /// Any thread: notices that arrive later are dropped.
    void detach() { _detached = true; }

private:
    // The null token means that no subscription can cancel this work. The flag is tested at
    // posting, so it does not hold back work that was queued before detach().
    void post(std::function<void(mgmnt_pimpl&)> work) const
    {
        if (!_detached)
            _post(nullptr, std::move(work));
    }

    const post_function _post;
    // Atomic because shutdown() sets it while the service manager's thread may be reading it.
    std::atomic<bool> _detached{false};
    const std::weak_ptr<ServiceManagerInterface> _service_manager;
};

/// One subscription of one service at the scheduler. Its notices are posted with its token, and dropped on the loop
/// once the subscription has been withdrawn. That of a service whose requests only ride on another application's
/// download (`riding`) passes on the withdrawals of its sessions and files alone, and notes which session runs, from
/// its start to its stop: the rides end as the download that they ride on does, and the rest of the schedule is the
/// capturing application's.
class mgmnt_pimpl::schedule_subscriber : public SessionScheduleNotificationInterface,
                                         public FileScheduleNotificationInterface,
                                         public SessionScheduleCarouselIntervalNotificationInterface
{
public:
    // The token is shared with the pending service record: withdraw_subscription() writes false
    // through the record's pointer, and the work posted from here sees it.
    schedule_subscriber(service_manager_listener::post_function post, subscription_token token, bool riding)
        : _post(std::move(post)), _token(std::move(token)), _riding(riding)
    {}

    void startSession(std::int32_t service, bool no_file_schedule, std::uint32_t index) override
    {
        const auto id = static_cast<std::uint32_t>(service);
        // A ride notes which session runs and starts nothing, as the session belongs to the
        // application that captures.
        if (_riding) {
            post([=](mgmnt_pimpl& m) { m.ridden_session_started(id, index); });
            return;
        }
        post([=](mgmnt_pimpl& m) { m.start_session(id, no_file_schedule, index); });
    }
    // This notice names no session, so the index travels as nullopt; stopSessionOf() gives the
    // index of the one that ended.
    void stopSession(std::int32_t service) override { stop(service, std::nullopt); }
    void stopSessionOf(std::int32_t service, std::uint32_t index) override { stop(service, index); }
    void deleteSession(std::int32_t service, std::uint32_t index) override
    {
        post([=](mgmnt_pimpl& m) { m.delete_session(static_cast<std::uint32_t>(service), index); });
    }
    void startFile(std::int32_t service, const std::string& uri, const std::string& md5) override
    {
        if (!_riding)
            post([=](mgmnt_pimpl& m) { m.startFile(static_cast<std::uint32_t>(service), uri, md5); });
    }
    void stopFile(std::int32_t service, const std::string& uri) override
    {
        if (!_riding)
            post([=](mgmnt_pimpl& m) { m.stopFile(static_cast<std::uint32_t>(service), uri); });
    }
    void deleteFile(std::int32_t service, const std::string& uri) override
    {
        post([=](mgmnt_pimpl& m) { m.deleteFile(static_cast<std::uint32_t>(service), uri); });
    }
    void hintFile(std::int32_t service, const std::string& uri) override
    {
        if (!_riding)
            post([=](mgmnt_pimpl& m) { m.hintFile(static_cast<std::uint32_t>(service), uri); });
    }
    void startCarouselInterval(std::int32_t service, std::uint32_t index) override
    {
        post([=](mgmnt_pimpl& m) { m.startCarouselInterval(static_cast<std::uint32_t>(service), index); });
    }
    void hintCarouselInterval(std::int32_t service, std::uint32_t index) override
    {
        post([=](mgmnt_pimpl& m) { m.hintCarouselInterval(static_cast<std::uint32_t>(service), index); });
    }

private:
    // The token goes with every notice and is tested when the work runs, so a withdrawal also
    // reaches notices still waiting in the queue.
    void post(std::function<void(mgmnt_pimpl&)> work) { _post(_token, std::move(work)); }
    // Both stop notices meet here, so the choice between a ride and an own session is made once.
    void stop(std::int32_t service, std::optional<std::uint32_t> index)
    {
        const auto id = static_cast<std::uint32_t>(service);
        if (_riding) {
            post([=](mgmnt_pimpl& m) { m.ridden_session_stopped(id, index); });
            return;
        }
        post([=](mgmnt_pimpl& m) { m.stopSession(id, index); });
    }

    const service_manager_listener::post_function _post;
    const subscription_token _token;
    const bool _riding; ///< registered for no carousel intervals
};

/// The pool's answers, posted to the manager's loop.
class mgmnt_pimpl::pool_callback : public FdmFdpmCallbackInterface
{
public:
    explicit pool_callback(service_manager_listener::post_function post) : _post(std::move(post)) {}

    void getFreeFileDescPairRsp(const FreeFileDescRspParams& answer) override
    {
        // Watched from here, on the pool's thread: a give-up of the pair before the manager's loop takes the answer is
        // heard with its cause.
        std::shared_ptr<const answered_pair_watch> watch;
        // An answer of any other status brings no pair to watch, and the handler then gets a null
        // pointer.
        if (answer.status == FreeFileDescRspParams::pair_allocated)
            watch = std::make_shared<const answered_pair_watch>(
                TempFilePair{answer.undecodedTempFile, answer.finalTempFile});
        // The answer goes with no token, so the withdrawal of a service's subscription does not
        // drop it.
        _post(nullptr, [answer, watch](mgmnt_pimpl& manager) { manager.handle_free_file_descriptors(answer, watch); });
    }

private:
    const service_manager_listener::post_function _post;
};

// Replaces whatever subscription the record holds with a new one under a new token. With no
// scheduler it returns at once and leaves the record as it was.
void mgmnt_pimpl::subscribe(std::uint32_t service_id, pending_service_record& record, bool riding)
{
    if (!_file_session_scheduler)
        return;
    // A live subscription is withdrawn first, so that no notice arrives twice.
    if (record.subscription)
        withdraw_subscription(record);
    // A session noted under the former subscription no longer counts; a new ride notes its session
    // again when that session starts.
    _ridden_sessions.erase(service_id);
    // The token is made before the registrations, so a notice that arrives while they are still
    // under way already finds it valid.
    record.subscription = std::make_shared<bool>(true);
    // One object serves the session, file and carousel interfaces with one token, so a single
    // write silences all three.
    const auto subscriber =
        std::make_shared<schedule_subscriber>(_inbox.callback(&mgmnt_pimpl::run), record.subscription, riding);
    record.session_handle = _file_session_scheduler->registerForSessionUpdates(service_id, subscriber);
    record.file_handle = _file_session_scheduler->registerForFileUpdates(service_id, subscriber);
    if (riding)
        return;
    record.carousel_handle = _file_session_scheduler->registerForCarouselIntervalUpdates(service_id, subscriber);
    // A handle of 0 counts as no registration, as in withdraw_subscription(). The search keeps the
    // service from being listed twice when it subscribes again.
    if (record.carousel_handle != 0 &&
        std::find(_carousel_services.begin(), _carousel_services.end(), service_id) == _carousel_services.end())
        _carousel_services.push_back(service_id);
}

// Turns a ride into a download with a session of its own. A service with no record, or one that is
// not riding, is left alone, so a second call changes nothing.
void mgmnt_pimpl::take_up_own_session(std::uint32_t service_id)
{
    // The download ridden on ends the service's session when it is done, as its app's last download: this one, which
    // holds no session, would then hear nothing more of the file and never end.
    const auto record = _pending_service_list.find(static_cast<std::int32_t>(service_id));
    if (record == _pending_service_list.end() || !record->second.download_started_by_other_app)
        return;
    OZU_INFO(_logger, "a ride on service ", service_id,
             " downloads a file of its own: it takes up the service's session as its own request does");
    // Cleared for a paused service too, so that the resume finds a service that no longer rides.
    record->second.download_started_by_other_app = false;
    // A paused service holds no subscription: it takes up its own as it resumes.
    if (!record->second.paused)
        subscribe(service_id, record->second);
}

// The token turns false before the scheduler is told, so notices already queued, or arriving
// during the deregistrations, are dropped when their turn comes.
void mgmnt_pimpl::withdraw_subscription(pending_service_record& record)
{
    if (record.subscription)
        *record.subscription = false;
    // This lets go of the record's share alone. Queued work holds its own share of the token and
    // still reads false from it.
    record.subscription.reset();
    // Without a scheduler there is nothing to deregister, but the token above has been withdrawn
    // all the same.
    if (!_file_session_scheduler)
        return;
    if (record.session_handle != 0)
        _file_session_scheduler->deregisterForSessionUpdates(record.session_handle);
    if (record.file_handle != 0)
        _file_session_scheduler->deregisterForFileUpdates(record.file_handle);
    if (record.carousel_handle != 0)
        _file_session_scheduler->deregisterForCarouselIntervalUpdates(record.carousel_handle);
}

mgmnt_pimpl::mgmnt_pimpl(csw::base::shared_ptr<ServiceManagerInterface> service_manager,
                         csw::base::shared_ptr<FileSessionSchedulerInterface> scheduler,
                         csw::base::shared_ptr<fdc::fdc_interface> fdc_api,
                         const csw::base::shared_ptr<csw::base::io_service>& loop,
                         csw::base::shared_ptr<FDMNotificationInterface> reception_reporting, std::string owner_name,
                         csw::base::shared_ptr<storage_manager_interface> storage_manager,
                         csw::base::shared_ptr<FDMNotificationInterface> consumption_reporting)
    : _logger(csw::logging::get_logger(log_tag::ozu_fdm)),
      _owner_name(std::move(owner_name)),
      _service_manager(std::move(service_manager)),
      _file_session_scheduler(std::move(scheduler)),
      _fdc_api(std::move(fdc_api)),
      _io_service(loop),
      _reception_reporting(std::move(reception_reporting)),
      _consumption_reporting(std::move(consumption_reporting)),
      _sm(std::move(storage_manager)),
      _coordinatedTimeService(CoordinatedTimeService::getInstance()),
      _theParamsMgr(OzuParamsManager::getInstance()),
      _inbox(this, loop)
{
    // Construction goes on without the time service: current_time_spec() asks for it again when a
    // time is needed.
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
    if (_sm)
        _element_table = _sm->get_met();
    // Both lists order their handles by age_of(), so an element's age decides its place even where
    // the handle numbers run differently.
    _pending_downloads.order_by([this](std::uint32_t handle) { return age_of(handle); });
    _told_files.order_by([this](std::uint32_t handle) { return age_of(handle); });
    // The listener and the pool callback share this way in, so their work runs through run() and
    // under its lock.
    const auto post = _inbox.callback(&mgmnt_pimpl::run);
    _sm_listener = std::make_shared<service_manager_listener>(post, _service_manager);
    _fdpm_callback = std::make_shared<pool_callback>(post);
    if (_service_manager)
        _sm_listener_handle = _service_manager->addListener(_sm_listener);
}

// Without the fdc interface the handle itself stands in for the age: handles 7 and 9 then compare
// as 7 and 9.
std::uint64_t mgmnt_pimpl::age_of(std::uint32_t element) const
{
    return _fdc_api ? _fdc_api->element_age(element) : element;
}

mgmnt_pimpl::~mgmnt_pimpl()
{
    // The inbox closes first, before the state that posted work would use is taken apart.
    _inbox.close();
    // What the loop would still have run of the owner's deletions and the lists' hand-backs behind them.
    run_all_due_at_end();
    delete_unread_envelopes();
    OZU_ERROR(_logger, "******************  Mmnt pimpl destructor called*************************");
    {
        // The requests go before shutdown(), which resets the service manager and zeroes the
        // listener handle that a release needs. The block ends the lock here, as shutdown() takes
        // it again for itself.
        const csw::base::scope_lock lock(_api_lock);
        withdraw_requests();
    }
    shutdown();
}

// The usual entry for posted work: the lock is taken first, so both the token test and the work
// happen under it.
void mgmnt_pimpl::run(const subscription_token& token, const std::function<void(mgmnt_pimpl&)>& work)
{
    const csw::base::scope_lock lock(_api_lock);
    run_off_lock(token, work);
}

// Takes no lock of its own. run() comes here with the lock held, while the proxy's off-lock work
// is posted here directly and must not count on it.
void mgmnt_pimpl::run_off_lock(const subscription_token& token, const std::function<void(mgmnt_pimpl&)>& work)
{
    // A null token stands for work tied to no subscription, which runs in any case; a token that
    // reads false drops the work.
    if (token && !*token)
        return;
    work(*this);
}

// Sets up the proxy, the element handle and the coverage state before it looks at the storage. A
// return of no_storage therefore leaves those in place, with the app instance id not yet read.
std::uint32_t mgmnt_pimpl::init(const std::string& app_root, csw::base::file::mount_type mount_type,
                                csw::base::shared_ptr<callback_interface> owner, bool monitor_option,
                                const std::string& storage_path)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_ERROR(_logger, "track::  inside mgmnt_pimpl::init in FDM for ", _owner_name, " app_root: ", _app_root);
    _storage_path = storage_path;
    _app_cb = std::move(owner);
    _mount_type = mount_type;
    // On a repeated init() the former proxy may still be held elsewhere, so it is marked as
    // detached before it is replaced.
    if (_fdcs_proxy)
        _fdcs_proxy->set_attached(false);
    const auto post = _inbox.callback(&mgmnt_pimpl::run);
    const auto post_off_lock = _inbox.callback(&mgmnt_pimpl::run_off_lock);
    // The proxy gets three ways to hand work over: to the manager under its lock, to the bare loop
    // without the manager, and to the manager off its lock.
    _fdcs_proxy = std::make_shared<fdcs_proxy>(
        [post](std::function<void(mgmnt_pimpl&)> work) { post(nullptr, std::move(work)); },
        [loop = _inbox.loop()](std::function<void()> work) {
            // This work takes no manager and goes past _inbox, so it does not depend on the inbox
            // being open.
            loop->post(csw::base::make_runnable("FDMRemoveUnclaimedRunnable", std::move(work)));
        },
        _fdc_api, _sm.get(),
        [post_off_lock](std::function<void(mgmnt_pimpl&)> work) { post_off_lock(nullptr, std::move(work)); });
    if (_sm)
        _sm->set_fdcs_proxy(_fdcs_proxy);
    else
        OZU_ERROR(_logger, "init() _sm is nill");
    _monitor_option = monitor_option;
    _app_root = app_root;
    // The highest handle already in the table is taken over by the manager and the proxy alike:
    // with 41 as the highest, both hold 41.
    if (_element_table) {
        _last_element_id = _element_table->get_max_element_handle();
        _fdcs_proxy->set_ozu_handle_fdt(_last_element_id);
    }
    if (_service_manager) {
        _service_manager->getNetworkInterface(_interface_name, _interface_index);
        // The coverage notice may have come before this manager existed. Taken now, so the next change counts its
        // intervals from now.
        if (_coverage_state == UNKNOWN_COVERAGE) {
            _coverage_state = _service_manager->getBroadcastCoverageState();
            _coverage_change_time = getCurrentTime();
        }
    }
    if (!storage_available()) {
        OZU_ERROR(_logger, "Mount point is not available", storage_path);
        return fdm_result::no_storage;
    }
    if (_app_cb)
        _app_instance_id = _app_cb->get_app_instance_id();
    else
        OZU_ERROR(_logger, "init() _app_cb is nill");
    return fdm_result::success;
}

// Each link is tested or cleared as it is undone, so a second call finds nothing left to do. The
// destructor relies on this when shutdown() has already been called.
std::uint32_t mgmnt_pimpl::shutdown()
{
    const csw::base::scope_lock lock(_api_lock);
    // Detached before it is removed, so a notice that comes in during the removal is no longer
    // posted.
    if (_sm_listener)
        _sm_listener->detach();
    if (_service_manager && _sm_listener_handle != 0)
        _service_manager->removeListener(_sm_listener_handle);
    // Zero marks the listener as not registered, which keeps a later call from removing it again.
    _sm_listener_handle = 0;
    if (_fdcs_proxy) {
        _fdcs_proxy->set_attached(false);
        _fdcs_proxy.reset();
    }
    // The scheduler's queued and later notices are dropped, so nothing is activated after this.
    for (auto& [service, record] : _pending_service_list)
        withdraw_subscription(record);
    // These two go last: removing the listener needs the service manager, and the withdrawals
    // above need the scheduler.
    _service_manager.reset();
    _file_session_scheduler.reset();
    return fdm_result::success;
}

// A null pool is accepted and leaves the manager without one. The callback made in the constructor
// is handed to each new pool.
void mgmnt_pimpl::set_file_desc_pool_mgr(csw::base::shared_ptr<FileDescPoolMgrInterface> pool)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "set fdmb call back pointer");
    _file_desc_pool_mgr = std::move(pool);
    if (_file_desc_pool_mgr)
        _file_desc_pool_mgr->setFdmFdpmCallback(_fdpm_callback);
}

// For callers with no use for the map that the three-argument form asks for: it lives for this
// call and is then let go.
std::uint32_t mgmnt_pimpl::cancel_capture(std::uint64_t handle, bool detach)
{
    fdm_temp_file_map dropped;
    return cancel_capture(handle, detach, dropped);
}

// Asks for the time service again if there was none before, and gives a zero time when there still
// is none. Callers cannot tell that zero from a real reading.
csw::base::time_spec mgmnt_pimpl::current_time_spec()
{
    if (!_coordinatedTimeService)
        _coordinatedTimeService = CoordinatedTimeService::getInstance();
    if (!_coordinatedTimeService) {
        OZU_ERROR(_logger, "getCurrentTime _coordinatedTimeService is NILL hence returning 0");
        return {};
    }
    return _coordinatedTimeService->getCurrentTime();
}

// Whole seconds; any finer part of the time is left out. It is 0 while there is no time service.
std::uint64_t mgmnt_pimpl::getCurrentTime()
{
    return static_cast<std::uint64_t>(current_time_spec().seconds);
}

// Ends reception of a service that has captures. The captures hear of the window's end first, then
// the request and the reception reports end, and the app is told last. A service without capture
// handles is left untouched, and its app hears nothing.
void mgmnt_pimpl::stop_session_for_reception(std::uint32_t service_id)
{
    std::vector<std::uint32_t> handles;
    if (!_request_table.getCaptureHandlesOfService(service_id, handles))
        return;
    if (_fdcs_proxy)
        _fdcs_proxy->broadcast_window_end(handles);
    OZU_INFO(_logger, "Send Stop Session for reception");
    // The false leaves consumption reporting running, unlike withdraw_requests(), which ends both
    // kinds of report.
    release_service(service_id, opted_in(service_id), false);
    if (_app_cb)
        _app_cb->service_reception_stopped(service_id);
}

// Notes the service before activating it, so that withdraw_requests() can give it back at the end.
// A service requested twice is in the set once, though activate() is called both times.
void mgmnt_pimpl::request_service(std::uint32_t service_id)
{
    if (!_service_manager)
        return;
    _requested_services.insert(service_id);
    _service_manager->activate(service_id, _sm_listener_handle);
}

// The counterpart of request_service(): the service leaves the set and is deactivated along with
// its reports.
void mgmnt_pimpl::release_service(std::uint32_t service_id, bool opted_in, bool with_consumption)
{
    _requested_services.erase(service_id);
    stop_reports(service_id, opted_in, with_consumption, true);
}

// With withdraw false the reports stop and the service stays activated. Reception reporting is
// stopped in either case, consumption reporting when the caller asks for it.
void mgmnt_pimpl::stop_reports(std::uint32_t service_id, bool opted_in, bool with_consumption, bool withdraw)
{
    // Every manager's withdrawal and stop take their turn here: a reporter asks who else requests the service with
    // the stop, and another manager's whole leaving between this withdrawal and this stop would end the reports
    // before this app's opt-in reaches them.
    static csw::base::mutex turn;
    // The mutex is a static local, so one lock serves all managers in the process; a member would
    // keep apart only the calls of a single manager.
    const csw::base::scope_lock hold(turn);
    if (withdraw && _service_manager)
        _service_manager->deactivate(service_id, _sm_listener_handle);
    if (with_consumption && _consumption_reporting)
        _consumption_reporting->stopSession(service_id, opted_in, _sm_listener_handle);
    if (_reception_reporting)
        _reception_reporting->stopSession(service_id, opted_in, _sm_listener_handle);
}

// A service without a pending record counts as not opted in.
bool mgmnt_pimpl::opted_in(std::uint32_t service_id) const
{
    const auto record = _pending_service_list.find(static_cast<std::int32_t>(service_id));
    return record != _pending_service_list.end() && record->second.opted_in();
}

// The opt-in is kept in the pending record and takes effect when the reports are stopped, where
// opted_in() reads it. Without a record there is nothing to keep it in, and the call does nothing.
void mgmnt_pimpl::opt_in_to_reports(std::uint32_t service_id)
{
    const csw::base::scope_lock lock(_api_lock);
    const auto record = _pending_service_list.find(static_cast<std::int32_t>(service_id));
    if (record == _pending_service_list.end())
        return;
    OZU_INFO(_logger, "An app that receives service ", service_id, " through ", _owner_name,
             " opted in to its reports");
    // Sets the lowest bit and keeps the others: 2 becomes 3, and 3 stays 3, so opting in twice
    // does no more than once.
    record->second.reporting_opt_in |= 1U;
}

// Takes no lock itself; the destructor holds _api_lock around the call.
void mgmnt_pimpl::withdraw_requests()
{
    if (!_service_manager)
        return; // the middleware's stop took the service manager with it: nothing is counted any more
    // Walks a copy, because release_service() erases the service from _requested_services, which
    // would invalidate the loop's iterator.
    for (const std::uint32_t service_id : std::set<std::uint32_t>(_requested_services)) {
        OZU_INFO(_logger, "The manager of ", _owner_name, " ends: its request of service ", service_id, " goes");
        release_service(service_id, opted_in(service_id), true);
    }
}

// Moves running captures over to a changed network interface. The new name and index are stored
// first, so they are kept even when no service is running.
void mgmnt_pimpl::handle_interface_update(std::string name, std::uint32_t index)
{
    OZU_ERROR(_logger, " interface Update received for ", _owner_name, " app_root: ", _app_root);
    OZU_ERROR(_logger, " networkInterfaceName = ", name, " networkInterfaceIndex = ", index);
    _interface_name = std::move(name);
    _interface_index = index;
    for (const auto& [service, record] : _pending_service_list) {
        OZU_ERROR(_logger, "processing svc_id:", service);
        const auto active = _active_service_map.find(service);
        if (active == _active_service_map.end())
            continue;
        OZU_ERROR(_logger, "Found service_id ", service, " in active service map");
        const active_service_entry& entry = active->second;
        // Which count decides depends on the schedule. With a service schedule active, 0 sessions
        // and 2 active files mean not running; without one, the same 2 files mean running.
        const bool running = entry.service_schedule_active ? entry.session_count != 0 : entry.active_file_count != 0;
        if (!running)
            continue;
        std::vector<std::uint32_t> handles;
        _request_table.getCaptureHandlesOfService(static_cast<std::uint32_t>(service), handles);
        OZU_ERROR(_logger, "reset broadcast window for svc_id: ", service);
        if (_fdcs_proxy) {
            // The end must come before the start: the same captures leave the old window and enter
            // a new one on the interface stored above.
            _fdcs_proxy->broadcast_window_end(handles);
            _fdcs_proxy->broadcast_window_start(handles, _interface_name, _interface_index);
        }
    }
}

bool mgmnt_pimpl::storage_available() const
{
    return csw::base::file::check_mount_points(_storage_path, _mount_type);
}

// A copy on a descriptor mount has no mount point to test and counts as reachable.
bool mgmnt_pimpl::copy_reachable(const element_info_entry& element)
{
    const auto mount = static_cast<csw::base::file::mount_type>(element._mount_point_info);
    return mount == csw::base::file::MOUNT_DESCRIPTOR ||
           csw::base::file::check_mount_points(element._mount_point, mount);
}

// Checks the copy by its path. A copy on a descriptor mount has no path to look at and is taken as
// whole without a check.
bool mgmnt_pimpl::copy_whole_in_place(const element_info_entry& element)
{
    const auto mount = static_cast<csw::base::file::mount_type>(element._mount_point_info);
    if (mount == csw::base::file::MOUNT_DESCRIPTOR)
        return true;
    const std::string location = csw::base::file::map_path(element.storage_location, mount, element._mount_point);
    // One look at the place itself: a folder or a link put there is not the file that the store moved in, whatever
    // size it tells.
    return copy_whole_as(element, csw::base::file::look_at(location), location);
}

// Checks a copy that the caller has already opened. The descriptor is only measured with fstat,
// neither read nor closed, and stays the caller's.
bool mgmnt_pimpl::copy_whole_in_place(const element_info_entry& element, int opened)
{
    const auto mount = static_cast<csw::base::file::mount_type>(element._mount_point_info);
    const std::string location = csw::base::file::map_path(element.storage_location, mount, element._mount_point);
    struct stat status
    {};
    csw::base::file::file_state there;
    // fstat tells of the open file itself, whatever its path points to by now. Anything but a
    // regular file is marked as other, which copy_whole_as() refuses.
    if (::fstat(opened, &status) == 0) {
        there.what = S_ISREG(status.st_mode) ? csw::base::file::file_state::kind::regular
                                             : csw::base::file::file_state::kind::other;
        there.device = static_cast<std::uint64_t>(status.st_dev);
        there.inode = static_cast<std::uint64_t>(status.st_ino);
        there.size = static_cast<std::uint64_t>(status.st_size);
    }
    // The file open is still the one in the place: one taken out of it before the open is no stored copy any more.
    if (!csw::base::file::look_at(location).same_file(there))
        there.what = csw::base::file::file_state::kind::none;
    // A file marked as none just above is refused here even when its size matches.
    return copy_whole_as(element, there, location);
}

// Whole means a regular file of exactly the expected size; the content is not read. With 1000
// bytes expected, a file of 1000 passes and one of 999 does not.
bool mgmnt_pimpl::copy_whole_as(const element_info_entry& element, const csw::base::file::file_state& there,
                                const std::string& location)
{
    std::uint64_t expected = 0;
    const std::string digest = digest_in_place(element, expected);
    // A place whose record tells no digest holds what a start found changed there since the table was last written,
    // with the size it had then: none of the element's bytes, whatever size it tells now, as a copy cut short between
    // two lives would be measured against that size alone.
    element_info_entry last;
    // The second lookup is made only when there is no digest. Its result in last is not used
    // further: what counts is whether such a version exists.
    const bool unknown_bytes = digest.empty() && other_version_in_place(element.eid, last);
    if (!unknown_bytes && there.what == csw::base::file::file_state::kind::regular && there.size == expected)
        return true;
    OZU_ERROR(_logger, "the stored copy of el_id: ", element.eid._handle, " at ", location,
              " is no longer whole: it is not linked, and a copy of its own is downloaded");
    return false;
}

// The services are paused before the app hears of the loss, so a reply from the app meets them
// already paused.
void mgmnt_pimpl::storage_lost(std::uint32_t service_id)
{
    pause_all_services();
    if (_app_cb)
        _app_cb->inaccessible_location(service_id, "warning", _storage_path);
    OZU_ERROR(_logger, "Mount point is not available", _storage_path);
}

// Without a service manager the record comes back as it was constructed, so callers must not take
// it as proof that the service exists.
download_service_description_type mgmnt_pimpl::service_record(std::uint32_t service_id)
{
    download_service_description_type record;
    if (_service_manager)
        _service_manager->getDownloadServiceDescription(service_id, record);
    return record;
}

// Service type 0 counts as streaming. The description is fetched anew on each call, so a changed
// type is seen at once.
bool mgmnt_pimpl::is_streaming(std::uint32_t service_id)
{
    return service_record(service_id)._serviceType == 0;
}

// Gives 0 when there is no service manager to ask.
std::uint64_t mgmnt_pimpl::get_active_tmgi(std::uint32_t service_id)
{
    return _service_manager ? _service_manager->getActiveTmgiForService(service_id) : 0;
}

// Queued rather than sent here, so process_content_description() runs later and takes _api_lock on
// its own turn.
void mgmnt_pimpl::post_content_description(const content_description_callback_data& report)
{
    _inbox.post(&mgmnt_pimpl::process_content_description, report);
}

// The status used here is among those that is_failure() accepts, so the report takes the failure
// branch and is sent under the TMGI set here. No TSI is filled in.
void mgmnt_pimpl::report_object_status(std::uint32_t service_id, std::uint32_t toi)
{
    content_description_callback_data report;
    report.toi = toi;
    report.tmgi = get_active_tmgi(service_id);
    report.kind = report_kind::per_object_status;
    report.status = object_status::reported;
    post_content_description(report);
}

} // namespace ozu
