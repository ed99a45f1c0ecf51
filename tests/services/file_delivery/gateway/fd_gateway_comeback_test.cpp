// An app that comes back while a file stored for it in its absence is still on its way to the gateway.

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/fake_fd_file_store.h"
#include "tests/support/service_discovery/fake_sd_manager.h"

#include <set>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

class gateway_comeback_test : public fd_gateway_fixture
{
protected:
    void SetUp() override
    {
        sd_serviceDescription service;
        service._serviceId = "s7";
        database->getServiceMapRef().putServiceDescription(7, service);
        discovery->database = database;
        manager.sd_manager = discovery;
        const auto store = std::make_shared<fake_fd_file_store>();
        store->held = {"a/1.txt"}; // the store serves what the list hands it
        file_store = store;
        start();
        register_app("keeper");
        gateway->start_fd_service("keeper", 7, "a", 1, false, 1, {});
        settle();
        fdm = fdm_of(0);
        fdm->take();
        gateway->fd_deregister("keeper", -1); // retained, its capture goes on
        settle();
    }

    std::shared_ptr<sd_serviceDescriptionDatabase> database = std::make_shared<sd_serviceDescriptionDatabase>();
    std::shared_ptr<fake_sd_manager> discovery = std::make_shared<fake_sd_manager>();
    std::shared_ptr<fake_fdm> fdm;
};

// The manager stores a/1.txt while the app is away, as a file of its list, and reports it; the app registers again
// before the gateway's loop has run that report, and lists. It must get the file once: by the notice or by the list.
TEST_F(gateway_comeback_test, a_file_stored_while_away_and_reported_as_the_app_comes_back_is_given_once)
{
    fdm->listed_later = {"a/1.txt"}; // its link, made while the app was away, is its list's
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, "/store/a/1.txt", "text/plain", {}, "md5", 42);
    const auto back = register_app("keeper");
    settle();
    captured_file_entry stored;
    stored.service_id = 7;
    stored.uri = "a/1.txt";
    stored.storage_location = "/store/a/1.txt";
    fdm->captured = {stored}; // what the element table holds as stored while the app was away
    std::vector<captured_file_entry> listed;
    gateway->get_captured_file_list("keeper", listed);
    settle();
    std::size_t given = listed.size();
    for (const std::string& told : back->take())
        given += told == "file_available 7 a/1.txt";
    EXPECT_EQ(given, 1u);
}

// The same of a copy in a pair that the app lent: its report, relayed once the app is back, tells nothing of a copy
// that its list tells, and awaits no answer, while the report of a copy that still awaits its notice is told, and
// awaits the app's answer.
TEST_F(gateway_comeback_test, a_lent_copy_stored_while_away_and_reported_as_the_app_comes_back_is_left_to_its_list)
{
    for (const bool its_lists : {true, false}) {
        SCOPED_TRACE(its_lists ? "the list's" : "awaits its notice");
        fdm->listed_later = its_lists ? std::set<std::string>{"a/1.txt"} : std::set<std::string>{};
        const TempFilePair pair{{"undecoded", 5}, {"final", 6}};
        fdm->owner->decoding_started(7, 0, "a/1.txt");
        fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
        const auto back = register_app("keeper");
        settle();
        const std::vector<std::string> told =
            its_lists ? std::vector<std::string>{} : std::vector<std::string>{"file_available 7 a/1.txt"};
        EXPECT_EQ(back->take(), told);
        EXPECT_EQ(gateway->counted_decodings("keeper"), its_lists ? 0 : 1);
        gateway->file_available_response("keeper", {"s7", "a", "a/1.txt", "SUCCESS"});
        EXPECT_EQ(gateway->counted_decodings("keeper"), 0);
        gateway->fd_deregister("keeper", -1);
        settle();
    }
}

} // namespace
} // namespace ozu::test
