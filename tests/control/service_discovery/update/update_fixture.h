#pragma once

#include "control/service_discovery/manager/sd_manager.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/recording_fd_gateway.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/unicast_download/fake_unicast_download.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_fileDownload_interface.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <list>

namespace ozu::test {

using namespace std::chrono_literals;
using broadcaster::file_service;
using broadcaster::fragments_of;
using broadcaster::multipart;
using broadcaster::service;
using testing::ElementsAre;
using testing::IsEmpty;

/// The update manager with the real service discovery manager and its event scheduler, the download component's two
/// sides and the gateway recorded, on one hand-driven loop and clock. Initialised and started, but not yet active
/// (`become_active`) nor told of a capture option.
class update_fixture : public testing::Test
{
protected:
    static constexpr std::uint16_t announcement_packet = 4;

    update_fixture()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        components.file_session_scheduler = sessions;
        components.unicast_download = download;
        components.fd_gateway = gateway;
        components.broadcast_download = broadcast;
        components.lifecycle_data_read = true;
        params.setSDPRetriesRandomPeriod(5);
        params.setServiceDiscoveryNumberOfRetries(3);
        restart();
    }

    ~update_fixture() override { stop(); }

    void stop()
    {
        if (update) {
            update->shutdown();
            update->reset();
            components.sd_update_manager.reset();
            update.reset();
        }
        if (sd) {
            sd->shutdown();
            sd->reset();
            components.sd_manager.reset();
            sd.reset();
        }
        loop->run();
    }

    /// Both managers anew, on the same files.
    void restart()
    {
        stop();
        sd = std::make_shared<sd_manager>(&components, loop, &reports);
        components.sd_manager = sd;
        update = std::make_shared<sd_updateManager>(&components, loop, &reports);
        components.sd_update_manager = update;
        sd->init();
        update->init();
        sd->start({});
        update->start({});
        loop->run();
        reports.clear();
    }

    void become_active()
    {
        update->OZUInActiveState();
        loop->run();
    }

    void select(announcementFileCaptureOption option)
    {
        update->getAnnouncementFileCaptureOptionObserver()->update(option);
        loop->run();
    }

    std::string internal(const std::string& name) const { return files.internal_root() + "/drv/" + name; }
    std::string received(const std::string& content, const std::string& name = "received.txt") const
    {
        write_file(files.path(name), content);
        return files.path(name);
    }

    /// A bootstrap file that names the announcement service, or an announcement of `services`.
    static std::string bundle(const std::vector<service>& services = {file_service("news", 1)})
    {
        return multipart(fragments_of(services));
    }

    std::uint64_t now() const { return static_cast<std::uint64_t>(clock.now().seconds); }

    /// The planned capture; 0 when none is.
    std::uint64_t planned_capture()
    {
        std::uint64_t time = 0;
        return sd->getScheduleTimeForGivenEvent("CaptureOnceEvent", time) ? time : 0;
    }

    std::vector<ComponentState> states() const { return reports.states(); }

    /// The service's MPD, and its init segment, as a lookup hands them; "none" when it fails.
    std::string served_mpd(const service& streamed)
    {
        std::string uri, path;
        return sd->getServiceDescriptionDatabase()->get_mpd(
                   sd->getServiceDescriptionDatabase()->getServiceHandle(streamed.id), uri, path, MPD_VERSION_R9)
                   ? read_file(path)
                   : std::string("none");
    }
    std::string served_init_segment(const service& streamed)
    {
        std::list<std::string> uris, paths;
        return sd->getServiceDescriptionDatabase()->get_init_seg(0, {streamed.init_segment_uri()}, uris, paths) &&
                       !paths.empty()
                   ? read_file(paths.front())
                   : std::string("none");
    }

    /// The stored item of that extension whose bytes are not `plain`: beside the plain copy that a lookup made, the
    /// item is the one with the storage's head. Each time the announcement stores it anew it may take another name.
    std::string stored_item(const std::string& extension, const std::string& plain) const
    {
        std::string item;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(files.internal_root()))
            if (entry.is_regular_file() && entry.path().extension() == extension &&
                read_file(entry.path().string()) != plain)
                item = entry.path().string();
        return item;
    }

    temp_storage files;
    manual_clock clock;
    fake_params_manager params;
    capturing_binary_logger packets;
    capturing_log log{{log_tag::ozu_sd, log_tag::log_events, log_tag::kordi_log_events}};
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_file_session_scheduler> sessions = std::make_shared<fake_file_session_scheduler>();
    const std::shared_ptr<fake_unicast_download> download = std::make_shared<fake_unicast_download>();
    const std::shared_ptr<recording_fd_gateway<>> gateway = std::make_shared<recording_fd_gateway<>>();
    const std::shared_ptr<recording_fd_gateway<ozu_ucbc_broadcast_fileDownload_interface>> broadcast =
        std::make_shared<recording_fd_gateway<ozu_ucbc_broadcast_fileDownload_interface>>();
    fake_component_access components;
    recording_component_callback reports;
    std::shared_ptr<sd_manager> sd;
    std::shared_ptr<sd_updateManager> update;
};

} // namespace ozu::test
