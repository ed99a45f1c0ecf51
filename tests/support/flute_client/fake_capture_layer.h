#pragma once

#include "foundation/common/csw/concat.h"
#include "transport/flute_client/interface/ff_interface.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ozu::test {

/// The object capture layer as the delivery client's API drives it. It writes each call into `calls`, as in
/// "capture 3 mount 4" or "cancel 3 reason 0", answers from the sets below, and leaves the results to the test, which
/// plays them through `notification`.
class fake_capture_layer : public fdc::ff::ff_interface
{
public:
    std::vector<std::string> calls;
    std::vector<fdc::el_id> captured;         ///< as `capture` was given them
    std::set<std::uint32_t> registered;       ///< handles with an agent, for `refresh_registered_element`
    std::set<std::uint32_t> downloading;      ///< handles that `handle_cancel` keeps
    std::vector<fdc::el_id> ongoing;          ///< what `ongoing_captures` answers
    std::vector<fdc::session_id> unmonitored; ///< the sessions told to `drop_stranded_symbols`
    std::vector<std::uint32_t> let_go;        ///< the elements told to `drop_stranded_symbols`, by handle
    csw::base::shared_ptr<fdc::ff::notification_interface> notification;
    csw::base::shared_ptr<FileRepairInterface> file_repair;
    bool shut = false;
    std::function<void(const fdc::el_id&)> on_capture; ///< may report at once, as a layer may

    void register_notification(csw::base::shared_ptr<fdc::ff::notification_interface> n) override
    {
        notification = std::move(n);
    }
    void unregister_notification() override
    {
        calls.push_back("unregister");
        notification.reset();
    }
    void capture(const fdc::el_id& element, std::uint64_t, std::uint16_t, std::uint32_t mount) override
    {
        captured.push_back(element);
        calls.push_back(csw::base::concat("capture ", element, " mount ", mount));
        if (on_capture)
            on_capture(element);
    }
    void cancel(const fdc::el_id& element, std::uint32_t reason) override
    {
        calls.push_back(csw::base::concat("cancel ", element, " reason ", reason));
    }
    bool check_capture(const fdc::el_id& element) override { return registered.count(element._handle) > 0; }
    std::vector<fdc::el_id> ongoing_captures() const override { return ongoing; }
    bool handle_cancel(const fdc::el_id& element) override { return downloading.count(element._handle) == 0; }
    bool refresh_registered_element(const fdc::el_id& element) override
    {
        calls.push_back(csw::base::concat("refresh ", element));
        return registered.count(element._handle) > 0;
    }
    void set_file_repair(csw::base::shared_ptr<FileRepairInterface> repair) override
    {
        file_repair = std::move(repair);
    }
    void update_mount_points() override { calls.push_back("update_mount_points"); }
    void drop_stranded_symbols(const fdc::session_id& session) override { unmonitored.push_back(session); }
    void drop_stranded_symbols(const fdc::el_id& element) override { let_go.push_back(element._handle); }
    void accept(csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>,
                const fdc::el_id& element) override
    {
        calls.push_back(csw::base::concat("accept ", element));
    }
    void shutdown() override
    {
        shut = true;
        notification.reset();
    }
};

} // namespace ozu::test
