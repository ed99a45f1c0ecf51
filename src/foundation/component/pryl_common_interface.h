#pragma once

#include <cstdint>
#include <set>

namespace ozu {

enum ComponentState : std::uint32_t
{
    COMPONENT_BEGIN = 0,
    COMPONENT_INITIALIZED = 1,
    COMPONENT_STARTING = 2,
    COMPONENT_STARTED = 3,
    COMPONENT_SHUTTINGDOWN = 4,
    COMPONENT_SHUT = 5,
    COMPONENT_FAILED = 6
};

/// What a component found when it loaded its persisted data. It reports this with COMPONENT_INITIALIZED.
enum class corruptionDetectionEnum : std::uint32_t
{
    service_discovery_corrupt = 1,
    app_table_corrupt = 2,
    service_discovery_version_mismatch = 5,
    app_table_version_mismatch = 6,
    none = 9
};

using corruption_set = std::set<corruptionDetectionEnum>;

/// The failed reason that gives none: the manager ignores such a failure. Real reasons count from 10000.
inline constexpr std::uint32_t OZU_NO_FAILEDSTATE_ERROR = 998;

/// What the middleware wakes up for.
namespace scheduled_event {
inline constexpr std::uint32_t reception_reporting = 0;
inline constexpr std::uint32_t file_repair = 1;
inline constexpr std::uint32_t file_delivery = 2;
inline constexpr std::uint32_t service_discovery = 3;
} // namespace scheduled_event

/// When a component next needs the middleware awake.
struct NextScheduledEvent
{
    std::uint64_t eventTime = 0; ///< seconds of coordinated time; 0 for never
    std::uint32_t _serviceId = 0;
    std::uint32_t compState = 0; ///< not 0 while the component is busy
    std::uint32_t eventType = 0; ///< a `scheduled_event`
};

/// The lifecycle of a component. The manager calls `setComponentId` and `init`, `start` once every component has
/// reported COMPONENT_INITIALIZED, and at last `shutdown`. Their outcome comes back as a state report, then or later.
class PrylCommonInterface
{
public:
    virtual ~PrylCommonInterface() = default;

    virtual void init() = 0;

    /// `corruptions` holds what any component reported other than `corruptionDetectionEnum::none`.
    virtual void start(const corruption_set& corruptions) = 0;

    /// Runs on the caller's thread after the component's loop has stopped, so it cannot post or wait there.
    virtual void shutdown() = 0;

    virtual void reset() = 0;

    // Any thread may call these.
    virtual ComponentState getState() const = 0;
    virtual std::uint32_t getComponentId() const = 0;
    virtual void setComponentId(std::uint32_t id) = 0;
    virtual corruptionDetectionEnum getInitializedValue() const = 0;
    virtual std::uint32_t getFailedReason() const = 0;

    // The middleware as a whole has turned active, or idle.
    virtual void OZUInActiveState() = 0;
    virtual void OZUInIdleState() = 0;

    virtual void getNextScheduledEvent(NextScheduledEvent& event) = 0;
};

} // namespace ozu
