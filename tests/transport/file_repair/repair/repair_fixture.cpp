/*
 * Builds the repair component between its neighbours' fakes and drives it by hand. Both start and
 * request end with run, so a test can check the callback and the recorded packets as soon as they
 * return.
 */
#include "tests/transport/file_repair/repair/repair_fixture.h"

namespace ozu::test {

repair_fixture::repair_fixture() : agent(make_agent(element_handle, now() + 100))
{
    make_repair();
}

// Only builds and seeds: the new component still needs start. The agent and the fakes carry over
// from the last one.
void repair_fixture::make_repair()
{
    repair = std::make_shared<FileRepair>(&access, loop, &reports);
    repair->seedRandom(7);
}

void repair_fixture::start()
{
    repair->init();
    repair->start({});
    run();
}

csw::base::shared_ptr<recording_repair_callback>
repair_fixture::request(const csw::base::shared_ptr<fake_repair_agent>& of, std::shared_ptr<const void> descriptors)
{
    auto callback = std::make_shared<recording_repair_callback>();
    auto message = std::make_shared<FileRepairRequestMessage>();
    message->fec_agent = of;
    message->descriptors = std::move(descriptors);
    message->temp_fd = of->element._temp_fd; // the numbers that the keeper, if any, keeps open
    message->final_fd = of->element._final_fd;
    repair->requestFileRepair({message, callback});
    run();
    return callback;
}

std::vector<int> repair_fixture::failure_reasons() const
{
    // Version, sub packet id and time stamp, then the status byte.
    constexpr std::size_t status_offset = 10;
    std::vector<int> reasons;
    for (const std::string& payload : packets.payloads(11, 3)) {
        // Unsigned, so that a status of 200 stays 200 where char is signed; a payload shorter than
        // eleven bytes throws here.
        const int status = static_cast<unsigned char>(payload.at(status_offset));
        if (status != 0) {
            reasons.push_back(status);
        }
    }
    return reasons;
}

} // namespace ozu::test
