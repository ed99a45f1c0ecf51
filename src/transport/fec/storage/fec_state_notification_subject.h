#pragma once

#include "transport/fec/interface/download_progress.h"

namespace fdc::fec {

/// Publishes the states of one download. An observer that comes after the first state is first told the last one, so
/// that a progress monitor that attaches to a download under way reports it.
class fec_state_notification_subject final : public ozu::file_download_state_subject
{
public:
    std::uint32_t attach(csw::base::shared_ptr<csw::patterns::Observer<ozu::file_download_state>> observer) override
    {
        const csw::base::scope_lock lock(_mutex);
        if (_notified && observer)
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
