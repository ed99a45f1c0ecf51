#pragma once

#include "transport/fec/interface/download_progress.h"

#include <atomic>

namespace fdc::fec {

/// Publishes the states of one download. An observer that comes after the first state is first told the last one, so
/// that a progress monitor that attaches to a download under way reports it.
class fec_state_notification_subject final : public ozu::file_download_state_subject
{
public:
    std::uint32_t attach(csw::base::shared_ptr<csw::patterns::Observer<ozu::file_download_state>> observer) override
    {
        const csw::base::scope_lock lock(_mutex);
        if (is_state_notified() && observer)
            observer->update(_last_state);
        return Subject::attach(std::move(observer));
    }

    void notify(const ozu::file_download_state& state) override
    {
        const csw::base::scope_lock lock(_mutex);
        _last_state = state;
        set_state_notified();
        Subject::notify(state);
    }

    /// Whether a state has been published yet.
    bool is_state_notified() const { return _notified; }
    void set_state_notified() { _notified = true; }

private:
    ozu::file_download_state _last_state = ozu::file_download_state::none;
    std::atomic<bool> _notified{false};
};

} // namespace fdc::fec
