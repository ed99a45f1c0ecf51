#pragma once

#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ozu::test {

/// An app of the file-delivery API: it keeps the requests for temporary files and the services whose starts were
/// refused, from any thread.
class temp_file_app : public fd_callback_interface
{
public:
    void service_error(const std::string&, std::uint32_t service, std::uint32_t, const std::string&) override
    {
        const std::lock_guard lock(_mutex);
        _refused.push_back(service);
    }
    void file_available(const fd_params& params) override
    {
        const std::lock_guard lock(_mutex);
        _available.push_back(params);
    }
    void handleMbmsTempFileRequest(const std::string&, std::uint32_t, const TempFileRequestParams& request) override
    {
        const std::lock_guard lock(_mutex);
        if (request.count > 0)
            _asked.push_back(request);
    }

    /// Takes the oldest request that asks for files, if any.
    std::optional<TempFileRequestParams> oldest_request()
    {
        const std::lock_guard lock(_mutex);
        if (_asked.empty())
            return std::nullopt;
        auto oldest = _asked.front();
        _asked.erase(_asked.begin());
        return oldest;
    }
    /// Takes the notices of files available that have come since the last look.
    std::vector<fd_params> take_available()
    {
        const std::lock_guard lock(_mutex);
        return std::exchange(_available, {});
    }
    std::vector<std::uint32_t> refused()
    {
        const std::lock_guard lock(_mutex);
        return _refused;
    }

private:
    std::mutex _mutex;
    std::vector<TempFileRequestParams> _asked;
    std::vector<std::uint32_t> _refused;
    std::vector<fd_params> _available;
};

} // namespace ozu::test
