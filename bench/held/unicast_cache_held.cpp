// The unicast download's response cache, filled through the download component's own requests and answers: one
// answer stored, one cached answer looked up, its download time asked, one entry cleared, and one entry's body handed
// in. Each change comes two seconds after the one before on the time service's clock, as a lone change does, so that
// it pays its own write of the cache. Its bound is the cache file's: a document of 4 MiB holds some 16,384 answers of
// 256 bytes each (a URI and its body's path of a service's files, a status and a time).
#include "bench/held/held.h"
#include "bench/held/unicast_component_held.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/utils/file_utils.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/manual_clock_time.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

/// The HTTP client, which keeps the one request that waits and answers it when told; it keeps no record of what went
/// before, so that it holds nothing that grows with the fill.
class one_request_client : public http_client_manager_interface
{
public:
    bool get(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override
    {
        _id = request.messageId;
        _callback = std::move(callback);
        return true;
    }
    bool post(const http_request& /*request*/, csw::base::shared_ptr<http_client_callback_interface> /*c*/) override
    {
        return false;
    }
    std::uint32_t getMessageID() override { return ++_next; }

    /// Answers the request that waits with a 200 whose content is the file `path`; false when none waits.
    bool answer(const std::string& path)
    {
        const auto callback = std::move(_callback);
        if (!callback)
            return false;
        http_response response;
        response.statusCode = http_response::ok;
        response.text = path;
        response.messageId = _id;
        callback->http_get_response(response, http_callback_status);
        return true;
    }

private:
    csw::base::shared_ptr<http_client_callback_interface> _callback;
    std::uint32_t _id = 0;
    std::uint32_t _next = 100;
};

class counted_answers : public http_client_callback_interface
{
public:
    void http_get_response(const http_response& response, std::uint32_t /*status*/) override
    {
        if (response.statusCode == http_response::ok)
            ++answered;
    }
    std::size_t answered = 0;
};

struct cache_held : unicast_component_held<one_request_client>
{
    csw::base::shared_ptr<counted_answers> answers = std::make_shared<counted_answers>();

    static std::string uri(std::size_t n) { return "http://files.example.com/service/files/" + std::to_string(n); }

    /// A request of `n` through the component: answered from the cache, or fetched and its answer stored.
    void request(std::size_t n)
    {
        const std::size_t before = answers->answered;
        component->get(uri(n), {}, {}, true, ++requester, 5, 6, answers, {}, "apn", 0, "feature", "ANY");
        loop->run();
        if (answers->answered == before) {
            const std::string path = downloads.path("answer");
            if (!ozu_utils::writeGivenStringtoGivenFileLocation(path, "<body of a service file/>") ||
                !http->answer(path))
                std::abort();
            loop->run();
        }
        if (answers->answered != before + 1)
            std::abort();
    }
};

/// A cache of `entries` answers, each stored through its own request.
std::shared_ptr<cache_held> cache_of(std::size_t entries)
{
    auto held = std::make_shared<cache_held>();
    for (std::size_t n = 0; n < entries; ++n)
        held->request(n);
    return held;
}

subject unicast_response_cache_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = cache_of(entries);
        // Two seconds, so that the change is a lone one under any write that gathers the changes of a second.
        const auto apart = [held](std::size_t) { held->clock.advance(std::chrono::seconds(2)); };
        const std::string handedIn = held->downloads.path("handed_in");
        if (!ozu_utils::writeGivenStringtoGivenFileLocation(handedIn, "<body handed in/>"))
            std::abort();
        return std::vector<event>{
            {"store_one", false, [held, entries](std::size_t i) { held->request(entries + i); }, apart},
            {"look_up_one", false, [held](std::size_t i) { held->request(i); }},
            {"downloaded_time", false,
             [held](std::size_t i) {
                 std::uint64_t seconds = 0;
                 if (!held->component->getFileDownloadedTimeForGivenURI(cache_held::uri(i), seconds))
                     std::abort();
                 benchmark::DoNotOptimize(seconds);
             }},
            // From the far end, which no other event reaches.
            {"clear_one", false,
             [held, entries](std::size_t i) {
                 held->component->clearStoredCacheDataForGivenURI(cache_held::uri(entries - 1 - i));
                 held->loop->run();
             },
             apart},
            // A file that another component hands in as an entry's new body: the body stored, and the entry's change.
            {"stored_write", false,
             [held, entries, handedIn](std::size_t i) {
                 held->component->updateUCCacheWithGivenFileForGivenURI(cache_held::uri(entries / 2 + i), handedIn);
                 held->loop->run();
             },
             apart},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(unicast_response_cache, unicast_response_cache_subject);

/// A start reading back the stored cache of the same fill, its log of changes with it: it names every entry held.
subject unicast_response_cache_start_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto held = cache_of(entries);
        // The last change's write comes due, and the middleware stops.
        held->clock.advance(std::chrono::seconds(2));
        held->loop->run();
        held->component->shutdown();
        held->loop->run();
        return std::vector<event>{
            {"start_reading_the_cache", true,
             [held](std::size_t) {
                 test::recording_component_callback told;
                 const auto loop = test::manual_loop::create();
                 ozu_ucbc_unicast_broadcast_fileDownload started(&held->access, loop, &told);
                 started.init();
                 started.start({});
                 loop->run();
                 started.shutdown();
                 loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(unicast_response_cache_start, unicast_response_cache_start_subject);

} // namespace
} // namespace ozu::bench::held
