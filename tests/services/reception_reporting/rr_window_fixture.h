#pragma once

#include "foundation/common/csw/file.h"
#include "tests/services/reception_reporting/rr_fixture.h"

#include <string>

namespace ozu::test {

/// Reception reporting with whole reporting windows of service 7.
class rr_window_fixture : public rr_fixture
{
protected:
    /// One collected session with one received file.
    void session(const std::string& file, std::uint32_t index = 1)
    {
        rr->startSession(service, index);
        rr->fileReceivedEvent(service, file, true, false, false, "", index);
        run();
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        run();
    }

    /// The path of the report file that a request posted.
    std::string posted_file(std::size_t request = 0) const
    {
        return csw::base::file::map_path(http->requests().at(request).body, csw::base::file::MOUNT_INTERNAL);
    }
};

} // namespace ozu::test
