#pragma once

#include "transport/fec/interface/download_progress.h"

#include <cstdint>
#include <mutex>

namespace ozu::test {

/// Keeps the progress data of the download that it visits, for the test's thread.
class progress_reader : public file_download_progress_monitor_visitor_interface
{
public:
    void visit(csw::base::shared_ptr<file_download_progress_data_interface> progress) override
    {
        const std::lock_guard lock(_mutex);
        _progress = std::move(progress);
    }
    void visit(csw::base::shared_ptr<file_download_state_subject>) override {}

    /// 0 until the download has been visited.
    std::uint32_t collected_bytes() const
    {
        const std::lock_guard lock(_mutex);
        return _progress ? _progress->get_collected_symbols_inBytes() : 0;
    }

private:
    mutable std::mutex _mutex;
    csw::base::shared_ptr<file_download_progress_data_interface> _progress;
};

} // namespace ozu::test
