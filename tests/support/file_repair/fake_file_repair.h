#pragma once

#include "transport/file_repair/interface/file_repair_interface.h"

#include <vector>

namespace ozu::test {

/// Keeps what it is asked, and leaves the repairing to the test. It has no lock.
class fake_file_repair : public FileRepairInterface
{
public:
    std::vector<ArgumentsRequestFileRepair> requests;
    std::vector<std::string> cancelled;

    /// Answers the latest request, and fills in its agent.
    void respond(FileRepairResponseMessage response) const
    {
        response.agent = requests.back().request->fec_agent;
        requests.back().callback->fileRepairResponse(response);
    }

    void requestFileRepair(const ArgumentsRequestFileRepair& arguments) override { requests.push_back(arguments); }
    void cancelFileRepair(const std::string& fileUri, std::int64_t /*elementId*/) override
    {
        cancelled.push_back(fileUri);
    }
};

} // namespace ozu::test
