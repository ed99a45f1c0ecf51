#pragma once

#include "control/service_discovery/manager/sd_manager.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/log_gate.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ozu::test {

using namespace std::chrono_literals;
using broadcaster::dash_service;
using broadcaster::file_service;
using broadcaster::fragment;
using broadcaster::fragments_of;
using broadcaster::service;
using testing::ElementsAre;
using testing::IsEmpty;

/// Appends each notice to a text, after its own mark.
class noting_monitor : public csw::patterns::Observer<sd_notice>
{
public:
    explicit noting_monitor(std::string& notes, std::string mark = {}) : _notes(notes), _mark(std::move(mark)) {}

    void update(const sd_notice& notice) override { _notes += csw::base::concat(_mark, notice.type); }

private:
    std::string& _notes;
    const std::string _mark;
};

/// Notes the services that each notice names, "*" for one that may change any.
class naming_monitor : public csw::patterns::Observer<sd_notice>
{
public:
    void update(const sd_notice& notice) override
    {
        if (!notice.names_services()) {
            named.emplace_back("*");
            return;
        }
        std::string text;
        for (const std::int32_t handle : *notice.services)
            text += csw::base::concat(handle, " ");
        named.push_back(text);
        shared.insert(notice.services.get());
    }

    std::vector<std::string> named;
    std::set<const void*> shared;
};

struct busy_component : OzuComponentCommunicationInterface
{
    void getServicesListWithPendingActivity(std::list<std::uint32_t>& services) override
    {
        ++lists;
        services = pending;
    }
    std::vector<std::uint32_t> servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services) override
    {
        asked += services.size();
        std::vector<std::uint32_t> found;
        for (const std::uint32_t service : services) {
            if (std::find(pending.begin(), pending.end(), service) != pending.end())
                found.push_back(service);
        }
        return found;
    }

    std::list<std::uint32_t> pending;
    std::size_t lists = 0; ///< whole lists given
    std::size_t asked = 0; ///< services asked about by their handles
};

/// A started manager with the real parsers, database and storage, whose first notices have been taken.
class manager_fixture : public testing::Test
{
protected:
    static constexpr std::uint64_t start_time = manual_clock::default_start;
    static constexpr std::uint16_t announcement_packet = 4;

    manager_fixture()
    {
        storage().set_versions("2", "2");
        components.file_session_scheduler = sessions;
        components.file_repair_communication = repair;
        components.reception_reporting_communication = reporting;
        restart();
        notices();
        packets.clear();
    }

    static csw::base::reliable_data_storage& storage() { return csw::base::reliable_data_storage::get_instance(); }
    std::string internal(const std::string& name) const { return files.internal_root() + "/drv/" + name; }

    /// Gives the initialisation value.
    int restart()
    {
        if (manager)
            manager->shutdown();
        manager = std::make_unique<sd_manager>(&components, loop, &reports);
        manager->init();
        manager->registerMonitor(std::make_shared<noting_monitor>(notes));
        manager->start({});
        loop->run();
        return static_cast<int>(manager->getInitializedValue());
    }

    /// The path of a file with that content.
    std::string received(const std::string& content) const
    {
        write_file(received_file, content);
        return received_file;
    }

    bool apply(const std::string& content) { return manager->processMultipartMimeUpdate(received(content)); }
    bool announce(const std::vector<service>& services) { return apply(multipart(fragments_of(services))); }

    /// How often the database has been stored, and a notice told, so far, as the lines say.
    std::pair<std::size_t, std::size_t> stores_and_notices() const
    {
        return {log.count("service description database is updated"), log.count("[SD_NOTIFY_EVENT]")};
    }

    /// Runs the loop on a thread of its own, holds it at the first line holding `line`, stops the manager there and
    /// lets the loop run on to its end. Gives `stores_and_notices` as the stop left them.
    std::pair<std::size_t, std::size_t> stop_as_the_loop_logs(const std::string& line)
    {
        log_gate gate(line, log_tag::ozu_sd, true);
        std::thread handling([this] { loop->run(); });
        const bool held = gate.closed();
        manager->shutdown();
        const auto written = stores_and_notices();
        gate.open();
        handling.join();
        EXPECT_TRUE(held) << "the loop never logged " << line;
        return written;
    }

    /// The digits of the notices since the last call.
    std::string notices() { return std::exchange(notes, {}); }

    /// Of the stored service, valid or not; -1 without one.
    std::int32_t handle_of(const service& announced) const
    {
        return manager->getServiceDescriptionDatabase()->getServiceHandle(announced.id);
    }

    temp_storage files;
    const std::string received_file = files.path("received.txt");
    manual_clock clock;
    fake_params_manager params;
    capturing_binary_logger packets;
    capturing_log log{{log_tag::ozu_sd, log_tag::log_events}};
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_file_session_scheduler> sessions = std::make_shared<fake_file_session_scheduler>();
    const std::shared_ptr<busy_component> repair = std::make_shared<busy_component>();
    const std::shared_ptr<busy_component> reporting = std::make_shared<busy_component>();
    fake_component_access components;
    recording_component_callback reports;
    std::string notes;
    std::unique_ptr<sd_manager> manager;
};

} // namespace ozu::test
