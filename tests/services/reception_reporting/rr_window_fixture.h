#pragma once

#include "foundation/common/csw/file.h"
#include "tests/services/reception_reporting/rr_fixture.h"

#include <string>
#include <vector>

namespace ozu::test {

/// Reception reporting with whole reporting windows of service 7.
class rr_window_fixture : public rr_fixture
{
protected:
    /// One collected session with one received file.
    void session(const std::string& file, std::uint32_t index = 1, std::int32_t of = service)
    {
        rr->startSession(of, index);
        rr->fileReceivedEvent(of, file, true, false, false, "", index);
        run();
        rr->stopSession(of, true, FDMNotificationInterface::no_requester);
        run();
    }

    /// Service 7 and 16 more with its procedure, whose back-off of up to 1000 s has not run out when a restart or a
    /// return of the procedure comes soon after.
    std::vector<std::int32_t> services_with_a_long_back_off()
    {
        std::vector<std::int32_t> services{service};
        for (std::int32_t s = 20; s < 36; ++s)
            services.push_back(s);
        procedure()->_randomTimePeriod = 1000;
        for (const std::int32_t s : services)
            *procedure(s) = *procedure();
        return services;
    }

    /// The path of the report file that a request posted.
    std::string posted_file(std::size_t request = 0) const
    {
        return csw::base::file::map_path(http->requests().at(request).body, csw::base::file::MOUNT_INTERNAL);
    }
};

} // namespace ozu::test
