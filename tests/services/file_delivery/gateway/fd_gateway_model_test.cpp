// Random sequences of what applications, managers, pools and the broadcast do to the gateway, in any order. Whatever
// the order, once the last application has gone and every session has ended, the gateway is idle, no service is
// blocked, every lent pair of temporary files is free again, every descriptor that an application lent is closed
// exactly once, and no pool or session subscription outlives what it served. Along the way, a rider hears a file's
// failure once where two downloads of its path tell it and the download serving it changes between their notices.

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_manager/interface/service_list_info.h"
#include "services/file_delivery/gateway/ozu_fd_impl.h"
#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/service_discovery/fake_sd_manager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t first_service = 7;
constexpr std::uint32_t service_count = 3;
const std::vector<std::string> app_ids{"appA", "appB", "appC"};
const std::string stranger = "stranger"; ///< never registers
const std::vector<std::string> paths{"p", "q"};

std::string service_text(std::uint32_t service)
{
    return "s" + std::to_string(service);
}

/// A file delivery manager as the gateway relies on one: it reports the sessions of the services it captures, asks
/// its pool for a pair before it decodes, and ends every decoding that it began, also when its capture is cancelled.
class model_fdm : public fake_fdm
{
public:
    struct capture
    {
        std::uint32_t service = 0;
        std::string path;
        bool shared = false;
        bool envelope = false;
    };
    struct lent_file
    {
        std::uint64_t capture = 0;
        std::uint32_t service = 0;
        std::string path;
        std::string uri;
        TempFilePair pair;
    };

    /// The pool's answers for a manager.
    class answers : public FdmFdpmCallbackInterface
    {
    public:
        explicit answers(model_fdm* owner) : _owner(owner) {}
        void getFreeFileDescPairRsp(const FreeFileDescRspParams& answer) override { _owner->pair_answer(answer); }

    private:
        model_fdm* const _owner;
    };

    explicit model_fdm(const std::set<std::uint32_t>& running) : _running(running) {}

    void set_file_desc_pool_mgr(csw::base::shared_ptr<FileDescPoolMgrInterface> pool) override
    {
        _pool = std::move(pool);
        _pool->setFdmFdpmCallback(_answers);
    }
    std::uint32_t auto_capture(std::uint32_t service, const std::string& path, std::uint64_t& handle,
                               std::uint32_t optIn, const std::list<std::uint32_t>& rates, bool report, bool shared,
                               double duration) override
    {
        const auto result = fake_fdm::auto_capture(service, path, handle, optIn, rates, report, shared, duration);
        captures[handle] = {service, path, shared, false};
        if (_running.count(service) > 0 && sessions.insert(service).second)
            owner->session_started(service);
        return result;
    }
    std::uint32_t auto_capture_content_type(std::uint32_t service, const std::string& type, std::uint64_t& handle,
                                            std::uint32_t optIn) override
    {
        const auto result = fake_fdm::auto_capture_content_type(service, type, handle, optIn);
        captures[handle] = {service, type, false, true};
        return result;
    }
    using fake_fdm::cancel_capture;
    std::uint32_t cancel_capture(std::uint64_t handle, bool detach, fdm_temp_file_map& handedBack) override
    {
        fake_fdm::cancel_capture(handle, detach, handedBack);
        const auto found = captures.find(handle);
        if (found == captures.end())
            return 0;
        const std::uint32_t service = found->second.service;
        captures.erase(found);
        for (auto decoding = decodings.begin(); decoding != decodings.end();) {
            if (decoding->second.capture != handle) {
                ++decoding;
                continue;
            }
            owner->decoding_ended(service, decoding->second.uri);
            decoding = decodings.erase(decoding);
        }
        for (auto pending = waiting.begin(); pending != waiting.end();)
            pending = pending->second.capture == handle ? waiting.erase(pending) : std::next(pending);
        // Without a capture of the service the manager forgets its session, without a word.
        if (!captures_service(service))
            sessions.erase(service);
        return 0;
    }

    /// The handles of the captures that the manager decodes for itself.
    std::vector<std::uint64_t> own_captures() const
    {
        std::vector<std::uint64_t> own;
        for (const auto& [handle, capture] : captures)
            if (!capture.shared && !capture.envelope)
                own.push_back(handle);
        return own;
    }

    bool captures_service(std::uint32_t service) const
    {
        return std::any_of(captures.begin(), captures.end(), [&](const auto& entry) {
            return entry.second.service == service && !entry.second.envelope;
        });
    }

    /// The FDT names a file of the capture: the manager asks its pool for a pair.
    void file_announced(std::uint64_t handle, std::uint32_t element)
    {
        const capture& wanted = captures.at(handle);
        lent_file announced{handle, wanted.service, wanted.path, wanted.path + "/f" + std::to_string(element), {}};
        waiting[element] = announced;
        FreeFileDescReqParams request;
        request.elementInfo._handle = element;
        request.sourceUri = announced.path;
        request.fileUri = announced.uri;
        request.serviceHandle = announced.service;
        if (_pool)
            _pool->getFreeFileDescPairReq(request);
    }

    void pair_answer(const FreeFileDescRspParams& answer)
    {
        const auto found = waiting.find(answer.elementInfo._handle);
        if (found == waiting.end()) {
            // Its capture has gone: the pair goes back.
            if (answer.status == FreeFileDescRspParams::pair_allocated && _pool)
                _pool->releaseFileDescPair({answer.undecodedTempFile, answer.finalTempFile});
            return;
        }
        lent_file announced = found->second;
        waiting.erase(found);
        if (answer.status != FreeFileDescRspParams::pair_allocated) {
            owner->file_download_error(announced.service, announced.uri, announced.capture, 10, false);
            return;
        }
        announced.pair = {answer.undecodedTempFile, answer.finalTempFile};
        decodings[answer.elementInfo._handle] = announced;
        owner->decoding_started(announced.service, announced.capture, announced.uri);
    }

    std::map<std::uint64_t, capture> captures;
    std::map<std::uint32_t, lent_file> waiting;   ///< by element: asked the pool for a pair
    std::map<std::uint32_t, lent_file> decodings; ///< by element: decoding into its pair
    std::set<std::uint32_t> sessions;             ///< the services whose session start it reported
    csw::base::shared_ptr<FileDescPoolMgrInterface> _pool;

private:
    const std::set<std::uint32_t>& _running;
    const std::shared_ptr<answers> _answers = std::make_shared<answers>(this);
};

class model_fdm_factory : public fdm_factory
{
public:
    explicit model_fdm_factory(const std::set<std::uint32_t>& running) : _running(running) {}
    csw::base::shared_ptr<mgmnt_interface> create_fdm(const std::string&) override
    {
        made.push_back(std::make_shared<model_fdm>(_running));
        return made.back();
    }
    std::vector<std::shared_ptr<model_fdm>> made;

private:
    const std::set<std::uint32_t>& _running;
};

/// An application: it keeps the gateway's notices and the pool's requests for temporary files.
class model_app : public fd_callback_interface
{
public:
    void file_available(const fd_params& params) override { available.push_back(params.uri); }
    void service_error(const std::string&, std::uint32_t service, std::uint32_t, const std::string&) override
    {
        refused.push_back(service);
    }
    void handleMbmsTempFileRequest(const std::string&, std::uint32_t service,
                                   const TempFileRequestParams& request) override
    {
        if (request.count > 0)
            asked.push_back({service, request.count});
    }

    void file_download_failure(const std::string&, const file_download_failure_params& failure) override
    {
        failures.push_back({failure.service_handle, failure.source_uri});
    }

    std::vector<std::string> available;
    std::vector<std::pair<std::uint32_t, std::string>> failures; ///< by service and path told on
    std::vector<std::uint32_t> refused;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked; ///< service and number of files, oldest first
};

class gateway_model_test : public testing::TestWithParam<std::uint32_t>
{
protected:
    gateway_model_test()
    {
        // Every descriptor lent is a real one; each close is checked against what was lent and still open.
        setLentDescriptorCloser([this](auto descriptor) {
            if (lent_open.erase(descriptor) == 0) {
                ADD_FAILURE() << "descriptor " << descriptor << " is closed twice, or was never lent";
                return;
            }
            ::close(descriptor);
        });
        for (std::uint32_t service = first_service; service < first_service + service_count; ++service) {
            sd_serviceDescription description;
            description._serviceId = service_text(service);
            database->getServiceMapRef().putServiceDescription(static_cast<std::int32_t>(service), description);
            offered.insert(service);
        }
        discovery->database = database;
        manager.sd_manager = discovery;
        manager.service_manager = services;
        manager.fd_fdm_factory = fdms;
        manager.file_session_scheduler = scheduler;
        manager.socket_server = socket_server;
        manager.file_desc_pool_factory = pools;
        offer();
        start_the_middleware();
    }

    ~gateway_model_test() override
    {
        if (gateway) {
            loop->stop();
            facade->reset();
            gateway->reset();
            pools->reset();
        }
        manager.fd_gateway = nullptr;
        setLentDescriptorCloser({});
        for (const int descriptor : lent_open)
            ::close(descriptor);
    }

    static std::size_t open_descriptors()
    {
        const std::filesystem::directory_iterator entries("/proc/self/fd");
        return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
    }

    /// A file of the app's, open on a descriptor of the process, as the host lends it.
    FileUriDescPair lend_file()
    {
        const int descriptor = ::memfd_create("lent", MFD_CLOEXEC);
        EXPECT_GT(descriptor, 0);
        lent_open.insert(descriptor);
        return file_of("tmp" + std::to_string(++next_file), descriptor);
    }

    static FileUriDescPair file_of(std::string uri, int descriptor)
    {
        FileUriDescPair file;
        file.fileUri = std::move(uri);
        file.fileDescriptor = descriptor;
        return file;
    }

    void respond(const std::string& id, std::uint32_t service, std::uint32_t count)
    {
        TempFilesResponse response;
        response.serviceId = service_text(service);
        for (std::uint32_t index = 0; index < count; ++index)
            response.freeList.push_back(lend_file());
        send(id, response);
    }

    /// A temporary-file response, as the socket server hands it on: one that is not carried out, it gives up.
    void send(const std::string& id, TempFilesResponse response)
    {
        if (facade->temp_file_response(id, response))
            return;
        giveUpDescriptors(response.freeList);
        giveUpDescriptors(response.usedList);
    }

    /// The app answers its oldest request for files, or lends two of `service` unasked when none is left.
    void answer_oldest(const std::string& id, std::uint32_t service)
    {
        auto& callback = apps[id];
        if (!callback || callback->asked.empty()) {
            respond(id, service, 2);
            return;
        }
        const auto [asked_service, count] = callback->asked.front();
        callback->asked.erase(callback->asked.begin());
        respond(id, asked_service, count);
    }

    /// The middleware starts as its manager starts it, with components of its own: a start after a stop in this
    /// process makes them anew, while what lives for the process stays.
    void start_the_middleware()
    {
        if (loop->is_stopped())
            loop = manual_loop::create();
        pools = std::make_shared<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
        manager.file_desc_pool_factory = pools;
        facade = std::make_shared<ozu_fd_impl>(&manager, &reports);
        gateway = std::make_shared<fd_gateway>(&manager, loop, &reports);
        manager.fd_gateway = gateway;
        pools->init();
        gateway->init();
        facade->init();
        pools->start({});
        gateway->start({});
        gateway->update("mounted");
        settle();
    }

    /// The middleware stops as its manager stops it: its loop stops, dropping what waits there, then each component
    /// is shut down, then, once all are, reset.
    void shut_down_the_middleware()
    {
        loop->stop();
        for (const auto& component : std::initializer_list<OZUComponent*>{gateway.get(), facade.get(), pools.get()})
            component->shutdown();
    }
    void reset_the_middleware()
    {
        for (const auto& component : std::initializer_list<OZUComponent*>{gateway.get(), facade.get(), pools.get()})
            component->reset();
        settle();
    }
    void stop_the_middleware()
    {
        shut_down_the_middleware();
        reset_the_middleware();
    }
    /// The manager's destruct: the components go, with the managers that they made and the loop that they ran on.
    /// Nothing that they held may stay open past it.
    void destruct_the_middleware()
    {
        const std::weak_ptr<OZUComponent> components[] = {gateway, facade, pools};
        const std::weak_ptr<manual_loop> stopped = loop;
        manager.fd_gateway = nullptr;
        manager.file_desc_pool_factory = nullptr;
        facade = nullptr;
        gateway = nullptr;
        pools = nullptr;
        fdms->made.clear();
        scheduler->session_subscribers.clear();
        loop = manual_loop::create();
        loop->stop();
        settle();
        for (const auto& component : components)
            EXPECT_TRUE(component.expired()) << "a component outlives the destruct";
        EXPECT_TRUE(stopped.expired()) << "the loop outlives the destruct";
    }

    /// The apps answer what they were asked before, and lend more unasked, as the host sends them on.
    void late_responses()
    {
        for (const auto& id : app_ids) {
            if (const auto& callback = apps[id])
                for (const auto& [service, count] : callback->asked)
                    respond(id, service, count);
            TempFilesResponse whole_and_used;
            whole_and_used.serviceId = service_text(some_service());
            whole_and_used.freeList = {lend_file(), file_of("tmp-none", -1)};
            whole_and_used.usedList = {lend_file()};
            send(id, whole_and_used);
        }
        respond(stranger, first_service, 2);
        settle();
    }

    void settle() { clock.advance(0s); }

    void offer()
    {
        auto list = std::make_shared<ServiceListInfo>();
        for (const std::uint32_t service : offered)
            list->services[service] = {};
        services->fd_services = list;
    }

    /// The managers of the applications in the gateway's table, by application.
    std::map<std::string, std::shared_ptr<model_fdm>> live_fdms() const
    {
        std::map<std::string, std::shared_ptr<model_fdm>> live;
        for (const auto& id : app_ids) {
            csw::base::shared_ptr<fd_app_params_type> app;
            if (gateway->get_app_params(id, app))
                live[id] = std::static_pointer_cast<model_fdm>(app->fdm);
        }
        return live;
    }

    void register_app(const std::string& id)
    {
        auto& callback = apps[id];
        if (!callback)
            callback = std::make_shared<model_app>();
        gateway->fd_register(id, "dest-" + id, callback, 60, 1, true, true, "");
    }

    void session_start(std::uint32_t service)
    {
        if (!running.insert(service).second)
            return;
        for (const auto& [id, fdm] : live_fdms())
            if (fdm->captures_service(service) && fdm->sessions.insert(service).second)
                fdm->owner->session_started(service);
        for (const auto& [handle, subscription] : std::map(scheduler->session_subscribers))
            if (subscription.service == service)
                subscription.subscriber->startSession(service, false, 1);
    }

    void session_end(std::uint32_t service)
    {
        if (running.erase(service) == 0)
            return;
        for (const auto& [id, fdm] : live_fdms())
            if (fdm->sessions.erase(service) > 0)
                fdm->owner->session_ended(service);
        for (const auto& [handle, subscription] : std::map(scheduler->session_subscribers))
            if (subscription.service == service)
                subscription.subscriber->stopSession(service);
    }

    /// One of the decodings in progress, taken from its manager, with the app whose manager it is; none when nothing
    /// decodes.
    struct taken_decoding
    {
        std::string app;
        std::shared_ptr<model_fdm> fdm;
        model_fdm::lent_file file;
    };
    std::optional<taken_decoding> some_decoding()
    {
        std::vector<std::pair<std::string, std::uint32_t>> all;
        const auto live = live_fdms();
        for (const auto& [id, fdm] : live)
            for (const auto& [element, file] : fdm->decodings)
                all.emplace_back(id, element);
        if (all.empty())
            return std::nullopt;
        const auto& [id, element] = all[pick(all.size())];
        const auto fdm = live.at(id);
        return taken_decoding{id, fdm, fdm->decodings.at(element)};
    }
    std::optional<taken_decoding> take_decoding()
    {
        auto taken = some_decoding();
        if (taken)
            taken->fdm->decodings.erase(
                std::find_if(taken->fdm->decodings.begin(), taken->fdm->decodings.end(),
                             [&](const auto& entry) { return entry.second.uri == taken->file.uri; }));
        return taken;
    }

    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }
    const std::string& some_app() { return app_ids[pick(app_ids.size())]; }
    std::uint32_t some_service() { return first_service + static_cast<std::uint32_t>(pick(service_count)); }
    const std::string& some_path() { return paths[pick(paths.size())]; }

    /// One step, chosen at random; `trace` says which, for a failure's message.
    void step(std::string& trace)
    {
        const std::string& id = some_app();
        const std::uint32_t service = some_service();
        const std::string& path = some_path();
        const auto live = live_fdms();
        const auto fdm = live.count(id) > 0 ? live.at(id) : nullptr;
        // Decodings begin only once an app has lent temporary files, and most faults need one that runs: lending
        // and what acts on a running decoding come more often than the rest.
        switch (pick(33)) {
        case 0:
            trace = "register " + id;
            register_app(id);
            break;
        case 1:
            trace = "deregister " + id;
            gateway->fd_deregister(id, -1);
            break;
        case 2:
        case 3:
            trace = "start " + id + " " + std::to_string(service) + " " + path;
            gateway->start_fd_service(id, service, path, 1, false, 1, "");
            break;
        case 4: {
            trace = "stop " + id + " " + std::to_string(service) + " " + path;
            fd_request_result result;
            gateway->stop_fd_service(id, service, path, result);
            break;
        }
        case 5:
            trace = "stop service " + id + " " + std::to_string(service);
            gateway->stop_service(service, id);
            break;
        case 6:
            trace = "session start " + std::to_string(service);
            session_start(service);
            break;
        case 7:
            trace = "session end " + std::to_string(service);
            session_end(service);
            break;
        case 8:
        case 9: {
            trace = "file announced to " + id;
            if (!fdm)
                break;
            const std::vector<std::uint64_t> own = fdm->own_captures();
            if (!own.empty())
                fdm->file_announced(own[pick(own.size())], ++next_element);
            break;
        }
        case 10: {
            trace = "file decoded";
            const auto decoding = take_decoding();
            if (!decoding)
                break;
            const auto& [owner_id, decoder, file] = *decoding;
            decoder->owner->capture_complete(file.service, {{file.uri, 0, 0}}, file.pair, "text/plain", {}, "md5", 42,
                                             file.path);
            settle();
            auto& told = apps.at(owner_id)->available;
            const bool announced = std::count(told.begin(), told.end(), file.uri) == 1;
            EXPECT_TRUE(announced) << "the app is told once of " << file.uri;
            if (announced)
                gateway->file_available_response(owner_id, {service_text(file.service), file.path, file.uri, "OK"});
            break;
        }
        case 11: {
            trace = "file failed";
            const auto decoding = take_decoding();
            if (!decoding)
                break;
            const auto& [owner_id, decoder, file] = *decoding;
            // The manager ends the decoding that it began; the notice of the file's fate ends nothing more.
            decoder->owner->decoding_ended(file.service, file.uri);
            decoder->owner->file_download_error(file.service, file.uri, file.capture, 10, false);
            break;
        }
        case 17: {
            // A file that no schedule lists fails: the manager ends its decoding and gives its pair back itself.
            trace = "file failed unlisted";
            const auto decoding = take_decoding();
            if (!decoding)
                break;
            const auto& [owner_id, decoder, file] = *decoding;
            decoder->owner->decoding_ended(file.service, file.uri);
            decoder->_pool->releaseFileDescPair(file.pair);
            break;
        }
        case 18: {
            // The schedule says that a file of a capture is not coming: it never began to decode.
            trace = "file unavailable to " + id + ", never decoded";
            if (!fdm || fdm->captures.empty())
                break;
            auto capture = fdm->captures.begin();
            std::advance(capture, static_cast<std::ptrdiff_t>(pick(fdm->captures.size())));
            fdm->owner->file_download_error(capture->second.service, capture->second.path + "/late", capture->first,
                                            fdm_reason_file_unavailable, false);
            break;
        }
        case 19:
        case 25: {
            // The file is stored in the app's own storage, and the app never answers its notice.
            trace = "file stored, unanswered";
            const auto decoding = take_decoding();
            if (!decoding)
                break;
            const auto& [owner_id, decoder, file] = *decoding;
            decoder->owner->capture_complete(file.service, {{file.uri, 0, 0}}, "/store/" + file.uri, "text/plain", {},
                                             "md5", 42);
            decoder->_pool->releaseFileDescPair(file.pair);
            break;
        }
        case 20:
        case 24: {
            // The app answers for a file that it took from its list: it never decoded here. Most often the app
            // decodes another file of the service meanwhile, whose count such an answer must leave alone.
            const auto decoding = some_decoding();
            const std::string& who = decoding ? decoding->app : id;
            const std::uint32_t on = decoding ? decoding->file.service : service;
            trace = "answer of " + who + " for a listed file of " + std::to_string(on);
            gateway->file_available_response(who, {service_text(on), path, path + "/listed", "OK"});
            break;
        }
        case 21: {
            // The manager reports a decoding just before the app stops the path and starts it again.
            trace = "decoding of " + id + " queued across a restart of its capture";
            if (!fdm)
                break;
            const std::vector<std::uint64_t> own = fdm->own_captures();
            if (own.empty())
                break;
            const std::uint64_t handle = own[pick(own.size())];
            const model_fdm::capture restarted = fdm->captures.at(handle);
            const std::uint32_t element = ++next_element;
            model_fdm::lent_file file{
                handle, restarted.service, restarted.path, restarted.path + "/f" + std::to_string(element), {}};
            fdm->decodings[element] = file;
            fdm->owner->decoding_started(file.service, handle, file.uri);
            fd_request_result result;
            gateway->stop_fd_service(id, restarted.service, restarted.path, result);
            gateway->start_fd_service(id, restarted.service, restarted.path, 1, false, 1, "");
            break;
        }
        case 12:
        case 22:
        case 23: {
            trace = "temp files given by " + id;
            auto& callback = apps[id];
            if (!callback || callback->asked.empty())
                break;
            const auto [asked_service, count] = callback->asked.front();
            callback->asked.erase(callback->asked.begin());
            respond(id, asked_service, count);
            break;
        }
        case 26: {
            // Files that no download could write into: one without a descriptor, one without a name.
            trace = "temp files of " + id + " for " + std::to_string(service) + " with entries that cannot be used";
            TempFilesResponse response;
            response.serviceId = service_text(service);
            response.freeList = {lend_file(), file_of("tmp-none", -1), file_of("", lend_file().fileDescriptor),
                                 lend_file()};
            response.usedList = {lend_file()};
            send(id, response);
            break;
        }
        case 27: {
            // Asked for by nothing: after a stop, after the app's retention, or from an app that never registered.
            const std::string& who = pick(3) == 0 ? stranger : id;
            trace = "unasked temp files of " + who + " for " + std::to_string(service);
            respond(who, service, 2);
            break;
        }
        case 28: {
            // The app answers its oldest request twice.
            trace = "temp files given twice by " + id;
            auto& callback = apps[id];
            if (!callback || callback->asked.empty())
                break;
            const auto [asked_service, count] = callback->asked.front();
            callback->asked.erase(callback->asked.begin());
            respond(id, asked_service, count);
            settle();
            respond(id, asked_service, count);
            break;
        }
        case 29:
            // The app's answer waits past its time-out, and comes later if at all.
            trace = "the pools of " + id + " time out";
            clock.advance(std::chrono::seconds(params.getnoContentURITime()));
            break;
        case 30: {
            // The app goes, and its answer comes before what its going set off has run: the pool's end, the
            // decodings that its captures' ends stop.
            const bool expire = pick(2) == 0;
            trace = "deregister " + id + (expire ? " and its retention runs out" : "") + ", then its answer";
            gateway->fd_deregister(id, -1);
            csw::base::shared_ptr<fd_app_params_type> app;
            if (expire && gateway->get_app_params(id, app))
                gateway->handle_rttl_expiry(id);
            answer_oldest(id, service);
            break;
        }
        case 31: {
            // The app answers, and goes before the pool has taken the answer.
            const bool expire = pick(2) == 0;
            trace = "answer of " + id + ", then it deregisters" + (expire ? " and its retention runs out" : "");
            answer_oldest(id, service);
            gateway->fd_deregister(id, -1);
            csw::base::shared_ptr<fd_app_params_type> app;
            if (expire && gateway->get_app_params(id, app))
                gateway->handle_rttl_expiry(id);
            break;
        }
        case 32:
            trace = "a file fails on two downloads of " + std::to_string(service) + " " + path;
            fails_on_two_downloads(service, path, trace);
            break;
        case 13:
            trace = "a minute passes";
            clock.advance(61s);
            break;
        case 14:
            trace = "the pool gives up " + id;
            gateway->cancelPendingDownloadsForApp(id, 1);
            break;
        case 15: {
            trace = "retention of " + id + " runs out";
            csw::base::shared_ptr<fd_app_params_type> app;
            if (gateway->get_app_params(id, app) && app->_app_state == 1)
                gateway->handle_rttl_expiry(id);
            break;
        }
        case 16:
            if (offered.erase(service) > 0) {
                trace = "service " + std::to_string(service) + " leaves the list";
            } else {
                trace = "service " + std::to_string(service) + " comes back";
                offered.insert(service);
            }
            offer();
            gateway->post_service_list_update(ServiceTypeEnum::file_delivery);
            break;
        }
        settle();
        // Whatever came before, a decoding that runs keeps the gateway active: none of its counts fell too far.
        // Each app's count is what its manager decodes.
        for (const auto& [decoding_app, decoder] : live_fdms()) {
            EXPECT_TRUE(decoder->decodings.empty() || gateway->is_active())
                << decoding_app << " decodes while the gateway is idle, after " << trace;
            EXPECT_EQ(gateway->counted_decodings(decoding_app), static_cast<std::int32_t>(decoder->decodings.size()))
                << "the decodings counted for " << decoding_app << ", after " << trace;
        }
    }

    /// The handle of the manager's own capture of the path; none where it has none.
    static std::optional<std::uint64_t> own_capture_of(const model_fdm& fdm, std::uint32_t service,
                                                       const std::string& path)
    {
        for (const auto& [handle, capture] : fdm.captures)
            if (capture.service == service && capture.path == path && !capture.shared && !capture.envelope)
                return handle;
        return std::nullopt;
    }

    /// The app's first request of the path, as the gateway holds it, or null.
    const path_params_type* request_of(const std::string& id, std::uint32_t service, const std::string& path) const
    {
        csw::base::shared_ptr<FDServiceData> data;
        return gateway->lookup_service(service, data) ? data->find(id, path) : nullptr;
    }
    /// Whether that request rides on another app's download.
    bool rides(const std::string& id, std::uint32_t service, const std::string& path) const
    {
        const auto* request = request_of(id, service, path);
        return request && request->download_already_started;
    }

    /// Where no app captures the path: one app downloads it, and another too while the first is away; the first
    /// comes back, and the third rides on the second's download.
    void two_downloads_and_a_rider(std::uint32_t service, const std::string& path, std::string& trace)
    {
        std::vector<std::string> roles = app_ids;
        std::shuffle(roles.begin(), roles.end(), random);
        for (const auto& id : roles)
            register_app(id);
        gateway->start_fd_service(roles[0], service, path, 1, false, 1, "");
        gateway->fd_deregister(roles[0], -1);
        settle();
        gateway->start_fd_service(roles[1], service, path, 1, false, 1, "");
        const bool back = pick(2) == 0;
        if (back)
            register_app(roles[0]);
        gateway->start_fd_service(roles[2], service, path, 1, false, 1, "");
        settle();
        trace +=
            ", downloaded by " + roles[0] + (back ? "" : " (away)") + " and " + roles[1] + ", ridden by " + roles[2];
    }

    /// Two apps' own downloads of the path tell the failure of one file, and between their notices the download that
    /// serves the riders may change: the first app's pool gives the service up, or it leaves, or one of the two comes
    /// back from away. Each app that rides on the path throughout hears the failure once.
    void fails_on_two_downloads(std::uint32_t service, const std::string& path, std::string& trace)
    {
        if (std::none_of(app_ids.begin(), app_ids.end(),
                         [&](const std::string& id) { return request_of(id, service, path) != nullptr; }))
            two_downloads_and_a_rider(service, path, trace);
        std::vector<std::pair<std::string, std::uint64_t>> owners;
        std::vector<std::string> riders;
        const auto live = live_fdms();
        for (const auto& [id, fdm] : live) {
            if (const auto own = own_capture_of(*fdm, service, path); own && !rides(id, service, path))
                owners.emplace_back(id, *own);
            else if (rides(id, service, path))
                riders.push_back(id);
        }
        if (owners.size() < 2)
            return;
        if (pick(2) == 0)
            std::swap(owners[0], owners[1]);
        const auto heard = [&](const std::string& id) {
            const auto& told = apps.at(id)->failures;
            return std::count(told.begin(), told.end(), std::make_pair(service, path));
        };
        std::map<std::string, std::ptrdiff_t> before;
        for (const auto& id : riders)
            before[id] = heard(id);
        const std::string uri = path + "/both" + std::to_string(++next_file);
        const auto tell = [&](const std::pair<std::string, std::uint64_t>& owner) {
            live.at(owner.first)
                ->owner->file_download_error(service, uri, owner.second, fdm_reason_file_unavailable, false);
            settle();
        };
        tell(owners[0]);
        const auto away = std::find_if(owners.begin(), owners.end(), [&](const auto& owner) {
            csw::base::shared_ptr<fd_app_params_type> app;
            return gateway->get_app_params(owner.first, app) && app->_app_state != 0;
        });
        switch (pick(3)) {
        case 0:
            trace += ", " + owners[0].first + "'s pool gives the service up between";
            gateway->cancelPendingDownloadsForService(owners[0].first, service, 0);
            break;
        case 1:
            trace += ", " + owners[0].first + " leaves between";
            gateway->fd_deregister(owners[0].first, -1);
            break;
        default:
            if (away == owners.end())
                break;
            trace += ", " + away->first + " comes back between";
            register_app(away->first);
            break;
        }
        settle();
        tell(owners[1]);
        for (const auto& id : riders) {
            if (!rides(id, service, path))
                continue; // it took a download over, or went
            EXPECT_EQ(heard(id) - before.at(id), 1) << id << " hears the failure of " << uri << " once, " << trace;
        }
    }

    /// The last apps go and every session ends.
    void wind_down()
    {
        for (const auto& id : app_ids)
            gateway->fd_deregister(id, -1);
        settle();
        for (const auto& id : app_ids) {
            csw::base::shared_ptr<fd_app_params_type> app;
            if (gateway->get_app_params(id, app))
                gateway->handle_rttl_expiry(id);
        }
        settle();
        for (std::uint32_t service = first_service; service < first_service + service_count; ++service)
            session_end(service);
        settle();
    }

    temp_storage storage;
    manual_clock clock;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    recording_component_callback reports;
    fake_component_access manager;
    std::set<std::uint32_t> running; ///< services whose session is on the air
    std::set<std::uint32_t> offered;
    std::shared_ptr<sd_serviceDescriptionDatabase> database = std::make_shared<sd_serviceDescriptionDatabase>();
    std::shared_ptr<fake_sd_manager> discovery = std::make_shared<fake_sd_manager>();
    std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    std::shared_ptr<model_fdm_factory> fdms = std::make_shared<model_fdm_factory>(running);
    std::shared_ptr<fake_file_session_scheduler> scheduler = std::make_shared<fake_file_session_scheduler>();
    std::shared_ptr<recording_socket_server> socket_server = std::make_shared<recording_socket_server>();
    std::shared_ptr<FileDescPoolMgrFactoryImpl> pools;
    std::shared_ptr<fd_gateway> gateway;
    std::shared_ptr<ozu_fd_impl> facade;
    std::map<std::string, std::shared_ptr<model_app>> apps;
    std::minstd_rand random{GetParam()};
    std::uint32_t next_element = 0;
    std::uint32_t next_file = 0;
    std::set<int> lent_open; ///< the lent descriptors not yet closed
};

TEST_P(gateway_model_test, after_the_last_app_and_session_the_gateway_is_idle_unblocked_and_every_pair_free)
{
    constexpr int steps = 300;
    const std::size_t descriptors_before = open_descriptors();
    std::vector<std::string> trace;
    for (int index = 0; index < steps && !HasFailure(); ++index) {
        trace.emplace_back();
        step(trace.back());
    }
    wind_down();
    std::string played;
    for (const auto& line : trace)
        played += line + "\n";
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + ", after:\n" + played);

    EXPECT_FALSE(gateway->is_active());
    const auto activity = reports.activity();
    EXPECT_TRUE(activity.empty() || !activity.back()) << "the last notice is the idle one";
    for (const auto& fdm : fdms->made) {
        if (fdm->_pool) {
            EXPECT_FALSE(fdm->_pool->hasUsedTempFiles()) << "a lent pair stays used";
        }
    }
    EXPECT_THAT(lent_open, IsEmpty()) << "lent descriptors stay open";
    EXPECT_EQ(open_descriptors(), descriptors_before);
    for (const auto& id : app_ids)
        EXPECT_EQ(pools->dropFileDescPoolMgr(id), nullptr) << "the pool of " << id << " outlives it";
    EXPECT_EQ(pools->dropFileDescPoolMgr(stranger), nullptr) << "a pool is made for an app that never registered";
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty()) << "a session subscription outlives its capture";

    // A new app's start of each service captures.
    const auto probe = std::make_shared<model_app>();
    ASSERT_TRUE(gateway->fd_register("probe", "dest", probe, 60, 1, true, true, ""));
    for (std::uint32_t service = first_service; service < first_service + service_count; ++service)
        gateway->start_fd_service("probe", service, "probe", 1, false, 1, "");
    settle();
    EXPECT_THAT(probe->refused, IsEmpty()) << "a service stays blocked";
    auto& made = *fdms->made.back();
    for (std::uint32_t service = first_service; service < first_service + service_count; ++service)
        EXPECT_TRUE(made.captures_service(service)) << service << testing::PrintToString(made.take());
    // The middleware stops with the new app's captures running, and goes.
    stop_the_middleware();
    destruct_the_middleware();
    EXPECT_THAT(lent_open, IsEmpty()) << "the destruct leaves lent descriptors open";
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

TEST_P(gateway_model_test, a_stop_in_any_state_and_the_temporary_files_that_come_after_it_leave_no_descriptor_open)
{
    constexpr int steps = 150;
    const std::size_t descriptors_before = open_descriptors();
    std::string played;
    for (int index = 0; index < steps && !HasFailure(); ++index) {
        std::string trace;
        step(trace);
        played += trace + "\n";
    }
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + ", after:\n" + played);
    // Responses come while the components are shut down and not yet reset, and after. What waits on the stopped
    // loop is held until the loop goes.
    shut_down_the_middleware();
    late_responses();
    reset_the_middleware();
    late_responses();
    for (const auto& id : app_ids)
        EXPECT_EQ(pools->dropFileDescPoolMgr(id), nullptr) << "a late response makes a pool for " << id;
    destruct_the_middleware();
    EXPECT_THAT(lent_open, IsEmpty())
        << "the stop, or a temporary-file response after it, leaves lent descriptors open";
    EXPECT_EQ(open_descriptors(), descriptors_before);

    // Started again in this process, the middleware keeps none of them: what it is lent now it keeps and closes once.
    start_the_middleware();
    late_responses();
    for (int index = 0; index < steps / 3 && !HasFailure(); ++index) {
        std::string trace;
        step(trace);
        played += trace + "\n";
    }
    wind_down();
    stop_the_middleware();
    destruct_the_middleware();
    EXPECT_THAT(lent_open, IsEmpty()) << "the life after a stop leaves lent descriptors open";
    EXPECT_EQ(open_descriptors(), descriptors_before);
}

INSTANTIATE_TEST_SUITE_P(seeds, gateway_model_test, testing::Range<std::uint32_t>(1, 41));

/// The same gateway and pools, played in a fixed order.
class gateway_pool_test : public gateway_model_test
{};

TEST_P(gateway_pool_test, an_app_that_stopped_capturing_a_service_is_not_asked_at_its_sessions_and_keeps_its_downloads)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "p", 1, false, 1, "");
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "p", result);
    gateway->start_fd_service("appA", 8, "q", 1, false, 1, "");
    settle();
    auto& app = *apps.at("appA");
    // Each session of the service that it no longer captures would ask it for files, and count its silence.
    for (std::uint32_t session = 0; session <= params.getfailedContentURIRequestAttempts(); ++session) {
        session_start(7);
        clock.advance(std::chrono::seconds(params.getnoContentURITime() + 1));
        session_end(7);
        settle();
    }
    EXPECT_THAT(app.asked, IsEmpty());
    EXPECT_THAT(app.refused, IsEmpty());
    // Its capture of service 8 is served: a file announced there asks it for files.
    const auto fdm = live_fdms().at("appA");
    ASSERT_EQ(fdm->own_captures().size(), 1U);
    fdm->file_announced(fdm->own_captures().front(), ++next_element);
    settle();
    EXPECT_THAT(app.asked, ElementsAre(std::pair<std::uint32_t, std::uint32_t>(8, 10)));
    EXPECT_THAT(fdm->waiting, testing::SizeIs(1)) << "the file's request for a pair waits for the app's files";
}

TEST_P(gateway_pool_test, temporary_files_for_an_app_that_never_registered_or_has_gone_are_closed_and_make_no_pool)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "p", 1, false, 1, "");
    gateway->fd_deregister("appA", -1);
    gateway->handle_rttl_expiry("appA");
    settle();
    for (const std::string& id : {stranger, std::string("appA")}) {
        respond(id, 7, 2);
        settle();
        EXPECT_THAT(lent_open, IsEmpty()) << id;
        EXPECT_EQ(pools->dropFileDescPoolMgr(id), nullptr) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(one, gateway_pool_test, testing::Values(1U));

} // namespace
} // namespace ozu::test
