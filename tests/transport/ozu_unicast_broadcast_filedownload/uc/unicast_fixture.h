/*
 * Assembles the unicast download chain for tests, with a fake HTTP client, a settable clock and a
 * hand-driven loop around the real manager, agents and storage. A test makes a job, passes it to
 * the manager, and then answers the resulting request by message id, which stores the response in
 * the job, fires the callback and hands the job on. The factory getters give the manager and
 * agents access to one another. Building again replaces those parts while the client, clock and
 * storage contents carry on, which is how a restart is imitated.
 */
#pragma once

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "tests/support/platform_services/recording_http_callback.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_factory_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_persistance_visitor_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cache_check_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cleanup_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_request_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_storage_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozu::test {

// A clock that stands still until a test assigns `seconds`, so ages and expiry can be set exactly
// without waiting.
class fixed_time : public CoordinatedTimeServiceInterface
{
public:
    csw::base::time_spec getCurrentTime() const override
    {
        csw::base::time_spec now;
        now.seconds = seconds;
        return now;
    }
    void startPeriodicTimeFetch() override {}

    std::int64_t seconds = 1700000000;
};

/// The unicast side as the download component's factory builds it, over the real reliable storage. It stands in for
/// the HTTP result handling too: `deliver` stores an answer in its job and resumes the chain, as that handling does.
class unicast_side : public ozu_ucbc_unicast_factory_interface
{
public:
    // The build runs in the constructor's body, after all members are initialised, because the
    // manager receives `this` and may call the getters for the loop, clock and visitor.
    explicit unicast_side(csw::base::shared_ptr<fake_http_client> client) : http(std::move(client)) { build(); }
    // Jobs are released while the members still exist; the manager works through a pointer to this
    // object and must not outlive it in use.
    ~unicast_side() override { manager->releaseAllJobs(); }

    /// Builds everything anew from the cache file, as a restart does.
    void build()
    {
        // Null only on the first call, from the constructor. Later calls release the old manager's
        // jobs before its successor reads the cache.
        if (manager) {
            manager->releaseAllJobs();
        }
        // The manager comes first because each agent is constructed with it. While its constructor
        // runs on a rebuild, the getters still return the previous manager and agents.
        manager = std::make_shared<ozu_ucbc_unicast_request_manager>(this);
        cacheCheck = std::make_shared<ozu_ucbc_uc_cache_check_agent>(manager);
        storage = std::make_shared<ozu_ucbc_uc_storage_agent>(manager);
        cleanup = std::make_shared<ozu_ucbc_uc_cleanup_agent>(manager);
        request = std::make_shared<ozu_ucbc_uc_request_agent>(manager);
    }

    // Only makes the job; the caller has to pass it to the manager to start it. The last two
    // parameters choose whether successful and failed answers are to be persisted.
    csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job> job(const std::string& uri, std::uint32_t requesterId,
                                                           csw::base::shared_ptr<recording_http_callback> callback,
                                                           bool persistSuccess = true, bool persistFailure = false)
    {
        auto made = std::make_shared<ozu_ucbc_uc_filerequest_job>();
        // The id is incremented before use, so the first job gets 501, and the count runs on
        // across `build`, so ids do not repeat after a restart.
        made->setTheUcRequestData(uri, ozu_ucbc_uc_filerequest_job::text_map{{"b", "2"}, {"a", "1"}}, {}, false,
                                  requesterId, 5, 6, callback, {4}, "apn", 2, "feature", "ANY", persistSuccess,
                                  persistFailure, {200}, ++_nextJobId);
        return made;
    }

    /// Answers the request `messageId` as the HTTP result handling does; a 200 body goes into the cache folder.
    void deliver(std::uint32_t messageId, std::uint32_t status, const std::string& entity = "",
                 std::vector<std::string> names = {}, std::vector<std::string> values = {})
    {
        // The job must still be known to the manager. A failed assertion here returns from this
        // helper only, and the calling test carries on.
        csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job> found;
        ASSERT_TRUE(manager->getUCFileRequestJobForGivenMessageID(messageId, found));
        ozu_ucbc_uc_response_data response;
        response.setStatusCode(status);
        response.setEntityData(entity);
        response.setHeaderNames(std::move(names));
        response.setHeaderValues(std::move(values));
        response.setMessageID(messageId);
        response.setFileDownloadedTime(manager->getCurrentTime());
        // For a 200 the body is written to storage and the entity data becomes its path; for
        // example, "again" is stored as the file's content and the response carries the file's
        // path. With another status the text stays in the response and no file is written.
        if (status == 200) {
            std::string path;
            ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI(found->getTheURI(), path));
            ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(path, entity));
            response.setEntityData(path);
        }
        // The response has to be in the job before the callback is triggered, and the state has to
        // say complete before the job moves on, so that the next handler finds a finished job.
        found->setTheUcResponseData(response);
        request->triggerUnicastCallbackForGivenJob(found);
        found->setJobState(UCFILEDOWNLOADINGCOMPLETE);
        handOverToNextHandler(found);
    }

    // Answers a request that was not started: the response carries only its message id and the
    // cleared flag, and nothing is stored. The job then takes the same steps as in `deliver`, so
    // the chain does not stay waiting on it.
    void notInitiated(std::uint32_t messageId)
    {
        csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job> found;
        ASSERT_TRUE(manager->getUCFileRequestJobForGivenMessageID(messageId, found));
        ozu_ucbc_uc_response_data response;
        response.setMessageID(messageId);
        response.setInitiatedRequest(false);
        found->setTheUcResponseData(response);
        request->triggerUnicastCallbackForGivenJob(found);
        found->setJobState(UCFILEDOWNLOADINGCOMPLETE);
        handOverToNextHandler(found);
    }

    // Returns whichever manager is current; a pointer kept from before a `build` still refers to
    // the old one.
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> getUnicastRequestManager() override { return manager; }
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> getPersistanceVisitor() override { return visitor; }
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getCacheCheckAgent() override { return cacheCheck; }
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getRequestAgent() override { return request; }
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getStorageAgent() override { return storage; }
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getCleanupAgent() override { return cleanup; }
    csw::base::shared_ptr<http_client_manager_interface> getHttpClientManager() override { return http; }
    csw::base::shared_ptr<csw::base::io_service> getIOService() override { return loop; }
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService() override { return time; }
    // Returns null, so this setup does not serve paths that need a converter.
    csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> getZipFileConverter() override { return {}; }

    csw::base::shared_ptr<fake_http_client> http;
    /// Where the request agent's own result handling would post; the tests answer through `deliver` instead.
    csw::base::shared_ptr<manual_loop> loop = manual_loop::create();
    csw::base::shared_ptr<fixed_time> time = std::make_shared<fixed_time>();
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_impl> visitor =
        std::make_shared<ozu_ucbc_persistance_visitor_impl>();
    // Declared after the client, loop, clock and visitor, so that on destruction the agents and
    // then the manager are let go before the things they use.
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager;
    csw::base::shared_ptr<ozu_ucbc_uc_cache_check_agent> cacheCheck;
    csw::base::shared_ptr<ozu_ucbc_uc_storage_agent> storage;
    csw::base::shared_ptr<ozu_ucbc_uc_cleanup_agent> cleanup;
    csw::base::shared_ptr<ozu_ucbc_uc_request_agent> request;

private:
    std::uint32_t _nextJobId = 500;
};

} // namespace ozu::test
