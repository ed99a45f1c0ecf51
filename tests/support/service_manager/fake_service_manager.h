/*
 * Stands in for the service manager: what is asked of it is written down as text, and questions
 * are answered from public members that a test fills beforehand. Requests pass through `note`,
 * which builds the line, stores it and returns the one answer that the test has set for them.
 * Listeners sit in `listeners`, or behind a filter when one is installed, and `tell` calls those
 * in `listeners` on the caller's thread. One mutex guards the private records; it is not held
 * while hooks, listeners or the test's functions run, so these may call back into the object.
 */
#pragma once

#include "control/service_manager/interface/hysteresis_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "control/service_manager/interface/service_manager_listener_map.h"
#include "foundation/common/csw/concat.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace ozu::test {

/// Keeps listeners as the service manager does, notes each request, and answers questions from its members. Assign
/// those before other threads ask.
///
///     services->tell(&ServiceManagerListenerInterface::activationConfirmation, 7U);
///     EXPECT_THAT(services->requests(), ElementsAre("activate 7 1"));
class fake_service_manager : public ServiceManagerInterface
{
public:
    // The pointer type of the interfaces, which is not the standard library's.
    template <typename Object>
    using ptr = csw::base::shared_ptr<Object>;

    /// Without a filter, `registerListener` adds to these as well.
    ServiceManagerListenerMap listeners{nullptr};
    // Null until `setHysteresisModule`. From then on `registerListener` and `unregisterListener`
    // go to it, while `addListener` and `removeListener` still work on `listeners` directly.
    ptr<hysteresis_interface> hysteresis;
    std::vector<ptr<UserServiceInterface>> providers;

    // The result of `activate`, `deactivate`, `suspendService` and the two group-call operations.
    // A refused request is noted like an accepted one. A refused `activate` adds no requester, but
    // a refused `deactivate` still takes one away.
    bool accepts_requests = true;
    ptr<ServiceListInfo> streaming_services;
    ptr<ServiceListInfo> fd_services;
    // Only `isMoodService` reads this. It is not derived from `fill_mood_services`, so a test that
    // needs the two to agree sets both.
    std::set<std::uint32_t> mood_services;
    std::function<void(std::map<std::uint32_t, UserServiceInfo>&)> fill_mood_services;
    /// Where unset, the ids are those that `fill_mood_services` fills.
    std::function<void(std::vector<std::uint32_t>&)> list_mood_service_ids;
    std::function<std::optional<ServiceAvailabilityState>(std::uint32_t)> mood_state_of; ///< nothing when unset
    // Where unset, `getDownloadServiceDescription` returns false and leaves the description as it
    // was.
    std::function<bool(std::uint32_t, download_service_description_type&)> describe_service;
    // An entry makes its service active, whatever the value; `activate` and `deactivate` do not
    // change this map.
    std::map<std::uint32_t, std::uint64_t> active_tmgis; ///< by service id
    TmgiList started_tmgis;
    SaiListsData areas;
    std::string interface_name = "lo";
    std::uint32_t interface_index = 1;
    // The three states are atomic, unlike their neighbours, so a test may change them while other
    // threads ask. `roamingNotification` overwrites the two roaming ones.
    std::atomic<bc_coverage_state_enum> coverage{IN_COVERAGE};
    std::atomic<roaming_state> roaming{IN_NETWORK};
    std::atomic<roaming_state> plmn_roaming{IN_NETWORK};
    std::vector<float> excess_snrs;

    /// Gives every listener the notice.
    template <typename Notice, typename... Arguments>
    void tell(Notice notice, const Arguments&... arguments) const
    {
        // The arguments are passed on as const lvalues, not forwarded, so one listener cannot move
        // a value away from the next.
        for (const auto& [handle, listener] : listeners.snapshot()) {
            ((*listener).*notice)(arguments...);
        }
    }

    /// The operations that ask for something to be done, each with its numbers and texts.
    std::vector<std::string> requests() const
    {
        // The returned copy is made before the guard is released, so other threads may go on
        // adding requests while the caller reads it.
        const std::lock_guard lock(_mutex);
        return _requests;
    }

    /// Forgets the requests noted so far, and keeps the room that they took.
    void forget_requests()
    {
        const std::lock_guard lock(_mutex);
        _requests.clear();
    }

    // Needs a filter, as `init` is called on it at once. Install it before the first registration:
    // handles are not carried over.
    void setHysteresisModule(ptr<hysteresis_interface> filter) override
    {
        hysteresis = std::move(filter);
        hysteresis->init();
    }

    // With a filter, the listener is handed to that alone. `tell` then reaches it only by way of
    // what the filter itself has put into `listeners`.
    std::uint32_t registerListener(ptr<ServiceManagerListenerInterface> listener) override
    {
        return hysteresis ? hysteresis->registerListener(std::move(listener)) : addListener(std::move(listener));
    }

    // The handle goes to whichever side is in place now, so it must come from a registration made
    // with the same filter or, like now, with none.
    void unregisterListener(std::uint32_t handle) override
    {
        hysteresis ? hysteresis->unregisterListener(handle) : removeListener(handle);
    }

    /// Tells the listeners, too.
    void roamingNotification(roaming_state state, roaming_state plmnState, bool wifi, bool lte,
                             const std::string& cell) override
    {
        // The states are stored before the listeners are told, so one that calls `getPlmnStates`
        // from inside the notice reads the new values. Listeners get `state` alone; `plmnState` is
        // found only by asking.
        note("roamingNotification", state, plmnState, wifi, lte, cell);
        roaming = state;
        plmn_roaming = plmnState;
        tell(&ServiceManagerListenerInterface::roamingNotification, state);
    }

    std::uint32_t addListener(ptr<ServiceManagerListenerInterface> listener) override
    {
        return listeners.add(std::move(listener));
    }
    void removeListener(std::uint32_t handle) override { listeners.remove(handle); }
    void addUserServiceProvider(ptr<UserServiceInterface> provider) override
    {
        providers.push_back(std::move(provider));
    }

    void setCRHandle(std::uint32_t handle) override { note("setCRHandle", handle); }
    /// Keeps the requesters of each service, as the service manager does.
    bool activate(std::uint32_t id, std::uint32_t handle) override
    {
        // `note` takes the mutex itself and has let it go on return. The guard must come after it,
        // since the mutex is not recursive.
        const bool accepted = note("activate", id, handle);
        const std::lock_guard lock(_mutex);
        // The handles form a set: two activations of service 7 by handle 1 count as one requester,
        // and a single `deactivate` ends both.
        if (accepted)
            _requesters[id].insert(handle);
        return accepted;
    }
    bool deactivate(std::uint32_t id, std::uint32_t handle) override
    {
        // The answer does not decide whether the requester is removed; it is only handed back at
        // the end.
        const bool accepted = note("deactivate", id, handle);
        {
            const std::lock_guard lock(_mutex);
            // The conditions run from left to right: the handle is erased first, and the entry
            // goes only if that left its set empty. An empty set must not stay, because
            // `isRequestedByAnother` would find no trace of the asker in it and report another
            // requester.
            if (const auto found = _requesters.find(id);
                found != _requesters.end() && found->second.erase(handle) != 0 && found->second.empty())
                _requesters.erase(found);
        }
        // Runs with the mutex released, so the hook may itself activate or deactivate services
        // here.
        if (const auto hook = after_withdrawal) // a copy: the hook may take itself away
            hook();
        return accepted;
    }
    /// Run after each `deactivate` has taken the request away, before the caller goes on.
    std::function<void()> after_withdrawal;
    bool isRequestedByAnother(std::uint32_t id, std::uint32_t handle) override
    {
        bool another = false;
        {
            const std::lock_guard lock(_mutex);
            const auto found = _requesters.find(id);
            // With requesters {1}, handle 1 gets false, since it is alone, and handle 2 gets true,
            // since the one entry is not its own. With {1, 2}, handle 1 gets true because of the
            // size. A service without an entry gives false.
            another = found != _requesters.end() && (found->second.size() > 1 || found->second.count(handle) == 0);
        }
        // The answer is already fixed, so a hook that changes the requesters makes it out of date
        // without altering it.
        if (const auto hook = after_question)
            hook();
        return another;
    }
    /// Run after each answer of `isRequestedByAnother`, before the asker has it: what happens between a question and
    /// what the asker does with its answer.
    std::function<void()> after_question;
    bool suspendService(std::uint32_t id) override { return note("suspendService", id); }
    // The line leaves out the areas and frequencies, as in "activateGroupCallService 7 99 1" for
    // service 7, TMGI 99 and handle 1. The handle is not kept as a requester, so
    // `isRequestedByAnother` knows nothing of group calls.
    bool activateGroupCallService(std::uint32_t id, std::uint64_t tmgi, const SaiList&, const FrequencyList&,
                                  std::uint32_t handle) override
    {
        return note("activateGroupCallService", id, tmgi, handle);
    }
    bool deactivateGroupCallService(std::uint32_t id) override { return note("deactivateGroupCallService", id); }
    void setTmgiRetryTimer(std::uint32_t id, std::uint32_t seconds) override { note("setTmgiRetryTimer", id, seconds); }
    void broadcastDataStarted(std::uint32_t id) override { note("broadcastDataStarted", id); }
    void forwardToEmbmsManager() override { note("forwardToEmbmsManager"); }
    void getPLMNListRequest() override { note("getPLMNListRequest"); }
    void getSignalStrength() override { note("getSignalStrength"); }
    std::vector<float> getLastExcessSNRs() override { return excess_snrs; }
    void contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                  std::int32_t type) override
    {
        {
            // The parameters are stored before the line is noted, so whoever sees the line in
            // `requests` also finds them. The inner block ends the lock, which `note` takes again.
            const std::lock_guard lock(_mutex);
            _content_descriptions.push_back(parameters);
        }
        note("contentDescriptionUpdate", tmgi, type);
    }

    /// The parameters of each `contentDescriptionUpdate`, in order.
    std::vector<ContentDescriptionParameters> content_descriptions() const
    {
        const std::lock_guard lock(_mutex);
        return _content_descriptions;
    }

    /// Copies, as the service manager hands out, at what a copy costs.
    ptr<ServiceListInfo> fetchStreamingServiceListInfo() override { return copy_of(streaming_services); }
    ptr<ServiceListInfo> fetchFdServiceListInfo() override { return copy_of(fd_services); }
    ptr<ServiceListInfo> getStreamingServiceListInfo() override { return copy_of(streaming_services); }
    ptr<ServiceListInfo> getFdServiceListInfo() override { return copy_of(fd_services); }
    bool isMoodService(std::uint32_t id) override { return mood_services.count(id) != 0; }
    std::optional<ServiceAvailabilityState> getMoodAvailabilityState(std::uint32_t id) override
    {
        return mood_state_of ? mood_state_of(id) : std::nullopt;
    }
    std::optional<ServiceAvailabilityState> getStreamingAvailabilityState(std::uint32_t id) override
    {
        // Nothing is returned both when there is no list at all and when the list lacks the
        // service.
        if (!streaming_services || streaming_services->services.count(id) == 0)
            return std::nullopt;
        return streaming_services->services.at(id).availabilityState;
    }
    bool isFdServiceListed(std::uint32_t id) override { return fd_services && fd_services->services.count(id) != 0; }
    bool isServiceTmgiActivated(std::uint32_t id) override { return active_tmgis.count(id) != 0; }
    std::uint64_t getActiveTmgiForService(std::uint32_t id) override
    {
        // Zero stands for a service without an entry.
        return isServiceTmgiActivated(id) ? active_tmgis.at(id) : 0;
    }
    bc_coverage_state_enum getBroadcastCoverageState() override { return coverage; }
    void getSaiListsData(SaiListsData& data) override { data = areas; }
    void getSaiListsDataOf(std::uint32_t serviceId, SaiListsData& data) override
    {
        // Replaces whatever `data` held: both group lists come whole, but the map gets at most the
        // entry of this one service. An unknown service leaves the map empty.
        data = {areas.currentSAIGroup, areas.allSAIGroups, {}};
        if (const auto found = areas.serviceSaiMap.find(serviceId); found != areas.serviceSaiMap.end())
            data.serviceSaiMap.insert(*found);
    }

    void getMoodServices(std::map<std::uint32_t, UserServiceInfo>& services) override
    {
        if (fill_mood_services) {
            fill_mood_services(services);
        }
    }

    void getMoodServiceIds(std::vector<std::uint32_t>& ids) override
    {
        // Both ways add to the end of `ids` without clearing it.
        if (list_mood_service_ids) {
            list_mood_service_ids(ids);
            return;
        }
        std::map<std::uint32_t, UserServiceInfo> services;
        getMoodServices(services);
        // The map yields the ids in ascending order, whatever the order of filling: 9 and then 4
        // come out as 4, 9. With neither function set, nothing is added.
        for (const auto& entry : services)
            ids.push_back(entry.first);
    }

    bool getDownloadServiceDescription(std::uint32_t id, download_service_description_type& description) override
    {
        return describe_service && describe_service(id, description);
    }

    void getStartedUserServices(TmgiList& tmgis) override
    {
        // Adds to what the caller already has in the list, and does not replace it.
        tmgis.insert(tmgis.end(), started_tmgis.begin(), started_tmgis.end());
    }

    void getPlmnStates(roaming_state& plmnState, roaming_state& state) override
    {
        plmnState = plmn_roaming;
        state = roaming;
    }

    void getNetworkInterface(std::string& name, std::uint32_t& index) override
    {
        name = interface_name;
        index = interface_index;
    }

private:
    static ptr<ServiceListInfo> copy_of(const ptr<ServiceListInfo>& list)
    {
        return list ? csw::base::make_shared<ServiceListInfo>(*list) : nullptr;
    }

    // Puts a space before each value, so "activate" with 7 and 1 becomes "activate 7 1". The line
    // is built before the lock is taken, and callers that return nothing ignore the result.
    template <typename... Values>
    bool note(std::string request, const Values&... values)
    {
        ((request += csw::base::concat(" ", values)), ...);
        const std::lock_guard lock(_mutex);
        _requests.push_back(std::move(request));
        return accepts_requests;
    }

    // Guards the three records below, and none of the public members.
    mutable std::mutex _mutex;
    std::vector<std::string> _requests;
    std::vector<ContentDescriptionParameters> _content_descriptions;
    // The handles that want each service, by service id. No set in it is ever empty;
    // `isRequestedByAnother` relies on that.
    std::map<std::uint32_t, std::set<std::uint32_t>> _requesters;
};

} // namespace ozu::test
