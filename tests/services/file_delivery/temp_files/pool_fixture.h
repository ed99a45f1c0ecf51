#pragma once

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/recording_pool_callbacks.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace ozu::test {

using namespace std::chrono_literals;
using lines = std::vector<std::string>;
using testing::ElementsAre;
using testing::IsEmpty;

/// Set in a pool file's count of pairs where each pair holds its final file's identity, as every file written now does.
constexpr std::uint64_t identified_pairs = std::uint64_t{1} << 63;

/// `count` files "<prefix>0", "<prefix>1" … with descriptors from `first_descriptor` on.
inline std::vector<FileUriDescPair> files(const std::string& prefix, std::uint32_t count,
                                          std::int32_t first_descriptor = 100)
{
    std::vector<FileUriDescPair> made;
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(count); ++index)
        made.push_back({prefix + std::to_string(index), first_descriptor + index});
    return made;
}

inline FreeFileDescReqParams pair_request(std::uint32_t service, std::uint32_t element, const std::string& source,
                                          const std::string& file = "f")
{
    FreeFileDescReqParams request;
    request.elementInfo._handle = element;
    request.sourceUri = source;
    request.fileUri = file;
    request.serviceHandle = service;
    return request;
}

/// Records the lent descriptors that the pool closes, in place of closing them: the numbers are made up.
class closed_descriptors
{
public:
    closed_descriptors()
    {
        setLentDescriptorCloser([this](std::int32_t descriptor) { _closed.push_back(descriptor); });
    }
    ~closed_descriptors() { setLentDescriptorCloser({}); }
    closed_descriptors(const closed_descriptors&) = delete;
    closed_descriptors& operator=(const closed_descriptors&) = delete;

    /// Those closed since the last call, in ascending order.
    std::vector<std::int32_t> take()
    {
        std::vector<std::int32_t> closed = std::exchange(_closed, {});
        std::sort(closed.begin(), closed.end());
        return closed;
    }

private:
    std::vector<std::int32_t> _closed;
};

/// The neighbours of a pool: services 7, 8 and 9 are named "s7", "s8" and "s9"; the loops run when the clock moves.
class pool_neighbours
{
public:
    pool_neighbours()
    {
        for (const std::int32_t handle : {7, 8, 9}) {
            sd_serviceDescription service;
            service._serviceId = "s" + std::to_string(handle);
            database->getServiceMapRef().putServiceDescription(handle, service);
        }
        discovery->database = database;
        manager.sd_manager = discovery;
        manager.file_session_scheduler = scheduler;
    }

    void settle() { clock.advance(0s); }

    /// The pool file of the application and service, as stored; empty when there is none.
    static std::string stored(const std::string& name)
    {
        std::string data;
        csw::base::reliable_data_storage::get_instance().retrieve(name, data, UINT64_MAX);
        return data;
    }

    /// Reads the pool file into `store`, with its log of changes replayed over it, as a start does, and `log` left
    /// after its read; `application` and `service` are those that the file names. False when the file does not read.
    static bool read_back(const std::string& name, TempFilesStore& store, change_log& log, std::string& application,
                          std::uint32_t& service)
    {
        const std::string data = stored(name);
        csw::base::byte_stream_reader in(data);
        if (!csw::base::record_reader(in).text(application).u32(service) || !store.unpackUsedFileDescData(in))
            return false;
        log.set_table_name(name);
        bool damaged = false;
        for (const std::string& record : log.read(csw::base::reliable_data_storage::compute_md5(data), damaged)) {
            csw::base::byte_stream_reader changes(record);
            EXPECT_TRUE(store.replayUsedChanges(changes));
        }
        EXPECT_FALSE(damaged);
        return true;
    }

    /// The pool file as a start reads it, with its log of changes replayed and the pairs past its bound left out, and
    /// packed again as a whole write would store it; empty when there is none.
    static std::string persisted(const std::string& name)
    {
        TempFilesStore store;
        change_log log(csw::logging::get_logger(log_tag::ozu_fdpm));
        std::string application;
        std::uint32_t service = 0;
        if (!read_back(name, store, log, application, service))
            return stored(name);
        store.leaveOutPast(sizeof(std::uint32_t) + application.size() + sizeof(std::uint32_t),
                           FileDescPoolMgrImpl::max_pool_bytes);
        std::string whole;
        csw::base::record_writer(whole).text(application).u32(service);
        store.packUsedFileDescData(whole);
        return whole;
    }

    /// Every session subscriber of the service, as the scheduler would call them.
    template <typename Call>
    void sessions_of(std::uint32_t service, Call call)
    {
        for (const auto& [handle, subscription] : std::map(scheduler->session_subscribers))
            if (subscription.service == service)
                call(*subscription.subscriber);
        settle();
    }

    closed_descriptors closed;
    fake_params_manager params;
    temp_storage storage;
    manual_clock clock;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<fake_file_session_scheduler> scheduler = std::make_shared<fake_file_session_scheduler>();
    std::shared_ptr<sd_serviceDescriptionDatabase> database = std::make_shared<sd_serviceDescriptionDatabase>();
    std::shared_ptr<fake_sd_manager> discovery = std::make_shared<fake_sd_manager>();
    fake_component_access manager;
    std::shared_ptr<recording_gateway> gateway = std::make_shared<recording_gateway>();
    std::shared_ptr<recording_delivery_manager> delivery = std::make_shared<recording_delivery_manager>();
};

} // namespace ozu::test
