#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/concat.h"

#include <functional>
#include <mutex>
#include <vector>

namespace ozu::test {

/// Keeps every notice of the service manager as a line, such as "confirmed 7" or "levels 7=4". Any thread may call.
class recording_service_listener : public ServiceManagerListenerInterface
{
public:
    /// Called with each line, from inside the notice. Assign it before other threads call.
    std::function<void(const std::string&)> on_notice;

    /// The lines since the last call that begin with one of `kinds`, or all without any. The others are dropped.
    std::vector<std::string> take(std::initializer_list<std::string_view> kinds = {})
    {
        const std::lock_guard lock(_mutex);
        std::vector<std::string> taken;
        for (const std::string& line : std::exchange(_lines, {})) {
            bool wanted = kinds.size() == 0;
            for (const std::string_view kind : kinds)
                wanted |= line.rfind(kind, 0) == 0;
            if (wanted)
                taken.push_back(line);
        }
        return taken;
    }

    void broadcastCoverageNotification(bc_coverage_state_enum state) override { note("coverage ", state); }
    void roamingNotification(roaming_state state) override { note("roaming ", state); }
    void mpdUpdate(mpd_update_enum kind) override { note("mpd ", kind); }
    void activationConfirmation(std::uint32_t id) override { note("confirmed ", id); }
    void activationFailure(std::uint32_t id, std::uint32_t reason) override { note("failed ", id, " ", reason); }
    void interfaceUpdate(const std::string& name, std::uint32_t index) override
    {
        note("interface ", name, " ", index);
    }
    void saiListUpdate(const SaiList&, const SaiGroups& groups) override { note("groups ", groups.size()); }
    void saiChangeNotification(const SaiListsData& areas) override { note("areas ", areas.serviceSaiMap.size()); }

    void serviceListUpdate(ServiceTypeEnum type, service_list_update_state reason,
                           const named_service_ids& named) override
    {
        {
            const std::lock_guard lock(_mutex);
            _named = named;
        }
        note("list ", type, " ", reason);
    }

    /// The services that the last service-list update named; null for all.
    named_service_ids last_named()
    {
        const std::lock_guard lock(_mutex);
        return _named;
    }

    void stalledNotification(std::uint32_t id, bool stalled, std::uint32_t) override
    {
        note(stalled ? "stalled " : "running ", id);
    }

    void serviceAvailabilityChangeNotification(std::uint32_t id, ServiceAvailabilityState state) override
    {
        note("availability ", id, " ", state);
    }

    void signalLevelNotification(const signal_level_map& levels) override
    {
        std::string text;
        for (const auto& [id, level] : levels)
            text += csw::base::concat(" ", id, "=", level);
        note("levels", text);
    }

private:
    template <typename... Values>
    void note(const Values&... values)
    {
        const std::string line = csw::base::concat(values...);
        {
            const std::lock_guard lock(_mutex);
            _lines.push_back(line);
        }
        if (on_notice)
            on_notice(line);
    }

    std::mutex _mutex;
    std::vector<std::string> _lines;
    named_service_ids _named;
};

} // namespace ozu::test
