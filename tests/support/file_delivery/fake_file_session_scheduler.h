/*
 * Stands in for the session scheduler with plain maps that a test fills and reads. Registrations
 * of each kind go through one helper that hands out handles, and nothing here calls a subscriber:
 * the test picks it from its table and calls it. Queries read the maps as they are at that moment,
 * while requests for replays and resets are only written down. Changed start times take a second
 * path, a growing stamp per service, which tells a caller what moved since its last question.
 */
#pragma once

#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <set>
#include <utility>
#include <vector>

namespace ozu::test {

/// Answers from its public members and keeps its subscribers there, by handle, for the test to call. It has no lock.
class fake_file_session_scheduler : public FileSessionSchedulerInterface
{
public:
    template <typename Subscriber>
    struct subscription
    {
        std::uint32_t service;
        Subscriber subscriber;
    };

    // Handles only grow, so walking the map visits subscribers in the order they registered.
    template <typename Subscriber>
    using subscriptions = std::map<std::uint32_t, subscription<Subscriber>>;
    using occurrence = std::pair<std::uint32_t, std::uint32_t>; ///< A service and a session index.

    // clang-format off
    std::uint32_t registerForSessionUpdates(std::uint32_t service, session_subscriber subscriber) override
    { return add(session_subscribers, service, subscriber); }
    std::uint32_t registerForFileUpdates(std::uint32_t service, file_subscriber subscriber) override
    { return add(file_subscribers, service, subscriber); }
    // The entry keeps `all_services` as its service, so a test that picks subscribers by service
    // has to match that value as well.
    std::uint32_t registerForAllSessionUpdates(session_subscriber subscriber) override
    { return add(session_subscribers, all_services, subscriber); }
    std::uint32_t registerForAllFileUpdates(file_subscriber subscriber) override
    { return add(file_subscribers, all_services, subscriber); }
    // A service listed in `without_carousels` gets 0, the same answer as an empty subscriber, and
    // leaves no entry.
    std::uint32_t registerForCarouselIntervalUpdates(std::uint32_t service, carousel_subscriber subscriber) override
    { return without_carousels.count(service) != 0 ? 0 : add(carousel_subscribers, service, subscriber); }

    // An unknown handle, 0 included, erases nothing.
    void deregisterForSessionUpdates(std::uint32_t handle) override { session_subscribers.erase(handle); }
    void deregisterForFileUpdates(std::uint32_t handle) override { file_subscribers.erase(handle); }
    void deregisterForCarouselIntervalUpdates(std::uint32_t handle) override { carousel_subscribers.erase(handle); }

    void notifyPastFileStartEvents(std::uint32_t handle) override { replays.push_back(handle); }
    void notifyPastCarouselIntervalEvents(std::uint32_t handle) override { replays.push_back(handle); }

    void resetCarouselIntervals(std::uint32_t service, std::uint32_t index) override
    { carousel_resets.emplace_back(service, index); }
    // A missing interval reads as 0: `interval` is then overwritten with 0, the answer is false,
    // and the lookup leaves a zero entry in the map.
    bool getCarouselIntervalInSeconds(std::uint32_t service, std::uint32_t index, std::uint64_t& interval) override
    { return (interval = carousel_intervals[{service, index}]) != 0; }

    // Any time but 0 counts as future, as no clock is consulted.
    bool isFutureTransmissionScheduledForFile(std::uint32_t service, const std::string& uri) override
    { return getNextFileStartTime(service, uri) != 0; }
    void getServiceInfo(ServiceInfoMap& services) override { ++whole_info_reads; services = service_info; }
    bool getServiceInfoOf(std::int32_t service, FSSServiceInfo& info) override
    {
        ++service_info_reads;
        const auto found = service_info.find(service);
        // The comma yields true after the copy; for an unknown service `info` stays untouched.
        return found != service_info.end() && (info = found->second, true);
    }
    std::uint64_t getNextFileStartTime(std::uint32_t service, const std::string& uri) override
    {
        const auto found = next_file_starts.find({service, uri});
        return found == next_file_starts.end() ? 0 : found->second;
    }
    std::uint64_t getLastSessionScheduledEvent(std::uint32_t service) override { return last_session_stops[service]; }
    // clang-format on
    /// The services given to `set_next_start` since the stamp.
    std::uint64_t nextStartsChangedSince(std::uint64_t stamp, std::vector<std::uint32_t>& services) override
    {
        // Appends without clearing `services`, each service once however many of its files
        // changed. After `set_next_start` for 7 and then 8, asking with stamp 1 adds only 8 and
        // returns 2, the stamp to ask with next.
        for (const auto& [service, at] : _changed_at) {
            if (at > stamp)
                services.push_back(service);
        }
        return _stamp;
    }

    /// Sets the next start of the file, as a reading of its schedule does, which `nextStartsChangedSince` tells.
    void set_next_start(std::uint32_t service, const std::string& uri, std::uint64_t time)
    {
        next_file_starts[{service, uri}] = time;
        // Setting the same time again still counts as a change.
        _changed_at[service] = ++_stamp;
    }

    subscriptions<session_subscriber> session_subscribers;
    subscriptions<file_subscriber> file_subscribers;
    subscriptions<carousel_subscriber> carousel_subscribers;
    std::vector<std::uint32_t> replays; ///< The handles that asked for past events.
    std::vector<occurrence> carousel_resets;

    ServiceInfoMap service_info;
    std::size_t whole_info_reads = 0;   ///< of every service's sessions and files
    std::size_t service_info_reads = 0; ///< of one service's sessions and files
    std::map<occurrence, std::uint64_t> carousel_intervals;
    /// Written by the test at will for `getNextFileStartTime`; through `set_next_start` for `nextStartsChangedSince`.
    std::map<std::pair<std::uint32_t, std::string>, std::uint64_t> next_file_starts;
    std::map<std::uint32_t, std::uint64_t> last_session_stops;
    std::set<std::uint32_t> without_carousels; ///< services that deliver no carousels

private:
    template <typename Subscriber>
    std::uint32_t add(subscriptions<Subscriber>& table, std::uint32_t service, const Subscriber& subscriber)
    {
        if (!subscriber)
            return 0;
        // Incrementing first keeps 0 free to mean refusal. The three tables share the counter: a
        // session subscriber given 1 and a file subscriber given 2 can't be confused in `replays`.
        table[++_last_handle] = {service, subscriber};
        return _last_handle;
    }

    std::uint32_t _last_handle = 0;
    std::uint64_t _stamp = 0;
    // The stamp of each service's latest change; earlier ones are overwritten.
    std::map<std::uint32_t, std::uint64_t> _changed_at;
};

} // namespace ozu::test
