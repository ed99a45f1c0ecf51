/*
 * Fetches a DASH segment that the store lacks over HTTP while the player's thread waits, and
 * stores the body under the URI the player asked for. `open` decides whether a fetch is allowed;
 * `fetch` lets one thread lead for a URI and has the others wait for it; `fetch_and_store` sends
 * the GET and sleeps in `ucf_exchanges::wait`. The HTTP client's callback writes the body to a RAM
 * file and wakes that thread through the exchange table, which both sides share under one mutex.
 * Stops and MPD changes may come at any moment, so an exchange is recorded before the service is
 * looked at again, and the look is repeated after the answer and after the store.
 */
#include "services/bc_dash_gateway/store/dash_unicast_fallback.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/interface/http_messages.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/interface/dash_store_gateway_interface.h"
#include "services/bc_dash_gateway/store/dash_segment_listing.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "services/bc_dash_gateway/store/tsb_log_events.h"

#include <algorithm>
#include <cstdlib>

namespace ozu {
namespace {

namespace file = csw::base::file;

// A failed answer carries no path, so only a successful one has a file to remove. For answers that
// are dropped before the store has taken their body.
void remove_answer_file(const UcfAnswer& answer)
{
    if (answer.success && !answer.path.empty())
        file::remove(answer.path);
}

// Shared by the callback, which appends the message id, and by `is_fetched_body`, which recognises
// the result: the two must keep using the same prefix and the same mount.
constexpr char fetched_body_prefix[] = "temp_";

/// Writes the body; false, with no file left, when it could not be written whole.
bool write_body(const std::string& path, const std::string& bytes, std::size_t length)
{
    const csw::base::file_handle out = file::open(path, "wb");
    if (!out)
        return false;
    // An empty body counts as written whole and leaves an empty file; `write` is not called for
    // it.
    const bool written = length == 0 || file::write(bytes.data(), 1, length, out) == length;
    // Closed even after a short write, and its result counts: buffered bytes may reach the file
    // only here, so a failed close also means an incomplete body.
    const bool closed = file::close(out) == 0;
    if (written && closed)
        return true;
    file::remove(path);
    return false;
}

// Reads the length as a decimal number from `response.text` and caps it at the bytes received, so
// that `write_body` never reads past the buffer. With 1200 bytes held, "1000" gives 1000 and
// "1500" gives 1200; an empty text, one that is no number, zero or a negative number gives 0.
std::size_t body_length(const http_response& response)
{
    const long long announced = std::strtoll(response.text.c_str(), nullptr, 10);
    if (announced < 1)
        return 0;
    return static_cast<std::size_t>(
        std::min<unsigned long long>(static_cast<unsigned long long>(announced), response.bytes.size()));
}

} // namespace

// The table of exchanges.

bool ucf_exchanges::add_pending(std::uint32_t id, UcfPendingRequest request)
{
    const std::lock_guard lock(_mutex);
    if (_ended)
        return false;
    // No timer clears given-up exchanges: each new fetch does it here, before it adds its own.
    drop_expired();
    exchange& added = _exchanges[id];
    // A new exchange starts with service 0, and this then finds nothing. For an id already in the
    // table it takes out the old service's entry, so that `_by_service` keeps one entry for each
    // exchange.
    _by_service.erase({added.service, id});
    _by_service.emplace(request.service, id);
    // Kept beside the request because `answer` moves the request out, while `erase` still needs
    // the service to find the entry in `_by_service`.
    added.service = request.service;
    added.request = std::move(request);
    return true;
}

void ucf_exchanges::withdraw(std::uint32_t id)
{
    const std::lock_guard lock(_mutex);
    const auto found = _exchanges.find(id);
    if (found != _exchanges.end())
        erase(found);
}

// Sleeps until the exchange is answered, ended or gone, then settles it. Taking an answer or
// seeing the end erases the exchange; a time-out leaves it in the table, marked, so that `answer`
// can recognise the late answer and remove its file.
std::optional<UcfAnswer> ucf_exchanges::wait(std::uint32_t id, std::chrono::milliseconds span, const char** ended_by)
{
    std::unique_lock lock(_mutex);
    if (ended_by)
        *ended_by = nullptr;
    // An exchange that has gone meanwhile was ended, and its late answer dropped.
    const auto answered = [&] {
        const auto found = _exchanges.find(id);
        return found == _exchanges.end() || found->second.answer || found->second.ended;
    };
    // A span of zero only collects what is already there, as `fetch_and_store` does after a
    // refused GET.
    if (span.count() > 0)
        _answered.wait_for(lock, span, answered);
    // Looked up afresh, because the mutex was free during the wait and another thread may have
    // erased the exchange.
    const auto found = _exchanges.find(id);
    if (found == _exchanges.end()) {
        if (ended_by)
            *ended_by = "its fetch has ended";
        return std::nullopt;
    }
    // Tested before `ended`: an answer that came in before a stop is still handed over, and its
    // file with it. `fetch_and_store` then looks at the service again.
    if (found->second.answer) {
        std::optional<UcfAnswer> taken = std::move(found->second.answer);
        erase(found);
        return taken;
    }
    if (found->second.ended) {
        if (ended_by)
            *ended_by = found->second.ended_by;
        erase(found);
        return std::nullopt;
    }
    // The client may spend one span on connecting and one on data, hence twice the span plus the
    // allowance. A wait of 4 s is forgotten 2 * 4 + 10 = 18 s after it gave up.
    found->second.abandoned = true;
    found->second.forget_at =
        CoordinatedTimeService::now() + csw::base::time_spec::from(2 * span + late_answer_allowance);
    _forget_order.emplace(found->second.forget_at, id);
    return std::nullopt;
}

void ucf_exchanges::forget_service(std::uint32_t service)
{
    {
        const std::lock_guard lock(_mutex);
        // The pairs sort by service, then id, so a service's exchanges are neighbours. With (3,7),
        // (5,2), (5,9) and (6,1), service 5 starts at (5,2) and the loop stops at (6,1).
        auto it = _by_service.lower_bound({service, 0});
        while (it != _by_service.end() && it->first == service) {
            const auto found = _exchanges.find(it->second);
            // Advanced before `end`, which may erase the very entry that `it` points to.
            ++it;
            end(found, "its service has stopped");
        }
    }
    // One condition variable serves the waits for all ids and those in `lead`, so all must wake
    // and test their own condition; waking one could pick a thread that has nothing to do. The
    // mutex is released first, so that they do not wake only to block on it.
    _answered.notify_all();
}

// Walks the service's exchanges as `forget_service` does, but ends only those that `ends` picks.
// `ends` runs with `_mutex` held, so it must not call back into this table.
template <typename Ends>
void ucf_exchanges::end_of_service(std::uint32_t service, Ends ends, const char* what, const char* reason)
{
    {
        const std::lock_guard lock(_mutex);
        auto it = _by_service.lower_bound({service, 0});
        while (it != _by_service.end() && it->first == service) {
            const auto found = _exchanges.find(it->second);
            ++it;
            const std::optional<UcfPendingRequest>& request = found->second.request;
            // An empty request means that the answer is already in, since `answer` takes the
            // request out. A given-up exchange still has its request, so it is looked at too and
            // may be erased.
            if (found->second.ended || !request || !ends(*request))
                continue;
            // The line is written before `end`, which may erase the exchange that `request` and
            // `found` refer to.
            OZU_INFO(csw::logging::get_logger(log_tag::ozu_bcdgw), "UCF: the MPD of service ", service, what,
                     request->url, "; request ", found->first, " ends");
            end(found, reason);
        }
    }
    _answered.notify_all();
}

void ucf_exchanges::end_unlisted(std::uint32_t service, const dash_segment_listing& listing,
                                 const dash_segment_listing* served)
{
    end_of_service(
        service,
        [&](const UcfPendingRequest& request) {
            return !listing.lists(request.url) && !(served && served->names(request.url));
        },
        " no longer lists ", "the service's MPD no longer lists the segment");
}

void ucf_exchanges::end_from_origins_left(std::uint32_t service, const std::set<std::string>& origins)
{
    // The recorded URL is the unicast one, so its origin comes from the same function that `fetch`
    // used on it. An empty set of origins ends all the unanswered fetches of the service.
    end_of_service(
        service, [&](const UcfPendingRequest& request) { return origins.count(dash_origin_of(request.url)) == 0; },
        " no longer names the origin of ", "its service has moved to another server");
}

void ucf_exchanges::end_all()
{
    {
        const std::lock_guard lock(_mutex);
        // Set under the same lock as the sweep below: an `add_pending` that came earlier has its
        // exchange ended here, and one that comes later is turned away.
        _ended = true;
        for (auto it = _exchanges.begin(); it != _exchanges.end();)
            end(it++, "the middleware stops");
    }
    _answered.notify_all();
}

void ucf_exchanges::resume()
{
    const std::lock_guard lock(_mutex);
    _ended = false;
}

// Given-up exchanges whose time has passed still count until the next `add_pending` drops them.
std::size_t ucf_exchanges::size() const
{
    const std::lock_guard lock(_mutex);
    return _exchanges.size();
}

void ucf_exchanges::drop_expired()
{
    const csw::base::time_spec now = CoordinatedTimeService::now();
    // The marks are ordered by time, so the loop stops at the first that is not yet due.
    while (!_forget_order.empty() && _forget_order.begin()->first < now) {
        const auto mark = _forget_order.begin();
        const auto found = _exchanges.find(mark->second);
        // A mark may outlive its exchange, and its id may have been taken by another since. Only
        // an exchange given up with exactly this forget time is the one that the mark stands for.
        if (found != _exchanges.end() && found->second.abandoned && found->second.forget_at == mark->first)
            erase(found);
        _forget_order.erase(mark);
    }
}

// `found` is invalid afterwards if the exchange was given up. Any other stays in the table, so
// that its waiter wakes, reads the reason and erases it. `reason` is kept as a bare pointer, so it
// must be a string literal or live as long.
void ucf_exchanges::end(std::map<std::uint32_t, exchange>::iterator found, const char* reason)
{
    if (found->second.abandoned) {
        erase(found);
        return;
    }
    found->second.ended = true;
    found->second.ended_by = reason;
}

void ucf_exchanges::erase(std::map<std::uint32_t, exchange>::iterator found)
{
    // Goes first, because it reads the service and the id out of the exchange that the next
    // statement destroys.
    _by_service.erase({found->second.service, found->first});
    _exchanges.erase(found);
}

bool ucf_exchanges::lead(const std::string& uri, std::chrono::milliseconds span)
{
    std::unique_lock lock(_mutex);
    const auto found = _flights.find(uri);
    if (found == _flights.end()) {
        _flights.emplace(uri, ++_lastFlight);
        return true;
    }
    // The number tells this fetch from a later one of the same URI. If fetch 7 lands and fetch 8
    // starts before this thread wakes, 8 differs from 7 and the wait still ends.
    const std::uint64_t flight = found->second;
    OZU_DEBUG(csw::logging::get_logger(log_tag::ozu_bcdgw), "UCF: ", uri, " is being fetched; waiting for that fetch");
    _answered.wait_for(lock, span, [&] {
        const auto now = _flights.find(uri);
        return now == _flights.end() || now->second != flight;
    });
    return false;
}

void ucf_exchanges::landed(const std::string& uri)
{
    {
        const std::lock_guard lock(_mutex);
        _flights.erase(uri);
    }
    _answered.notify_all();
}

bool ucf_exchanges::wanted(std::uint32_t id) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _exchanges.find(id);
    return found != _exchanges.end() && !found->second.abandoned && !found->second.ended && !found->second.answer;
}

std::optional<UcfPendingRequest> ucf_exchanges::answer(std::uint32_t id, UcfAnswer answer)
{
    std::optional<UcfPendingRequest> request;
    {
        const std::lock_guard lock(_mutex);
        const auto found = _exchanges.find(id);
        if (found == _exchanges.end() || found->second.abandoned || found->second.ended || found->second.answer) {
            // Nobody waits for it any more, or never did.
            if (found != _exchanges.end()) {
                request = std::move(found->second.request);
                // An exchange that already holds an answer stays for its waiter. Its request has
                // gone, so a second answer returns none. A given-up or ended one still returns its
                // request, which lets the callback log the late response.
                if (found->second.abandoned || found->second.ended)
                    erase(found);
            }
            remove_answer_file(answer);
            return request;
        }
        request = std::move(found->second.request);
        // An optional that was moved from still reports a value. The reset makes it test as empty,
        // which `end_of_service` relies on to leave answered exchanges alone.
        found->second.request.reset();
        found->second.answer = std::move(answer);
    }
    _answered.notify_all();
    return request;
}

// The callback.

HttpClientCallbackImplGW::HttpClientCallbackImplGW(std::shared_ptr<ucf_exchanges> exchanges)
    : _exchanges(std::move(exchanges))
{}

// Whatever the outcome, it ends in one call of `answer`. The answer starts out as a failure and
// turns into a success only once the body is written whole, so a bad status or a failed write
// wakes the waiter at once instead of leaving it to time out.
void HttpClientCallbackImplGW::http_get_response(const http_response& response, std::uint32_t)
{
    auto* const logger = csw::logging::get_logger(log_tag::ozu_bcdgw);
    const std::uint32_t id = response.messageId;
    OZU_TRACE(logger, "UCF: Http client Callback get response for UCF:   ", id);
    OZU_INFO(logger, "UCF: HTTP Request ID ", id, " status code is:  ", response.statusCode);
    UcfAnswer answer;
    if (response.statusCode == http_response::ok && !_exchanges->wanted(id)) {
        // Its player gave up, or its service or the middleware stopped: the body is not worth its memory.
        OZU_INFO(logger, "UCF: nobody waits for the answer of request ", id, " any more; its body is dropped");
    } else if (response.statusCode == http_response::ok) {
        // The message id keeps the bodies of different requests apart: request 12 is written to
        // "temp_12" on the RAM mount.
        const std::string path = file::map_path(fetched_body_prefix + std::to_string(id), file::MOUNT_RAM);
        OZU_ERROR(logger, " UCF: sizeof=", 1);
        const std::size_t length = body_length(response);
        if (write_body(path, response.bytes, length)) {
            OZU_ERROR(logger, "UCF: http response recieved . File location is ", path, " File Size ", length,
                      "request ID got ", id);
            answer = {path, true};
        } else {
            OZU_ERROR(logger, "UCF: could not write the body of request ", id, " to ", path);
        }
    } else {
        OZU_ERROR(logger, "UCF: Unable to download file over unicast for the request ID ", id);
    }
    const std::optional<UcfPendingRequest> request = _exchanges->answer(id, std::move(answer));
    // No event for an id that the table does not hold, or that was answered before: the request's
    // times, service and URL are not there to log.
    if (!request)
        return;
    const csw::base::time_spec now = CoordinatedTimeService::now();
    csw::logging::log_event(HTTPResponseForUFC(now.seconds, now.microseconds(), request->seconds, request->microseconds,
                                               request->moreThanTwoMisses, request->service, request->url,
                                               static_cast<std::uint16_t>(response.statusCode), request->kind));
}

// An empty answer is a failure, which wakes the waiter straight away. The returned request is
// ignored, so no response event is logged.
void HttpClientCallbackImplGW::http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t)
{
    _exchanges->answer(messageId, {});
}

// The fallback.

dash_unicast_fallback::dash_unicast_fallback(ddf_file_store& store)
    : _store(store), _callback(std::make_shared<HttpClientCallbackImplGW>(_exchanges))
{}

bool dash_unicast_fallback::is_fetched_body(const std::string& location)
{
    // Only the beginning is compared, so what follows the prefix is not checked. A location
    // shorter than the prefix does not match.
    const std::string prefix = file::map_path(fetched_body_prefix, file::MOUNT_RAM);
    return location.compare(0, prefix.size(), prefix) == 0;
}

bool dash_unicast_fallback::getUnicastUrlForPath(const std::string& url, std::string& unicast_url)
{
    const std::size_t slash = url.find('/');
    if (slash == std::string::npos) {
        OZU_ERROR(csw::logging::get_logger(log_tag::ozu_bcdgw), " UCF: couldn't find service_ID in path :  ", url);
        return false;
    }
    unicast_url = "http://" + url.substr(slash + 1);
    OZU_ERROR(csw::logging::get_logger(log_tag::ozu_bcdgw), " UCF: path for Unicast fetch", unicast_url);
    return true;
}

void dash_unicast_fallback::reset_segment_request_count(std::uint32_t service)
{
    const std::lock_guard lock(_windowMutex);
    _windows.erase(service);
}

// To be called after the store has counted the stop. A miss under way then either sees the new
// count, or has already left its window or exchange where this finds it.
void dash_unicast_fallback::service_stopped(std::uint32_t service)
{
    reset_segment_request_count(service);
    _exchanges->forget_service(service);
}

// To be called once the store's `lists_segment` goes by the new MPD: `fetch_and_store` records its
// exchange first and asks the store second, so a fetch is caught on one side or the other.
void dash_unicast_fallback::listing_changed(std::uint32_t service, const dash_segment_listing& listing,
                                            const dash_segment_listing* served)
{
    _exchanges->end_unlisted(service, listing, served);
}

void dash_unicast_fallback::origins_changed(std::uint32_t service, const std::set<std::string>& origins)
{
    _exchanges->end_from_origins_left(service, origins);
}

void dash_unicast_fallback::stop_all()
{
    _exchanges->end_all();
}

void dash_unicast_fallback::resume()
{
    _exchanges->resume();
}

std::size_t dash_unicast_fallback::exchanges() const
{
    const std::size_t held = _exchanges->size();
    const std::lock_guard lock(_windowMutex);
    return held + _windows.size();
}

bool dash_unicast_fallback::within_window(std::uint32_t service, std::uint64_t stops, std::uint32_t duration)
{
    const csw::base::time_spec now = CoordinatedTimeService::now();
    const std::lock_guard lock(_windowMutex);
    // A stop counts before it forgets the window: a miss that reads the count first has its window forgotten after.
    if (_store.stops_of(service) != stops)
        return false;
    window& counted = _windows[service];
    // Only the first miss sets the end; later ones just count, also after the window has closed.
    // With segments of 6 s and a first miss at 100 s, the window ends at 112 s: a miss at 112 is
    // still inside, one at 113 is not. The cast widens the duration before it is doubled.
    if (counted.misses++ == 0)
        counted.end = now + csw::base::time_spec{2 * static_cast<std::int64_t>(duration), 0};
    OZU_TRACE(_store.logger(), "UCF: UnicastfetchforDASH :: ", 1, "   Err404_count::  ", counted.misses);
    return !(counted.end < now);
}

// Windows are made only by `within_window`, which `decide` calls for setting 1 and a service not
// otherwise allowed. For other fetches this gives 0, unless an earlier miss left a window.
std::uint64_t dash_unicast_fallback::misses_of(std::uint32_t service) const
{
    const std::lock_guard lock(_windowMutex);
    const auto found = _windows.find(service);
    return found == _windows.end() ? 0 : found->second.misses;
}

std::uint32_t dash_unicast_fallback::open(const std::string& url, std::uint32_t service, std::uint64_t stops,
                                          std::uint64_t* handle)
{
    auto* const gateway = _store.gateway();
    // Without a gateway the duration is 0, and so are the waits derived from it: `lead` and `wait`
    // then return without sleeping.
    const std::uint32_t duration = gateway ? gateway->getMaxSegmentDuration() : 0;
    OZU_DEBUG(_store.logger(), "UCF :  Segment duration:  ", duration);
    const char* refusal = "";
    switch (decide(service, stops, duration, refusal)) {
    case verdict::fetch:
        return fetch(url, service, stops, duration, handle);
    case verdict::refuse:
        OZU_ERROR(_store.logger(), "REPORT 404 ERROR FOR - sending the DFFFileOpen result");
        OZU_DEBUG(_store.logger(), refusal);
        _store.reportDDFFileOpenResult(url, service, 0);
        return 0;
    // Unlike a refusal, this returns 0 without reporting a result to the player.
    case verdict::fail:
        break;
    }
    return 0;
}

// The order matters: a service that may use unicast is fetched for whatever the setting, also out
// of coverage, and its misses open no window. An empty `allowed` counts as not allowed. The
// setting decides only for the rest, while in coverage.
dash_unicast_fallback::verdict dash_unicast_fallback::decide(std::uint32_t service, std::uint64_t stops,
                                                             std::uint32_t duration, const char*& refusal)
{
    auto* const logger = _store.logger();
    const std::optional<bool> allowed = _store.unicast_allowed(service);
    if (allowed)
        OZU_DEBUG(logger, "service id ", service, " service type is ", *allowed);
    if (_store.out_of_coverage() && !allowed.value_or(false)) {
        refusal = "Unicast fetch is not supported in loopback mode ";
        return verdict::refuse;
    }
    const std::uint32_t setting = OzuParamsManager::getInstance()->getUnicastFetchForDASH();
    if (allowed.value_or(false)) {
        OZU_DEBUG(logger, "UCF: UnicastfetchforDASH ::", setting);
        return verdict::fetch;
    }
    switch (setting) {
    case 0:
        refusal = "Unicast fetch is not supported ";
        return verdict::refuse;
    case 1:
        if (!within_window(service, stops, duration)) {
            refusal = "UCF: Unicast fetch is supported only for first 2 segment ";
            return verdict::refuse;
        }
        return verdict::fetch;
    case 2:
        OZU_DEBUG(logger, "UCF: UnicastfetchforDASH ::", setting);
        return verdict::fetch;
    default:
        OZU_ERROR(logger,
                  "UCF: Error UnicastfetchforDASH value should be 0,1 or 2 check the provisioning file, "
                  "UnicastfetchforDASH :   ",
                  setting);
        return verdict::fail;
    }
}

std::uint32_t dash_unicast_fallback::fetch(const std::string& url, std::uint32_t service, std::uint64_t stops,
                                           std::uint32_t duration, std::uint64_t* handle)
{
    auto* const logger = _store.logger();
    OZU_DEBUG(logger, "UCF:  Attempting unicast");
    std::string unicast_url;
    if (!getUnicastUrlForPath(url, unicast_url)) {
        OZU_ERROR(logger, "UCF: cannot convert from filename to path  ");
        OZU_DEBUG(logger, "UCF: REPORT 404 ERROR FOR ", url, " Cannot request thru unicast");
        return 0;
    }
    OZU_DEBUG(logger, "UCF: File URL for unicast fetch   ", unicast_url);
    const std::string origin = dash_origin_of(unicast_url);
    // Asked before `lead`, so that a refused URL never becomes a fetch that others wait for.
    if (const char* const refusal = refusal_of(service, origin, unicast_url)) {
        OZU_ERROR(logger, "UCF: ", unicast_url, " is not fetched for service ", service, ": ", refusal);
        return 0;
    }
    // One fetch a segment, however many players miss it: the host's fetches of an origin are few.
    if (!_exchanges->lead(url, std::chrono::seconds(duration))) {
        OZU_DEBUG(logger, "UCF: ", url, " was fetched for another player");
        return open_if_stored(url, service, stops, handle);
    }
    std::optional<std::string> body;
    // Looked at only after leading: an earlier fetch may have landed between this player's miss
    // and `lead`, and the segment would otherwise be fetched twice.
    if (!_store.uri_location_map().find(url)) // else stored since this player looked
        body = fetch_and_store(url, unicast_url, origin, service, stops, duration);
    // Each path after a true `lead` must come through here. Otherwise the URI would stay marked as
    // being fetched, and later misses of it would wait out their span without any of them
    // fetching. It comes before the opening, so that the others can look at the store at once.
    _exchanges->landed(url);
    if (!body)
        return open_if_stored(url, service, stops, handle);
    OZU_INFO(logger, "UCF: Opening file ", *body, " associted with uri key ", url);
    const std::optional<std::uint64_t> adopted = _store.open_and_adopt(url, service, stops, *body);
    if (!adopted) {
        // Broadcast, or another fetch, may have stored the segment since, and taken the body's place: that is what the
        // player gets, and the body was never opened. Only a body that its entry still names failed to open.
        const std::optional<std::string> now = _store.location_of(url);
        if (now && *now != *body) {
            OZU_INFO(logger, "UCF: ", url, " was stored at ", *now, " in place of the fetched body ", *body,
                     "; the player gets what was stored");
            return open_if_stored(url, service, stops, handle);
        }
        if (!now) {
            OZU_INFO(logger, "UCF: the fetched body ", *body, " of ", url, " left the store before it was opened");
            return 0;
        }
        OZU_ERROR(logger, "UCF: Cannot open file ", *body);
        return 0;
    }
    *handle = *adopted;
    // A handle of 0 is no open file: the miss ends here, with no success reported.
    if (*handle == 0)
        return 0;
    OZU_DEBUG(logger, "UCF: Opening file file  with fd ", *handle, " sending ddffileopen result");
    _store.reportDDFFileOpenResult(url, service, 1);
    return 1;
}

// The reasons are string literals, so callers may keep the pointer. An empty origin is refused
// without asking the store.
const char* dash_unicast_fallback::refusal_of(std::uint32_t service, const std::string& origin,
                                              const std::string& unicast_url) const
{
    // Only the origins of the service's own MPD: a player must not turn the device into a proxy.
    if (origin.empty() || !_store.is_unicast_origin(service, origin))
        return "its origin is not one that the service's MPD names";
    // Nor a segment of a Representation that the MPD dropped, or never listed.
    if (!_store.lists_segment(service, unicast_url))
        return "the service's MPD does not list it";
    return nullptr;
}

std::uint32_t dash_unicast_fallback::open_if_stored(const std::string& url, std::uint32_t service, std::uint64_t stops,
                                                    std::uint64_t* handle)
{
    if (!_store.uri_location_map().find(url))
        return 0;
    OZU_DEBUG(_store.logger(), "UCF: ", url, " was stored meanwhile");
    return _store.open_stored(url, service, stops, handle);
}

// Once a successful answer is taken, its file belongs to this method: each way out removes it,
// until `add_fetched` succeeds and the store has it.
std::optional<std::string> dash_unicast_fallback::fetch_and_store(const std::string& url,
                                                                  const std::string& unicast_url,
                                                                  const std::string& origin, std::uint32_t service,
                                                                  std::uint64_t stops, std::uint32_t duration)
{
    auto* const logger = _store.logger();
    auto* const manager = _store.manager();
    const auto client = manager ? manager->getHttpClient() : nullptr;
    if (!client) {
        OZU_ERROR(logger, "UCF: no HTTP client for ", unicast_url);
        return std::nullopt;
    }
    const std::uint32_t id = client->getMessageID();
    // In milliseconds, and as long as the wait below: a duration of 6 gives 6000 for connecting,
    // 6000 for data, and a wait of 6 s.
    const std::uint32_t timeout = duration * 1000;
    OZU_DEBUG(logger, "UCF: HTTP Request ID sent ", id, "for file URL  ", unicast_url, "HttpClientTimeout", timeout);

    const csw::base::time_spec now = CoordinatedTimeService::now();
    UcfPendingRequest pending;
    pending.seconds = now.seconds;
    pending.microseconds = now.microseconds();
    // The current miss is already counted, so the third miss of a window is the first to give 1.
    pending.moreThanTwoMisses = misses_of(service) > 2 ? 1 : 0;
    pending.service = service;
    pending.url = unicast_url;
    pending.kind = OzuParamsManager::getInstance()->getUnicastFetchForDASH() == 1 ? 1 : 2;
    // Recorded before the GET is sent: the callback may run before `get` returns, and the answer
    // of an unknown id is dropped.
    if (!_exchanges->add_pending(id, pending)) {
        OZU_ERROR(logger, "UCF: the middleware is stopping; ", unicast_url, " is not fetched");
        return std::nullopt;
    }
    // A stop counts before it ends its service's waits, and a new MPD's listing and origins are set before its
    // service's fetches are looked at: one that this misses finds the exchange and ends it.
    if (_store.stops_of(service) != stops) {
        OZU_ERROR(logger, "UCF: service ", service, " has stopped; ", unicast_url, " is not fetched");
        // No GET was sent, so no callback will clear this exchange; it has to be taken out here.
        _exchanges->withdraw(id);
        return std::nullopt;
    }
    if (const char* const refusal = refusal_of(service, origin, unicast_url)) {
        OZU_ERROR(logger, "UCF: ", unicast_url, " is no longer fetched for service ", service, ": ", refusal);
        _exchanges->withdraw(id);
        return std::nullopt;
    }

    http_request request;
    request.url = unicast_url;
    // The body comes in `response.bytes`, and the callback writes the file itself, so that a body
    // nobody waits for never takes up RAM file space.
    request.storeInFile = false;
    request.messageId = id;
    request.connectionTimeout = timeout;
    request.dataTimeout = timeout;
    request.apnFeatureName = "default";
    if (!client->get(request, _callback)) {
        // Refused, as once the manager's stop has ended the requests: no answer or notice will come.
        OZU_ERROR(logger, "UCF: HTTP request ", id, " for ", unicast_url, " was refused");
        // Answering with a failure and collecting it with a zero wait clears the exchange. Should
        // a callback have answered first, the wait returns that answer instead, and its file is
        // removed.
        _exchanges->answer(id, {});
        if (const std::optional<UcfAnswer> left = _exchanges->wait(id, std::chrono::milliseconds(0)))
            remove_answer_file(*left);
        return std::nullopt;
    }
    OZU_DEBUG(logger, "UCF: Sent http request");
    OZU_DEBUG(logger, "UCF: waiting for HTTP callback ", id, "   for   ", unicast_url);

    const char* ended_by = nullptr;
    const std::optional<UcfAnswer> answer = _exchanges->wait(id, std::chrono::seconds(duration), &ended_by);
    if (!answer && ended_by) {
        OZU_INFO(logger, "UCF: the wait for HTTP request ", id, " for ", unicast_url, " has ended: ", ended_by);
        return std::nullopt;
    }
    // After a time-out there is no file to remove here: the exchange stays marked as given up, and
    // `answer` drops the late body.
    if (!answer) {
        OZU_ERROR(logger, "HTTP callback never happen so breaking  after segment duration elapsed  ");
        return std::nullopt;
    }
    OZU_DEBUG(logger, "UCF: HTTP Request ID got  ", id, " before break for file URL  ", unicast_url);
    if (!answer->success)
        return std::nullopt;
    // The service's MPD may have dropped the origin or the segment's Representation while the fetch was out: its
    // answer is no longer the service's.
    if (const char* const refusal = refusal_of(service, origin, unicast_url)) {
        OZU_ERROR(logger, "UCF: the answer of ", id, " for ", unicast_url, " is dropped: ", refusal);
        remove_answer_file(*answer);
        return std::nullopt;
    }
    OZU_DEBUG(logger, "UCF: the answer of ", id, " for ", unicast_url, " is stored");
    ddf_file_info info(answer->path, false);
    info.service = service;
    // A segment that broadcast, or another fetch, stored since the look stays, and is what the player gets.
    if (!_store.add_fetched(url, info)) {
        OZU_INFO(logger, "UCF: the answer of ", id, " for ", unicast_url,
                 " is dropped: the segment was stored meanwhile");
        // The store did not take the body, so nothing else would remove its file.
        remove_answer_file(*answer);
        return std::nullopt;
    }
    // A stop of the service, or an MPD that dropped the segment or its origin, may have come between the look and the
    // store: looked at again once stored, such an answer leaves the store.
    const char* const refusal =
        _store.stops_of(service) != stops ? "its service has stopped" : refusal_of(service, origin, unicast_url);
    if (refusal) {
        OZU_ERROR(logger, "UCF: the answer of ", id, " for ", unicast_url, " is taken back: ", refusal);
        // The entry is in the store by now and players may have found it, so the body is withdrawn
        // through the store and not removed here directly.
        _store.withdraw_fetched(url, answer->path);
        return std::nullopt;
    }
    _store.fetched_body_kept(url, answer->path);
    return answer->path;
}

} // namespace ozu
