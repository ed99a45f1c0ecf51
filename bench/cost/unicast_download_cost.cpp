// What the unicast download's stored response cache costs to read by its shape: the records that a restart reads
// back, each with the heads of its answer. And what the broadcast side's requests cost by their shape: the jobs that
// apps start, one for each (service, path, options), a notice for each service, and their stops.
#include "bench/cost/cost.h"
#include "foundation/xml_binding/bounds.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ozu::bench::cost::reader;

const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                         "\n<UnicastResponseDataCollection>\n";
const std::string tail = "</UnicastResponseDataCollection>\n";

std::string header(const std::string& name, const std::string& value)
{
    return "<headerData><headerName>" + name + "</headerName><headerValue>" + value + "</headerValue></headerData>";
}

std::string record(const std::string& uri, const std::string& headers, const std::string& entity = "etag-1")
{
    return "<UnicastResponseData><URI>" + uri + "</URI><EntityData>" + entity +
           "</EntityData><statusCode>200</statusCode><FileDownloadedTime>3900000000</FileDownloadedTime>" + headers +
           "</UnicastResponseData>\n";
}

/// A cache of about `bytes` bytes whose `n`th record is `pick(n)`, each at most `longest` bytes.
template <typename Pick>
std::string cache(std::size_t bytes, std::size_t longest, Pick pick)
{
    std::string text = head;
    for (std::size_t n = 0; text.size() + longest + tail.size() <= bytes; ++n)
        text += pick(n);
    return text + tail;
}

const std::string ordinary_headers = header("Content-Type", "application/octet-stream") +
                                     header("Last-Modified", "Tue, 29 Dec 2026 10:00:00 GMT") +
                                     header("ETag", "\"5f0c2a9e\"");

reader cache_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    r.plain = [](std::size_t bytes) {
        return cache(bytes, 400, [](std::size_t n) {
            return record("http://files.example.net/service/file_" + std::to_string(n) + ".bin", ordinary_headers);
        });
    };
    r.hostile = {
        {"one_uri_repeated",
         [](std::size_t bytes) {
             return cache(bytes, 400, [](std::size_t) { return record("http://s/f", ordinary_headers); });
         }},
        {"many_headers_in_one_record",
         [](std::size_t bytes) {
             std::string headers;
             while (head.size() + headers.size() + 300 + tail.size() <= bytes)
                 headers += header("X-A", "1");
             return head + record("http://s/f", headers) + tail;
         }},
        {"one_long_entity",
         [](std::size_t bytes) {
             return head + record("http://s/f", "", std::string(bytes - head.size() - tail.size() - 200, 'e')) + tail;
         }},
        {"long_uris",
         [](std::size_t bytes) {
             return cache(bytes, 70'000, [](std::size_t n) {
                 return record("http://s/" + std::string(65'000, 'u') + std::to_string(n), "");
             });
         }},
    };
    r.read = [](const std::string& input) { (void)ozu::unpackTheUCResponseData(input); };
    return r;
}

/// Lines "+ app service path options" (a start) and "- app service path 0" (a stop) of about `bytes` bytes, the `n`th
/// made by `pick(n)`.
template <typename Pick>
std::string requests(std::size_t bytes, Pick pick)
{
    std::string text;
    for (std::size_t n = 0; text.size() < bytes; ++n)
        text += pick(n) + "\n";
    return text;
}

/// Starts of `start(n)` up to half of `bytes`, then for each of them in the reverse order the line `stop(n)`.
template <typename Start, typename Stop>
std::string started_then_stopped(std::size_t bytes, Start start, Stop stop)
{
    std::string text;
    std::size_t count = 0;
    for (; text.size() < bytes / 2; ++count)
        text += start(count) + "\n";
    for (std::size_t n = count; n-- > 0;)
        text += stop(n) + "\n";
    return text;
}

/// Each app registers as it first appears, the starts and stops are made in the order given, each service hears one
/// notice, and every start is stopped again by its app.
void start_notice_and_stop(const std::string& input)
{
    ozu::ozu_ucbc_broadcast_request_manager manager(nullptr);
    struct request
    {
        std::string app;
        std::uint32_t service, options;
        std::string path;
    };
    std::vector<request> started;
    std::set<std::string> apps;
    std::set<std::uint32_t> services;
    std::istringstream lines(input);
    std::string verb;
    request next;
    while (lines >> verb >> next.app >> next.service >> next.path >> next.options) {
        if (apps.insert(next.app).second)
            manager.handleFDRegister(next.app, nullptr);
        if (verb == "-") {
            manager.handleStopService(next.app, next.service, next.path);
            continue;
        }
        manager.handleStartService(next.app, next.service, next.path, next.options, false);
        started.push_back(next);
        services.insert(next.service);
    }
    std::size_t reached = 0;
    for (const std::uint32_t service : services)
        reached += manager.getBCFileRequestJobs(service).size();
    for (const request& each : started)
        manager.handleStopService(each.app, each.service, each.path);
    // No more jobs than starts are left, and none once every start has stopped.
    if (reached > started.size() || !manager.getBCFileRequestJobs(7).empty())
        std::abort();
}

/// The jobs have no bound of their own: each is one request of a local app. The row goes up to 512 KiB of requests,
/// about 20,000 jobs.
reader request_reader()
{
    reader r;
    r.bound = 512U << 10;
    r.plain = [](std::size_t bytes) {
        return requests(
            bytes, [](std::size_t n) { return "+ app " + std::to_string(n) + " files/f" + std::to_string(n) + " 0"; });
    };
    const auto option = [](std::size_t n) { return "+ app 7 files/f " + std::to_string(n); };
    r.hostile = {
        {"one_service_many_paths",
         [](std::size_t bytes) {
             return requests(bytes, [](std::size_t n) { return "+ app 7 files/f" + std::to_string(n) + " 0"; });
         }},
        {"one_path_many_options", [option](std::size_t bytes) { return requests(bytes, option); }},
        // Every stop of an app that holds nothing on the path, beside all of its jobs.
        {"one_path_stopped_by_an_idle_app",
         [option](std::size_t bytes) {
             return started_then_stopped(bytes, option, [](std::size_t) { return std::string("- idle 7 files/f 0"); });
         }},
        // Each app holds one job of the path, and the last to start stops first.
        {"one_path_stopped_in_reverse_by_its_apps",
         [](std::size_t bytes) {
             return started_then_stopped(
                 bytes, [](std::size_t n) { return "+ a" + std::to_string(n) + " 7 files/f " + std::to_string(n); },
                 [](std::size_t n) { return "- a" + std::to_string(n) + " 7 files/f 0"; });
         }},
    };
    r.read = start_notice_and_stop;
    return r;
}

} // namespace

OZU_COST_READER(unicast_response_cache, cache_reader);
OZU_COST_READER(broadcast_requests, request_reader);
