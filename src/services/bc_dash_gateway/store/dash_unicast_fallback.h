#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/time_value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace ozu {

class dash_segment_listing;
class ddf_file_store;

/// A fetch that waits for its answer.
struct UcfPendingRequest
{
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
    std::uint32_t moreThanTwoMisses = 0;
    std::uint32_t service = 0;
    std::string url;
    std::uint32_t kind = 2; ///< 1 when UnicastFetchForDASH is 1
};

struct UcfAnswer
{
    std::string path; ///< the fetched body, in the in-memory file system
    bool success = false;
};

/// Hands the answers of the fallback's fetches to the connection threads that wait for them. An answer that comes
/// after its waiter gave up, or that nobody asked for, is dropped with its file. Any thread may call.
///
/// The table holds the fetches that are waited for and those given up in the last moments: a given-up exchange waits
/// for its late answer, which the HTTP client gives within its connection and data time-outs (each the wait's span),
/// for twice the span and `late_answer_allowance` more, by the coordinated time, and is dropped then; a stop of its
/// service drops it at once, and wakes the service's waiters with nothing. Each new fetch drops those whose time has
/// passed, found by their time, so that it costs what it drops plus a logarithm of the table; a stop finds its
/// service's exchanges by the service, and costs those.
class ucf_exchanges
{
public:
    static constexpr std::chrono::seconds late_answer_allowance{10};

    /// Records the fetch; false, with nothing recorded, once `end_all` has run.
    bool add_pending(std::uint32_t id, UcfPendingRequest request);
    /// Forgets the exchange, whose GET is not sent.
    void withdraw(std::uint32_t id);
    /// Takes the answer, or gives up after `span` (or at a stop of the request's service) and frees the answer that
    /// may still come. When the wait ends with nothing before `span` has passed, `ended_by`, if given, is set to why
    /// (a stop, or an MPD that no longer lists the segment); after a time-out it is set to null.
    std::optional<UcfAnswer> wait(std::uint32_t id, std::chrono::milliseconds span, const char** ended_by = nullptr);
    /// Whether a waiter may still take the answer of `id`: its exchange is held, not answered yet, and neither given
    /// up nor ended by a stop. A stop may land just after a true; `answer` then frees the answer's file.
    bool wanted(std::uint32_t id) const;
    /// Sets the answer; returns the request, which leaves the table, when it was pending. The answer of an exchange
    /// that nobody waits for any more, given up or ended, is dropped with its file.
    std::optional<UcfPendingRequest> answer(std::uint32_t id, UcfAnswer answer);
    /// Forgets the given-up fetches of `service`, and ends the waits for its others.
    void forget_service(std::uint32_t service);
    /// The same for the fetches of `service` whose segment `listing` does not list, nor `served` (if any) name, with a
    /// line for each; an answer already in, which its waiter is about to take, stays. Costs the service's exchanges.
    void end_unlisted(std::uint32_t service, const dash_segment_listing& listing, const dash_segment_listing* served);
    /// The same for the fetches of `service` from an origin that `origins` leaves out: the service has moved to
    /// other servers. Costs the service's exchanges.
    void end_from_origins_left(std::uint32_t service, const std::set<std::string>& origins);
    /// The middleware stops: forgets the given-up fetches, ends every wait with nothing and records no new fetch
    /// until `resume`.
    void end_all();
    void resume();
    /// The exchanges held.
    std::size_t size() const;

    /// True when no fetch of `uri` is out: the caller's is then, until it calls `landed`. Otherwise waits until the
    /// fetch that is out lands or `span` passes, and returns false; the caller then looks at the store.
    bool lead(const std::string& uri, std::chrono::milliseconds span);
    /// The fetch of `uri` has ended, with its answer stored or not, and those that wait for it look at the store.
    void landed(const std::string& uri);

private:
    struct exchange
    {
        std::optional<UcfPendingRequest> request;
        std::optional<UcfAnswer> answer;
        std::uint32_t service = 0;
        bool abandoned = false;
        bool ended = false;               ///< by a stop, or by an MPD that no longer lists the segment
        const char* ended_by = nullptr;   ///< why it ended, a text that lives for the process
        csw::base::time_spec forget_at{}; ///< of an abandoned exchange
    };

    /// Drops the abandoned exchanges whose late answer can no longer come. The caller holds `_mutex`.
    void drop_expired();
    /// Ends, with a line for each, the fetches of `service` not yet answered whose request `ends` picks: "the MPD of
    /// service", its id, `what` and the URL; `reason` is what their waits end by.
    template <typename Ends>
    void end_of_service(std::uint32_t service, Ends ends, const char* what, const char* reason);
    /// Forgets a given-up exchange, and ends the wait for any other. The caller holds `_mutex`.
    void end(std::map<std::uint32_t, exchange>::iterator found, const char* reason);
    /// Erases the exchange and its place among its service's. The caller holds `_mutex`.
    void erase(std::map<std::uint32_t, exchange>::iterator found);

    mutable std::mutex _mutex;
    std::condition_variable _answered;
    std::map<std::uint32_t, exchange> _exchanges;
    /// The given-up exchanges by `forget_at`. A mark whose exchange has gone since is passed over when its time comes.
    std::multimap<csw::base::time_spec, std::uint32_t> _forget_order;
    /// The exchanges held, by service and id.
    std::set<std::pair<std::uint32_t, std::uint32_t>> _by_service;
    /// The fetches out, by the URI that the players asked for, each with its number: one player fetches a segment
    /// that several miss, and the others wait for it.
    std::map<std::string, std::uint64_t> _flights;
    std::uint64_t _lastFlight = 0;
    bool _ended = false; ///< from `end_all` to `resume`
};

/// The HTTP client's callback of the fallback's fetches. It writes a body to "/ramfs/temp_" and the message id, only
/// while the fetch is still wanted (a body that nobody waits for is dropped unwritten), and may outlive the store.
class HttpClientCallbackImplGW : public http_client_callback_interface
{
public:
    explicit HttpClientCallbackImplGW(std::shared_ptr<ucf_exchanges> exchanges);

    void http_get_response(const http_response& response, std::uint32_t status) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t status) override;

private:
    const std::shared_ptr<ucf_exchanges> _exchanges;
};

/// Fetches a segment that the store lacks from its origin while the player waits: always for a service that may
/// use unicast, else as UnicastFetchForDASH says (0 never, 1 within two segment durations of the service's first miss
/// since its start, 2 always), never out of coverage, and only from an origin that the service's MPD names. Players
/// that miss one segment share one fetch of it: the others wait for it and open what it stored. A wait that ends
/// without an answer looks at the store again, where the broadcast may have put the segment meanwhile. Runs on the
/// connection threads, several at once.
class dash_unicast_fallback
{
public:
    explicit dash_unicast_fallback(ddf_file_store& store);

    /// 1 with the handle of the fetched file, or 0 with the handle 0; 0 too when the service has stopped since
    /// its count of stops was `stops`.
    std::uint32_t open(const std::string& url, std::uint32_t service, std::uint64_t stops, std::uint64_t* handle);

    /// The service's next miss opens a new first-segments window; the other services' stay as they are.
    void reset_segment_request_count(std::uint32_t service);
    /// The service has stopped: its fetches and its window are forgotten, and their waits end with nothing.
    void service_stopped(std::uint32_t service);
    /// The service's MPD has changed to `listing`: its fetches of what that does not list end as at a stop.
    /// While the MPD that `served` lists is still what players read, what it names goes on too.
    void listing_changed(std::uint32_t service, const dash_segment_listing& listing,
                         const dash_segment_listing* served);
    /// The MPDs of the service that players may read, the new one and any still served, name `origins` now: its
    /// fetches from any other origin end as at a stop.
    void origins_changed(std::uint32_t service, const std::set<std::string>& origins);
    /// The middleware stops: every wait for a fetch ends with nothing, and no fetch is sent until `resume`. Called
    /// before the HTTP server joins its connection threads, which may be waiting.
    void stop_all();
    /// The store starts again: misses fetch again.
    void resume();
    /// The fetches held, those waited for and those given up whose late answer may still come, and the windows.
    std::size_t exchanges() const;

    /// "http://" and what follows the first "/" of the URL; false when it has none.
    static bool getUnicastUrlForPath(const std::string& url, std::string& unicast_url);
    /// Whether `location` is where the callback writes a fetched body.
    static bool is_fetched_body(const std::string& location);

private:
    enum class verdict
    {
        fetch,
        refuse,
        fail
    };

    /// The first-segments window of a service: its misses since its first, and when the window ends.
    struct window
    {
        std::uint64_t misses = 0;
        csw::base::time_spec end{};
    };

    /// Why the service may not have `unicast_url` fetched from `origin` now: its MPD does not name the origin, or does
    /// not list the segment; null when it may.
    const char* refusal_of(std::uint32_t service, const std::string& origin, const std::string& unicast_url) const;
    /// `refusal` says why, for a refusal.
    verdict decide(std::uint32_t service, std::uint64_t stops, std::uint32_t duration, const char*& refusal);
    /// Counts the miss in the service's window, which the first miss since its start opens; false when the window
    /// has ended, or when the service has stopped since its count of stops was `stops`.
    bool within_window(std::uint32_t service, std::uint64_t stops, std::uint32_t duration);
    std::uint64_t misses_of(std::uint32_t service) const;
    std::uint32_t fetch(const std::string& url, std::uint32_t service, std::uint64_t stops, std::uint32_t duration,
                        std::uint64_t* handle);
    /// Fetches the segment and stores it under `url`; the location of its body, or none. Sends nothing when the
    /// service has stopped since its count of stops was `stops`, or the middleware is stopping.
    std::optional<std::string> fetch_and_store(const std::string& url, const std::string& unicast_url,
                                               const std::string& origin, std::uint32_t service, std::uint64_t stops,
                                               std::uint32_t duration);
    /// Opens the entry of `url` that another fetch or the broadcast stored; 0, with nothing reported, when there is
    /// none.
    std::uint32_t open_if_stored(const std::string& url, std::uint32_t service, std::uint64_t stops,
                                 std::uint64_t* handle);

    ddf_file_store& _store;
    mutable std::mutex _windowMutex;
    std::map<std::uint32_t, window> _windows; ///< of the running services that have missed since their start
    const std::shared_ptr<ucf_exchanges> _exchanges = std::make_shared<ucf_exchanges>();
    const csw::base::shared_ptr<HttpClientCallbackImplGW> _callback;
};

} // namespace ozu
