#pragma once

#include "manager/ozu_manager.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_device.h"
#include "tests/support/manager/recording_manager_sink.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/system/fake_web.h"

namespace ozu::test {

/// The whole middleware on its real threads, without a JVM: this object plays the application, with stand-ins for the
/// modem, the web and the device. The storage is fresh, and the SIM and the cell are 001/01. One at a time.
///
///     test::middleware ozu;
///     ozu.provision(element("System", element("ScratchSpacePath", "scratch")));
///     ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
///     ozu.modem->link()->broadcastCoverageNotification(OUT_OF_COVERAGE);
///     ozu.skip_time(10min);
///
/// A wait that takes too long throws.
class middleware
{
public:
    middleware();
    middleware(const middleware&) = delete;
    middleware& operator=(const middleware&) = delete;
    ~middleware();

    // These outlast a run. Set them up before `start`.
    temp_storage storage;
    init_params params;
    bool clear_persistence = false;
    const std::shared_ptr<fake_modem> modem = std::make_shared<fake_modem>();
    const std::shared_ptr<fake_device> device = std::make_shared<fake_device>();
    fake_web web{storage.path("web")};

    /// The path of a file in the middleware's internal storage.
    std::string internal(const std::string& name) const { return storage.internal_root() + "/drv/" + name; }

    // Each side-loads a parameter file with these elements.
    void provision(const std::string& body) const;
    void configure(const std::string& body) const;
    void set_debug_params(const std::string& body) const;

    /// From the next start on, `maker` builds that component.
    void substitute(OZUComponentListEnum id, component_maker maker) { _substitutes[id] = std::move(maker); }
    void use_real(OZUComponentListEnum id) { _substitutes.erase(id); }

    /// Ends any earlier run, begins a new one and waits for STARTED or FAILED.
    OzuStateEnum start();

    // The two halves of `start`, for a start-up that will not finish by itself.
    bool begin_start();
    OzuStateEnum await_start();

    /// Shuts down, waits for SHUTDOWN and destroys the manager. Nothing happens unless there is one.
    void stop();

    /// Destroys the manager without asking it to shut down.
    void destroy();

    /// Stops, and forgets what only a process keeps, so that the next start finds nothing but the files.
    void end_process();

    /// Until `stop`.
    ozu_manager& manager() { return *_manager; }

    /// What the manager has told the application in the latest run.
    const recording_manager_sink& reported() const { return *_application; }

    /// Returns when what has been posted so far, and what that has posted in turn, eight deep, has run.
    void settle();

    /// Moves the wall and monotonic clocks, which otherwise run as usual, and settles at each expiry on the way.
    void skip_time(std::chrono::nanoseconds span);

    /// Until `stop`, the clocks move only by `skip_time`, so that what falls due within a span does not hang on how
    /// fast the machine runs.
    void stop_the_clocks();

private:
    class application;

    void install_services(ozu_manager& manager);
    void pass_every_loop();

    std::map<OZUComponentListEnum, component_maker> _substitutes;
    std::unique_ptr<recording_manager_sink> _application;
    std::unique_ptr<ozu_manager> _manager;
};

} // namespace ozu::test
