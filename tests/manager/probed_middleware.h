/*
 * Runs the manager with scripted components in place of real ones. The fixture registers a factory
 * for each probed id. When the manager builds a component, that factory gives the probe the shared
 * journal and a copy of the script held for its id. The probe notes a call first and then runs its
 * step, so a test changes the scripts before it starts the manager and reads the journal
 * afterwards.
 */
#pragma once

#include "foundation/component/ozu_component.h"
#include "tests/support/service_manager/fake_service_manager.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

namespace ozu::test {

/// What the manager has asked of its components, in order.
class journal
{
public:
    void note(const std::string& call, std::uint32_t id)
    {
        // The lock lets one thread note a call while another reads the ids.
        const std::lock_guard lock(_mutex);
        _calls.emplace_back(call, id);
    }

    /// The components that got the call.
    std::vector<std::uint32_t> ids(const std::string& call) const
    {
        const std::lock_guard lock(_mutex);
        std::vector<std::uint32_t> found;
        for (const auto& [name, id] : _calls) {
            if (name == call)
                found.push_back(id);
        }
        return found;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::pair<std::string, std::uint32_t>> _calls;
};

/// A component that notes each call, and does for a step what the test has given it.
class probe : public OZUComponent
{
public:
    struct script
    {
        // The defaults report success at once, so a component without a script of its own holds
        // nothing up.
        std::function<void(probe&)> init = [](probe& self) { self.setStateInitialized(); };
        std::function<void(probe&)> start = [](probe& self) { self.setStateStarted(); };
        std::function<void(probe&)> shutdown = [](probe& self) { self.setStateShut(); };
    };

    probe(const component_context& context, journal& calls, script steps)
        : OZUComponent(context.reports), loop(context.loop), _calls(calls), _steps(std::move(steps))
    {}

    // The journal is held by reference and is written to even here, so it must outlive the probes.
    ~probe() override { note("destroy"); }

    const std::shared_ptr<csw::base::io_service> loop;
    corruption_set corruptions_at_start;

    void init() override { run("init", _steps.init); }
    void shutdown() override { run("shutdown", _steps.shutdown); }
    void reset() override { note("reset"); }
    void OZUInActiveState() override { note("active"); }
    void OZUInIdleState() override { note("idle"); }

    void start(const corruption_set& corruptions) override
    {
        corruptions_at_start = corruptions;
        run("start", _steps.start);
    }

protected:
    void note(const std::string& call) { _calls.note(call, getComponentId()); }

private:
    void run(const std::string& call, const std::function<void(probe&)>& step)
    {
        note(call);
        step(*this);
    }

    journal& _calls;
    const script _steps;
};

struct service_manager_probe : probe, fake_service_manager
{
    using probe::probe;
};

/// The real manager with a probe for every component but the two that the application connects itself to.
class probed_middleware : public testing::Test
{
protected:
    using id_list = std::vector<std::uint32_t>;
    using state = OzuStateEnum;

    probed_middleware()
    {
        // The ids go in ascending, so `probed` can be compared directly with the order of calls.
        for (std::uint32_t id = 0; id < number_of_component_ids; ++id) {
            if (id != HTTP_CLIENT_COMPONENT && id != TELEPHONY_COMPONENT) {
                probed.push_back(id);
                use<probe>(OZUComponentListEnum{id});
            }
        }
    }

    /// Puts a subclass of `probe` in that place.
    template <typename Probe>
    void use(OZUComponentListEnum id)
    {
        // The script is looked up when the component is built, not now. An id without an entry
        // gets a default script from `operator[]`.
        ozu.substitute(id, [this, id](const component_context& context) {
            return std::make_shared<Probe>(context, calls, scripts[id]);
        });
    }

    template <typename Probe = probe>
    Probe& component(std::uint32_t id)
    {
        // The cast to a reference throws `std::bad_cast` if the component in that place is not a
        // `Probe`.
        return dynamic_cast<Probe&>(*ozu.manager().getGivenOZUComponent(id));
    }

    static void stay_silent(probe&) {}

    id_list probed;
    journal calls;
    std::map<std::uint32_t, probe::script> scripts;
    // Declared last and so destroyed first, while `calls` and `scripts` still exist for the probes
    // and factories.
    middleware ozu;
};

} // namespace ozu::test
