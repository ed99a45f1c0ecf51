// The temporary file pool of one app, holding the pairs that it lent to the downloads of a day's session, up to its
// bound in pairs and in bytes (each pair, of a source in a deep folder, takes the 1 KiB of the pool file that its bound
// allows a pair): one pair lent, one given up (the capture of its source cancelled), one request that finds no free
// file and asks the app for more, and another app's pool that ends, against every pair lent; one request given up
// against as many that wait for the app's files; the app's answer after a restart, which names the files of every pair
// lent; and, with every pair carried from the app's pool before it went and came back in the same life, an answer, a
// give-back and a cancel of one; one app's drop beside the pools that gone apps left open, each lending a pair; and a
// new app's pool beside the pool files of other apps that the start could not read now and keeps for a later one.
#include "bench/held/held.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/recording_pool_callbacks.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::uint32_t news = 7;

/// The pool of app "appA" for service 7 ("s7"), between fakes, over a fresh storage, on a manual loop. The
/// descriptors are made-up numbers, which the pool gives up to a closer that does nothing.
struct pool_held
{
    pool_held()
    {
        setLentDescriptorCloser([](std::int32_t) {});
        sd_serviceDescription service;
        service._serviceId = "s7";
        database->getServiceMapRef().putServiceDescription(static_cast<std::int32_t>(news), service);
        discovery->database = database;
        manager.sd_manager = discovery;
        manager.file_session_scheduler = scheduler;
        pool = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);
        pool->setFdmFdpmCallback(delivery);
        // The pool takes files only for a service that the app captures.
        pool->registerWithSessionScheduler(news);
    }
    ~pool_held() { setLentDescriptorCloser({}); }

    void settle()
    {
        clock.advance(std::chrono::seconds(0));
        gateway->take();
        delivery->take();
    }

    /// The app's `count` new files, numbered from `first`.
    static TempFilesResponse files_from(std::size_t first, std::size_t count)
    {
        TempFilesResponse response{"s7", {}, {}};
        for (std::size_t n = first; n < first + count; ++n)
            response.freeList.push_back({"tmp/file-" + std::to_string(n), static_cast<std::int32_t>(1'000 + n)});
        return response;
    }
    void give_files(std::size_t first, std::size_t count)
    {
        pool->requestTempFilesResponse(files_from(first, count));
        settle();
    }

    /// The request of the download of source `n`'s file, for `element`.
    static FreeFileDescReqParams request_of(std::size_t n, std::uint32_t element)
    {
        FreeFileDescReqParams request;
        request.elementInfo._handle = element;
        request.sourceUri = source_of(n);
        request.fileUri = "f";
        request.serviceHandle = news;
        return request;
    }
    /// The download of file `n` asks for its pair.
    void lend(std::size_t n)
    {
        pool->getFreeFileDescPairReq(request_of(n, static_cast<std::uint32_t>(100 + n)));
        settle();
    }

    /// A source whose pair takes 1 KiB of the pool file, with its two paths, its element and its fields.
    static std::string source_of(std::size_t n)
    {
        return "news/" + std::string(source_folder_bytes, 'f') + "/item-" + std::to_string(n) + ".bin";
    }
    static constexpr std::size_t source_folder_bytes = 830;

    test::temp_storage storage;
    test::fake_params_manager params;
    test::manual_clock clock;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<test::fake_file_session_scheduler> scheduler =
        std::make_shared<test::fake_file_session_scheduler>();
    std::shared_ptr<sd_serviceDescriptionDatabase> database = std::make_shared<sd_serviceDescriptionDatabase>();
    std::shared_ptr<test::fake_sd_manager> discovery = std::make_shared<test::fake_sd_manager>();
    test::fake_component_access manager;
    std::shared_ptr<test::recording_gateway> gateway = std::make_shared<test::recording_gateway>();
    std::shared_ptr<test::recording_delivery_manager> delivery = std::make_shared<test::recording_delivery_manager>();
    std::shared_ptr<FileDescPoolMgrImpl> pool;
};

/// A pool that lent `entries` pairs. Each pair is two files; the two spare ones keep the pool from asking the app
/// again.
std::shared_ptr<pool_held> lent_pool(std::size_t entries)
{
    auto held = std::make_shared<pool_held>();
    held->give_files(0, 2 * entries + 2);
    for (std::size_t n = 0; n < entries; ++n)
        held->lend(n);
    return held;
}

/// The pool's neighbours, without the pool: for a factory of pools between them.
std::shared_ptr<pool_held> neighbours_alone()
{
    auto held = std::make_shared<pool_held>();
    held->pool->release();
    held->pool.reset();
    return held;
}

/// A started factory of pools between the neighbours of `held`, with its reports.
struct factory_held
{
    test::recording_component_callback reports;
    std::unique_ptr<FileDescPoolMgrFactoryImpl> factory;

    void start(pool_held& held)
    {
        factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&held.manager, held.loop, &reports);
        factory->init();
        factory->setFdgwFdpmCallback(held.gateway);
        factory->start({});
    }
};

subject temp_file_pool_subject()
{
    subject s;
    // The most pairs that one service's stored pool has room for.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = lent_pool(entries);
        const std::size_t files = 2 * entries + 2;
        // The files that the runs give the pool, numbered after the fill's.
        auto next_file = std::make_shared<std::size_t>(files);
        auto other = std::make_shared<std::shared_ptr<FileDescPoolMgrImpl>>();
        return std::vector<event>{
            {"lend_one", false, [held, entries](std::size_t i) { held->lend(entries + i); },
             [held, next_file](std::size_t) {
                 held->give_files(*next_file, 2);
                 *next_file += 2;
             }},
            {"give_up_one", false,
             [held, entries](std::size_t i) {
                 held->pool->cancelCapture(news, pool_held::source_of(entries / 2 + i));
                 held->settle();
             }},
            // With no free file, the request asks the app for more, and takes its pair once they come.
            {"request_for_files", false,
             [held, entries, next_file](std::size_t i) {
                 held->lend(2 * entries + i);
                 held->give_files(*next_file, 2);
                 *next_file += 2;
             }},
            // Another app's pool, which keeps two free files of the same service, is let go and ends.
            {"another_pool_ends", false,
             [held, other](std::size_t) {
                 (*other)->release();
                 other->reset();
                 held->settle();
             },
             [held, other, next_file](std::size_t) {
                 *other = std::make_shared<FileDescPoolMgrImpl>(&held->manager, held->loop, "appB", held->gateway);
                 (*other)->registerWithSessionScheduler(news);
                 (*other)->requestTempFilesResponse(pool_held::files_from(*next_file, 2));
                 *next_file += 2;
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(temp_file_pool, temp_file_pool_subject);

subject temp_file_pool_waiting_subject()
{
    subject s;
    // As many requests wait as the stored pool has room for pairs.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<pool_held>();
        // No file is given: every request waits for the app's answer.
        for (std::size_t n = 0; n < entries; ++n)
            held->lend(n);
        return std::vector<event>{
            {"give_up_one_waiting", false,
             [held, entries](std::size_t i) {
                 held->pool->cancelCapture(news, pool_held::source_of(entries / 2 + i));
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(temp_file_pool_waiting, temp_file_pool_waiting_subject);

subject temp_file_pool_restart_subject()
{
    subject s;
    // The most pairs that one service's stored pool has room for.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = lent_pool(entries);
        // The middleware stops; its next start restores the pairs from the pool file, without their descriptors.
        held->pool->release();
        held->pool.reset();
        struct restarted
        {
            test::recording_component_callback reports;
            std::unique_ptr<FileDescPoolMgrFactoryImpl> factory;
            TempFilesResponse answer;
        };
        auto after = std::make_shared<restarted>();
        return std::vector<event>{
            {"answer_after_restart", true,
             [held, after](std::size_t) {
                 const auto pool = after->factory->getFileDescPoolMgr("appA");
                 pool->setFdmFdpmCallback(held->delivery);
                 pool->requestTempFilesResponse(after->answer);
                 held->settle();
             },
             [held, after, entries](std::size_t i) {
                 // The app still holds every file of the pairs, under new numbers in each life.
                 after->answer = {"s7", {}, {}};
                 for (std::size_t n = 0; n < 2 * entries; ++n)
                     after->answer.usedList.push_back(
                         {"tmp/file-" + std::to_string(n), static_cast<std::int32_t>(1'000'000 + i * 2 * entries + n)});
                 if (after->factory)
                     after->factory->reset();
                 after->factory =
                     std::make_unique<FileDescPoolMgrFactoryImpl>(&held->manager, held->loop, &after->reports);
                 after->factory->init();
                 after->factory->setFdgwFdpmCallback(held->gateway);
                 after->factory->start({});
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(temp_file_pool_restart, temp_file_pool_restart_subject);

subject temp_file_pool_carried_subject()
{
    subject s;
    // The most pairs that one service's stored pool has room for, all carried from the app's pool before.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = neighbours_alone();
        struct carrying : factory_held
        {
            csw::base::shared_ptr<FileDescPoolMgrInterface> pool;
            std::size_t next_file = 0;

            void give_files(pool_held& held, std::size_t count)
            {
                pool->requestTempFilesResponse(pool_held::files_from(next_file, count));
                next_file += count;
                held.settle();
            }
            /// The new pool lends its own pair of source `n`'s file, for a newer version `element`.
            void lend(pool_held& held, std::size_t n, std::uint32_t element)
            {
                give_files(held, 2);
                pool->getFreeFileDescPairReq(pool_held::request_of(n, element));
                held.settle();
            }
            void new_pool(pool_held& held)
            {
                pool = factory->getFileDescPoolMgr("appA");
                pool->setFdmFdpmCallback(held.delivery);
                pool->registerWithSessionScheduler(news);
            }
        };
        auto with = std::make_shared<carrying>();
        with->start(*held);
        with->new_pool(*held);
        with->give_files(*held, 2 * entries);
        for (std::size_t n = 0; n < entries; ++n) {
            with->pool->getFreeFileDescPairReq(pool_held::request_of(n, static_cast<std::uint32_t>(100 + n)));
            held->settle();
        }
        // The app goes and comes back in the same life: its new pool carries every pair that the pool before lent.
        with->factory->dropFileDescPoolMgr("appA")->closeWork();
        held->settle();
        with->new_pool(*held);
        const auto ack = [](std::size_t n) { return FileAvailableAck{"s7", pool_held::source_of(n), "f", "SUCCESS"}; };
        const auto newer = [](std::size_t i, std::uint32_t kind) { return static_cast<std::uint32_t>(kind + i); };
        return std::vector<event>{
            // The app answers for its newer version and the carried copy of one file at once.
            {"answer_one", false,
             [held, with, entries, ack, newer](std::size_t i) {
                 with->pool->fileAvailableAckFor(ack(entries / 2 + i),
                                                 {newer(i, 50'000), static_cast<std::uint32_t>(100 + entries / 2 + i)});
                 held->settle();
             },
             [held, with, entries, newer](std::size_t i) { with->lend(*held, entries / 2 + i, newer(i, 50'000)); }},
            // The newer version of a carried pair's file fails: its own pair is given back.
            {"give_back_one", false,
             [held, with, entries, ack, newer](std::size_t i) {
                 with->pool->takeBackPairLentFor(news, ack(entries / 4 + i), {newer(i, 60'000)});
                 held->settle();
             },
             [held, with, entries, newer](std::size_t i) { with->lend(*held, entries / 4 + i, newer(i, 60'000)); }},
            {"cancel_one", false,
             [held, with, entries](std::size_t i) {
                 with->pool->cancelCapture(news, pool_held::source_of(3 * entries / 4 + i));
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(temp_file_pool_carried, temp_file_pool_carried_subject);

subject temp_file_pool_drops_subject()
{
    subject s;
    // Gone apps whose pools are still open: as many as a day of apps that come and go may leave behind.
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = neighbours_alone();
        struct gone_apps : factory_held
        {
            /// The pools that the gone apps left open, each lending a pair: the one dropped last and the one before.
            std::vector<csw::base::shared_ptr<FileDescPoolMgrInterface>> open;
            csw::base::shared_ptr<FileDescPoolMgrInterface> passing;
            std::int32_t next_descriptor = 1'000;

            csw::base::shared_ptr<FileDescPoolMgrInterface> lending(pool_held& held, const std::string& app)
            {
                auto pool = factory->getFileDescPoolMgr(app);
                pool->setFdmFdpmCallback(held.delivery);
                pool->registerWithSessionScheduler(news);
                TempFilesResponse response{"s7", {}, {}};
                for (int file = 0; file < 4; ++file, ++next_descriptor)
                    response.freeList.push_back(
                        {"tmp/" + app + "-" + std::to_string(next_descriptor), next_descriptor});
                pool->requestTempFilesResponse(response);
                held.settle();
                pool->getFreeFileDescPairReq(pool_held::request_of(0, 100));
                held.settle();
                return pool;
            }
        };
        auto with = std::make_shared<gone_apps>();
        with->start(*held);
        // Each app went while its pool lent, came back before that pool closed, and went again: the pool it left its
        // files to and the one dropped last both stay open.
        for (std::size_t n = 0; n < entries; ++n) {
            const std::string app = "gone" + std::to_string(n);
            with->open.push_back(with->lending(*held, app));
            with->factory->dropFileDescPoolMgr(app);
            with->open.push_back(with->lending(*held, app));
            with->factory->dropFileDescPoolMgr(app);
            held->settle();
        }
        return std::vector<event>{
            {"drop_one", false,
             [held, with](std::size_t i) {
                 with->factory->dropFileDescPoolMgr("passing" + std::to_string(i));
                 held->settle();
             },
             [held, with](std::size_t i) {
                 // The app that went before closes and ends; this one comes.
                 if (with->passing)
                     with->passing->closeWork();
                 held->settle();
                 with->passing = with->factory->getFileDescPoolMgr("passing" + std::to_string(i));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(temp_file_pool_drops, temp_file_pool_drops_subject);

subject temp_file_pool_kept_subject()
{
    subject s;
    // The pool files of a day of apps that came and went, as many as the drops' subject holds, of four services each.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = neighbours_alone();
        for (std::size_t n = 0; n < entries; ++n)
            csw::base::reliable_data_storage::get_instance().store("UsedFdPersistDir/gone" + std::to_string(n / 4) +
                                                                       "_" + std::to_string(7 + n % 4) + ".data",
                                                                   "pool of gone app " + std::to_string(n));
        // The start cannot read them now, for a passing cause: each is kept for a later start.
        auto with = std::make_shared<factory_held>();
        csw::base::file::set_read_fault(VKOSAL_EIO);
        with->start(*held);
        csw::base::file::set_read_fault(0);
        held->settle();
        return std::vector<event>{
            {"new_app_pool", false,
             [held, with](std::size_t i) { with->factory->getFileDescPoolMgr("new" + std::to_string(i)); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(temp_file_pool_kept, temp_file_pool_kept_subject);

} // namespace
} // namespace ozu::bench::held
