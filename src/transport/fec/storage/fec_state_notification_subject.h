#pragma once

#include "transport/fec/interface/download_progress.h"

namespace fdc::fec {

/// Publishes the states of one download. An observer that joins others is first told the last state; the very first
/// observer hears only what comes next.
class fec_state_notification_subject final : public ozu::file_download_state_subject
{
public:
    std::uint32_t attach(csw::base::shared_ptr<csw::patterns::Observer<ozu::file_download_state>> observer) override
    {
        const csw::base::scope_lock lock(_mutex);
        if (_notified && observer && has_observers())
            observer->update(_last_state);
        return Subject::attach(std::move(observer));
    }

    void notify(const ozu::file_download_state& state) override
    {
        const csw::base::scope_lock lock(_mutex);
        _last_state = state;
        _notified = true;
        Subject::notify(state);
    }

private:
    ozu::file_download_state _last_state = ozu::file_download_state::none;
    bool _notified = false;
};

} // namespace fdc::fec
