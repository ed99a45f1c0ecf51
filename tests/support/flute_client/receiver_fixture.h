/*
 * Runs a real FLUTE manager on a manual loop against a fake network, and records what it reports
 * upward. A test calls `tune` and `download`, then `receive` hands a batch to the network and runs
 * the loop, after which the test reads the vectors of `above`. That one object is passed as FDT
 * processor, as packet callback and as error listener, so all three kinds of report end up in it.
 */
#pragma once

#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"

#include <gmock/gmock.h>

#include <functional>

namespace ozu::test {

/// Stands for everything above the receiver: the sync engine, the FEC agents and the client's API.
struct upper_layers : fdc::se::fdt_processor_interface,
                      fdc::flute::ALCCallbackInterface,
                      fdc::flute::flute_notification_interface
{
    void process_fdt(const fdc::session_id& session, const std::vector<fdc::se::fdt_instance>& records) override
    {
        // One entry per call here but one per record below, so the two vectors do not match index
        // by index.
        fdt_sessions.push_back(session);
        instances.insert(instances.end(), records.begin(), records.end());
    }

    void process_alc_packets(const fdc::el_id& element, const datagram_batch& packets,
                             const std::vector<fdc::flute::alc_header>& headers) override
    {
        // The hook runs before the batch is noted: a test that looks at `calls` from within it
        // does not find this batch yet.
        if (on_packets)
            on_packets();
        // On a mismatch this returns from the function, so the loop never reads past the end of
        // `headers`, and the batch leaves no entry in `calls`.
        ASSERT_EQ(packets.size(), headers.size());
        std::string call = csw::base::concat(element, ':');
        // `hdr_len` counts units of 4 bytes: with a value of 4 the symbols begin after 16 bytes
        // plus the FEC payload ID.
        for (std::size_t i = 0; i < packets.size(); ++i)
            call += packets[i]->substr(headers[i].hdr_len * 4 + fdc::flute::fec_payload_id_size);
        calls.push_back(call);
    }

    void flute_error(std::uint32_t error, const fdc::session_id& session, std::uint64_t toi) override
    {
        // As with `on_packets`, the hook runs before the error is in `errors`.
        if (on_error)
            on_error();
        // Gives for example "4 tsi 7 toi 10".
        errors.push_back(csw::base::concat(error, " tsi ", session.tsi, " toi ", toi));
    }

    std::vector<fdc::session_id> fdt_sessions;
    std::vector<fdc::se::fdt_instance> instances;
    std::vector<std::string> calls; ///< each as the element's handle, ":" and the symbols of its packets
    std::vector<std::string> errors;
    std::function<void()> on_packets;
    std::function<void()> on_error;
};

/// A FLUTE manager on a manual loop at second 100, with a network that the test plays.
class receiver_fixture : public ::testing::Test
{
protected:
    static constexpr std::uint64_t tsi = 7;

    // The default member initializers have run by now, so `network` and `loop` exist already.
    receiver_fixture() { create_manager(network); }

    ~receiver_fixture() override
    {
        // The task manager is shared by the whole process, so elements left in it would still be
        // there for the next test. This body runs before any member is destroyed, so `manager`
        // still lives at this point.
        for (const fdc::el_id& element : _elements)
            fdc::fec::TaskManager::instance().remove_element(element);
    }

    // A test may call this again with other sources. The new manager is then built before the old
    // one is destroyed, and later calls of `tune` and `download` go to the new one.
    void create_manager(std::shared_ptr<FDMCastSourceManagerInterface> sources)
    {
        manager = std::make_unique<fdc::flute::FluteManager>(std::move(sources), loop);
        manager->register_notification(above);
    }

    /// Starts the session and its transmission.
    void tune(const fdc::session_id& key, const fdc::flute::channel_list& channels, std::uint32_t interface_index = 3)
    {
        // A failed start returns here, so no transmission is started for a session that the
        // manager refused.
        ASSERT_TRUE(manager->start_session(key, channels, fdc::se::SessionMgr::make(above, loop)));
        ASSERT_TRUE(manager->session_transmission_start(key, "embms0", interface_index));
    }

    /// Starts the download of an element that has an FEC agent.
    fdc::el_id download(std::uint32_t handle, const fdc::session_id& key, std::vector<std::uint64_t> tois)
    {
        // Taken as a copy, since a reference into `_elements` would dangle once a later download
        // makes the vector grow. Being listed first, the element is removed by the destructor even
        // if its start fails.
        const fdc::el_id element = _elements.emplace_back(element_of(handle, key, std::move(tois)));
        fdc::fec::TaskManager::instance().add_element(element);
        EXPECT_TRUE(manager->start_object_download(element, above));
        return element;
    }

    /// One batch on `channel`.
    void receive(const std::vector<std::string>& datagrams)
    {
        network->receive(channel, batch_of(datagrams));
        loop->run();
    }

    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const ipaddressport other_channel = address_of("ff3e::1", 4002);
    const fdc::session_id session{channel, tsi};

    fake_params_manager params;
    manual_clock clock{100};
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_mcast_source_manager> network = std::make_shared<fake_mcast_source_manager>();
    std::shared_ptr<upper_layers> above = std::make_shared<upper_layers>();
    // Declared after the loop, the network and `above`, and therefore destroyed before them.
    std::unique_ptr<fdc::flute::FluteManager> manager;

private:
    std::vector<fdc::el_id> _elements;
};

} // namespace ozu::test
