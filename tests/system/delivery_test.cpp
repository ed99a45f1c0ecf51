#include "foundation/vkosal/md5.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/flute_client/progress_reader.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/flute/multicast_sender.h"
#include "transport/flute_client/interface/service_manager_interface.h"
#include "transport/flute_client/interface/task_manager.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <mutex>

// Files over real multicast through the whole middleware: the source manager's socket, the FLUTE receiver, the sync
// engine, the delivery client, the capture layer and the FEC agents, on their own threads.

namespace ozu::test {
namespace {

namespace bc = broadcaster;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::PrintToString;
using ::testing::SizeIs;

constexpr std::uint64_t tsi = 9;
constexpr char group[] = "239.2.0.1";
constexpr std::uint16_t port = 5000;

/// A user of the delivery client, which calls it on its own loop, as the test reads it on another thread.
class delivery_user : public fdc::fdc_notification_interface
{
public:
    void monitor_callback(const std::string& location, std::uint64_t size, std::uint32_t toi, const std::string& type,
                          const fdc::el_id& element, std::uint32_t handle) override
    {
        locked([&] { _notes.monitor_callback(location, size, toi, type, element, handle); });
    }
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& type,
                          const std::string& encoding, const std::string& md5, const fdc::el_id& element,
                          std::uint32_t handle, bool repaired, std::uint32_t code) override
    {
        locked([&] {
            _notes.capture_complete(location, size, type, encoding, md5, element, handle, repaired, code);
            _locations[handle] = location;
        });
    }
    void content_description_update(const fdc::el_id& element, std::uint64_t object_size, std::uint64_t symbol_size,
                                    std::uint32_t handle) override
    {
        locked([&] { _notes.content_description_update(element, object_size, symbol_size, handle); });
    }
    void error(std::uint32_t code, std::uint32_t handle, bool final, std::uint32_t tsi, std::uint32_t toi) override
    {
        locked([&] { _notes.error(code, handle, final, tsi, toi); });
    }
    void decoding_started(std::uint32_t handle) override
    {
        locked([&] { _notes.decoding_started(handle); });
    }
    void fdt_expired(std::uint32_t handle, const fdc::el_id& element) override
    {
        locked([&] { _notes.fdt_expired(handle, element); });
    }

    std::vector<std::string> notes() const
    {
        const std::lock_guard lock(_mutex);
        return _notes.notes;
    }
    std::vector<fdc::el_id> offered() const
    {
        const std::lock_guard lock(_mutex);
        return _notes.offered;
    }
    std::string location_of(std::uint32_t capture) const
    {
        const std::lock_guard lock(_mutex);
        const auto found = _locations.find(capture);
        return found == _locations.end() ? "" : found->second;
    }

    /// How many notes contain `text`.
    std::size_t count(const std::string& text) const
    {
        const auto all = notes();
        return std::count_if(all.begin(), all.end(),
                             [&](const std::string& note) { return note.find(text) != std::string::npos; });
    }

private:
    template <typename Step>
    void locked(const Step& step)
    {
        const std::lock_guard lock(_mutex);
        step();
    }

    mutable std::mutex _mutex;
    recording_fdc_callback _notes;
    std::map<std::uint32_t, std::string> _locations;
};

std::string md5_hex(const std::string& bytes)
{
    return md5_to_hex(md5_of(bytes));
}

/// Every file below `root` whose name ends in `suffix`.
std::vector<std::string> files_below(const std::string& root, const std::string& suffix)
{
    std::vector<std::string> found;
    if (!std::filesystem::exists(root))
        return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

bc::object object_of(bc::fec_scheme scheme, std::uint64_t toi, std::size_t size, std::uint16_t symbol_length,
                     std::uint16_t block_length)
{
    bc::object sent;
    sent.toi = toi;
    sent.uri = csw::base::concat("http://example.com/", toi, ".bin");
    sent.content = bc::sample_content(size, toi);
    sent.fec.scheme = scheme;
    sent.fec.symbol_length = symbol_length;
    sent.fec.max_block_length = block_length;
    return sent;
}

struct scheme_case
{
    const char* name;
    bc::fec_scheme scheme;
};

class delivery : public ::testing::TestWithParam<scheme_case>
{
protected:
    delivery() { session.tsi = tsi; }

    ~delivery() override { ozu.stop(); }

    fdc::fdc_interface& api()
    {
        const auto client = ozu.manager().getFdcServiceManager();
        _api = client ? client->get_fdc_interface() : nullptr;
        if (!_api)
            throw std::runtime_error("the middleware has no delivery client");
        return *_api;
    }

    /// Monitors the session and joins its channel.
    std::uint32_t watch(bool persist, std::uint64_t session_tsi = tsi)
    {
        const ipaddressport channel = address_of(group, port);
        const std::uint32_t monitor = api().monitor({channel, session_tsi}, {channel}, "", user, persist, 0);
        api().broadcast_window_start({monitor}, "lo", loopback_index());
        return monitor;
    }

    /// Waits for the files to be offered and captures each of them.
    std::vector<std::uint32_t> capture_all(std::size_t files)
    {
        const bool offered = wait_until([&] { return user->offered().size() >= files; });
        if (!offered)
            throw std::runtime_error("the files have not been offered");
        std::vector<std::uint32_t> captures;
        for (const fdc::el_id& element : user->offered())
            captures.push_back(api().capture(element, 0, user));
        return captures;
    }

    /// Sends the FDT, as a carousel would repeat it, until the files are offered: the channel is joined in the
    /// background.
    void announce(bc::multicast_sender& sender, std::size_t files)
    {
        for (int round = 0; round < 100 && user->offered().size() < files; ++round) {
            sender.send_fdt(session);
            (void)wait_until([&] { return user->offered().size() >= files; }, std::chrono::milliseconds(300));
        }
    }

    /// The packets of the first object's block, in the order in which they are sent.
    bc::packet_list block_packets(std::uint32_t sbn) const
    {
        const bool wide_esi = session.objects.at(0).fec.scheme == bc::fec_scheme::raptorq;
        bc::packet_list taken;
        for (const std::string& packet : bc::object_packets(session)) {
            // The FEC payload ID follows the LCT header, whose length in words is its third byte.
            const std::size_t at = 4u * static_cast<std::uint8_t>(packet.at(2));
            const std::uint32_t block = wide_esi ? static_cast<std::uint8_t>(packet.at(at))
                                                 : (static_cast<std::uint8_t>(packet.at(at)) << 8) |
                                                       static_cast<std::uint8_t>(packet.at(at + 1));
            if (block == sbn)
                taken.push_back(packet);
        }
        return taken;
    }

    struct started_download
    {
        std::uint32_t monitor;
        fdc::el_id element;
        std::uint32_t capture;
    };

    /// Starts the middleware, captures an object of three blocks of 100 source symbols and sends the source symbols of
    /// the first two. The agent stores its symbols after every 100.
    started_download start_two_blocks_of_three(bc::multicast_sender& sender, bool persist)
    {
        session.objects = {object_of(GetParam().scheme, 6, 300'000, 1000, 100)};
        if (ozu.start() != OzuStateEnum::STARTED)
            throw std::runtime_error("the middleware has not started");
        started_download started{watch(persist), {}, 0};
        announce(sender, 1);
        started.element = user->offered().at(0);
        started.capture = api().capture(started.element, 0, user);
        for (const std::uint32_t sbn : {0u, 1u}) {
            bc::packet_list source = block_packets(sbn);
            source.resize(100); // the source symbols come first
            sender.send(source);
        }
        const auto reader = std::make_shared<progress_reader>();
        api().get_download_progress(reader, started.element);
        if (!wait_until([&] { return reader->collected_bytes() >= 200'000; }))
            throw std::runtime_error("the download has not taken the two blocks");
        return started;
    }

    /// Starts a download of two blocks of three and stops once their symbols are stored.
    fdc::el_id stop_with_two_blocks_stored(bc::multicast_sender& sender)
    {
        const fdc::el_id element = start_two_blocks_of_three(sender, true).element;
        // The symbols stay from the last flush on, and the second has written its pages once the file holds them all.
        if (!wait_until([&] {
                const auto files = files_below(scratch(), "_rod");
                return files.size() == 1 && std::filesystem::file_size(files[0]) >= 200'000;
            }))
            throw std::runtime_error("the two blocks have not been stored");
        ozu.settle();
        ozu.stop();
        return element;
    }

    /// Repeats the FDT and the last block until the capture completes.
    void send_the_rest(bc::multicast_sender& sender, std::uint32_t capture, std::uint32_t last_block)
    {
        const std::string completed = csw::base::concat(capture, " complete ");
        for (int round = 0; round < 50 && user->count(completed) == 0; ++round) {
            sender.send_fdt(session);
            sender.send(block_packets(last_block));
            (void)wait_until([&] { return user->count(completed) == 1; }, std::chrono::milliseconds(500));
        }
    }

    /// Expects the capture to have ended with the whole first object.
    void expect_whole(std::uint32_t capture, const fdc::el_id& element)
    {
        const std::string& content = session.objects.at(0).content;
        const std::string location = user->location_of(capture);
        EXPECT_THAT(user->notes(), Contains(csw::base::concat(capture, " complete ", location, ' ', content.size(), ' ',
                                                              md5_hex(content), ' ', element)));
        EXPECT_TRUE(read_file(location) == content);
    }

    std::string scratch() const { return ozu.storage.internal_root(); }

    middleware ozu;
    bc::flute_session session;
    const std::shared_ptr<delivery_user> user = std::make_shared<delivery_user>();

private:
    csw::base::shared_ptr<fdc::fdc_interface> _api;
};

TEST_P(delivery, several_files_arrive_whole_from_a_carousel_joined_mid_round_through_loss_and_reordering)
{
    const bc::fec_scheme scheme = GetParam().scheme;
    session.objects = {object_of(scheme, 3, 150'000, 1000, 60), object_of(scheme, 4, 420'000, 1200, 120),
                       object_of(scheme, 5, 41'000, 500, 100)};
    session.air = {0.04, 0.02, 24, 7}; // a code's 10 % of repair symbols outweigh the loss of each block
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    bc::carousel sender(session, group, port, 20'000'000);
    ASSERT_TRUE(wait_until([&] { return sender.rounds() >= 1; }));

    watch(false);
    std::vector<std::uint32_t> captures = capture_all(3);
    // Two more captures share the first download; one of them goes at once, which leaves the download running.
    captures.push_back(api().capture(user->offered().at(0), 0, user));
    const std::uint32_t cancelled = api().capture(user->offered().at(0), 0, user);
    api().cancel(cancelled);
    // A notice that reaches the loop between the capture and its cancel still comes to it, but none after the cancel.
    ozu.settle();
    const std::size_t heard_before_its_cancel = user->count(csw::base::concat(cancelled, ' '));
    const std::size_t completes = 4 + user->count(csw::base::concat(cancelled, " complete "));
    ASSERT_TRUE(wait_until([&] { return user->count(" complete ") == completes; })) << PrintToString(user->notes());

    for (std::size_t i = 0; i < captures.size(); ++i) {
        const std::size_t file = i % session.objects.size();
        const std::string& content = session.objects.at(file).content;
        const std::string location = user->location_of(captures[i]);
        const std::string element = csw::base::concat(user->offered().at(file));
        EXPECT_THAT(user->notes(), Contains(csw::base::concat(captures[i], " complete ", location, ' ', content.size(),
                                                              ' ', md5_hex(content), ' ', element)));
        EXPECT_TRUE(read_file(location) == content) << location;
        if (i >= session.objects.size())
            continue; // a capture that joins a running download hears only what comes after
        EXPECT_EQ(user->count(csw::base::concat(captures[i], " decoding")), 1u);
        EXPECT_EQ(user->count(csw::base::concat(captures[i], " sizes ")), 1u);
    }
    EXPECT_EQ(user->count(csw::base::concat(cancelled, ' ')), heard_before_its_cancel) << PrintToString(user->notes());
    EXPECT_EQ(user->count(" error "), 0u) << PrintToString(user->notes());
    EXPECT_THAT(files_below(scratch(), "_rod"), IsEmpty());
}

TEST_P(delivery, two_sessions_on_one_channel_share_its_socket_and_deliver_at_once)
{
    const bc::fec_scheme scheme = GetParam().scheme;
    session.objects = {object_of(scheme, 3, 200'000, 1000, 100)};
    bc::flute_session other;
    other.tsi = tsi + 1;
    other.objects = {object_of(scheme, 3, 250'000, 1000, 100)}; // the same TOI in another session
    other.objects[0].content = bc::sample_content(250'000, 99);
    session.air = other.air = {0.03, 0.02, 8, 5};
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    bc::carousel first(session, group, port, 10'000'000), second(other, group, port, 10'000'000);
    watch(false);
    watch(false, other.tsi);
    const std::vector<std::uint32_t> captures = capture_all(2);
    EXPECT_EQ(sockets_on_port(port), 1u);
    ASSERT_TRUE(wait_until([&] { return user->count(" complete ") == 2; })) << PrintToString(user->notes());

    for (std::size_t i = 0; i < captures.size(); ++i) {
        const fdc::el_id element = user->offered().at(i);
        const std::string& content = (element._tsi == tsi ? session : other).objects.at(0).content;
        EXPECT_TRUE(read_file(user->location_of(captures[i])) == content) << element._tsi;
    }
    EXPECT_EQ(user->count(" error "), 0u) << PrintToString(user->notes());
}

TEST_P(delivery, a_download_paused_by_the_end_of_a_window_goes_on_in_the_next)
{
    bc::multicast_sender sender(group, port, 20'000'000);
    const auto [monitor, element, capture] = start_two_blocks_of_three(sender, false);

    api().broadcast_window_end({monitor});
    ASSERT_TRUE(wait_until([&] { return sockets_on_port(port) == 0; }));
    sender.send(block_packets(2));
    ozu.settle();
    EXPECT_EQ(user->count(" complete "), 0u);

    api().broadcast_window_start({monitor}, "lo", loopback_index());
    send_the_rest(sender, capture, 2);
    ASSERT_EQ(user->count(" complete "), 1u) << PrintToString(user->notes());
    expect_whole(capture, element);
    EXPECT_EQ(user->count(" error "), 0u) << PrintToString(user->notes());
}

TEST_P(delivery, a_restart_mid_download_continues_from_the_stored_symbols)
{
    bc::multicast_sender sender(group, port, 20'000'000);
    const fdc::el_id element = stop_with_two_blocks_stored(sender);

    ASSERT_THAT(files_below(scratch(), "_rod"), SizeIs(1));
    ASSERT_THAT(files_below(scratch(), "fdt_table.dat"), SizeIs(1));
    EXPECT_EQ(user->count(" complete "), 0u);

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    watch(true);
    ASSERT_TRUE(wait_until([&] { return user->offered().size() == 2; })) << PrintToString(user->notes());
    EXPECT_EQ(user->offered().back()._handle, element._handle); // from the stored table, before any FDT
    const std::uint32_t second = api().capture(user->offered().back(), 0, user);
    ASSERT_TRUE(wait_until([&] { return user->count(csw::base::concat(second, " error 18 ")) == 1; }));

    send_the_rest(sender, second, 2); // only the last block is sent again
    ASSERT_EQ(user->count(" complete "), 1u) << PrintToString(user->notes());
    expect_whole(second, element);
    EXPECT_THAT(files_below(scratch(), "_rod"), IsEmpty());
}

TEST_P(delivery, a_download_taken_up_after_a_restart_goes_on_from_the_air_with_no_new_fdt)
{
    bc::multicast_sender sender(group, port, 20'000'000);
    const fdc::el_id element = stop_with_two_blocks_stored(sender);

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    watch(true);
    ASSERT_TRUE(wait_until([&] { return user->offered().size() == 2; })) << PrintToString(user->notes());
    const std::uint32_t second = api().capture(user->offered().back(), 0, user);
    ASSERT_TRUE(wait_until([&] { return user->count(csw::base::concat(second, " error 18 ")) == 1; }));

    // The carousel goes on under the FDT instance that the stored table knows already, so nothing refreshes the
    // download: it takes the last block from the air all the same.
    const std::string completed = csw::base::concat(second, " complete ");
    for (int round = 0; round < 50 && user->count(completed) == 0; ++round) {
        sender.send(block_packets(2));
        (void)wait_until([&] { return user->count(completed) == 1; }, std::chrono::milliseconds(500));
    }
    ASSERT_EQ(user->count(completed), 1u) << PrintToString(user->notes());
    expect_whole(second, element);
}

TEST_P(delivery, a_file_sent_again_unchanged_under_a_new_toi_after_a_restart_completes_under_it)
{
    bc::multicast_sender sender(group, port, 20'000'000);
    session.objects = {object_of(GetParam().scheme, 6, 300'000, 1000, 100)};
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    watch(true);
    announce(sender, 1);
    const fdc::el_id element = user->offered().at(0);
    ASSERT_TRUE(wait_until([&] { return files_below(scratch(), "fdt_table.dat").size() == 1; }));
    ozu.settle();
    ozu.stop();

    // Taken up from the stored table, the download waits under the old TOI, while the next carousel sends the same
    // file under another TOI and another FDT instance.
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    watch(true);
    ASSERT_TRUE(wait_until([&] { return user->offered().size() == 2; })) << PrintToString(user->notes());
    const std::uint32_t second = api().capture(user->offered().back(), 0, user);
    ozu.settle(); // the download listens before the new FDT comes
    session.objects[0].toi = 16;
    session.fdt.instance_id = 2;
    const std::string completed = csw::base::concat(second, " complete ");
    for (int round = 0; round < 50 && user->count(completed) == 0; ++round) {
        sender.send_fdt(session);
        sender.send(bc::object_packets(session));
        (void)wait_until([&] { return user->count(completed) == 1; }, std::chrono::milliseconds(500));
    }
    ASSERT_EQ(user->count(completed), 1u) << PrintToString(user->notes());
    expect_whole(second, element);
}

TEST_P(delivery, a_symbol_file_damaged_between_two_runs_is_dropped_and_its_capture_takes_the_file_from_the_air)
{
    bc::multicast_sender sender(group, port, 20'000'000);
    const fdc::el_id element = stop_with_two_blocks_stored(sender);

    // A cut through the table and a flipped bit in it: either way the stored symbols cannot be trusted.
    const std::string symbols = files_below(scratch(), "_rod").at(0);
    std::string bytes = read_file(symbols);
    if (GetParam().scheme == bc::fec_scheme::raptor)
        bytes.resize(2000);
    else
        bytes[130] ^= 0x08;
    std::filesystem::remove(symbols);
    write_file(symbols, bytes);

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    watch(true);
    ASSERT_TRUE(wait_until([&] { return user->offered().size() == 2; })) << PrintToString(user->notes());
    const fdc::el_id offered_again = user->offered().back();
    EXPECT_EQ(offered_again.first_toi(), element.first_toi());
    const std::uint32_t second = api().capture(offered_again, 0, user);

    // The capture goes on, and takes every block from the air.
    const std::string completed = csw::base::concat(second, " complete ");
    for (int round = 0; round < 50 && user->count(completed) == 0; ++round) {
        sender.send_fdt(session);
        for (const std::uint32_t sbn : {0u, 1u, 2u})
            sender.send(block_packets(sbn));
        (void)wait_until([&] { return user->count(completed) == 1; }, std::chrono::milliseconds(500));
    }
    ASSERT_EQ(user->count(completed), 1u) << PrintToString(user->notes());
    EXPECT_EQ(user->count(csw::base::concat(second, " error ")), 0u) << PrintToString(user->notes());
    expect_whole(second, offered_again);
}

TEST_P(delivery, a_shutdown_during_reception_and_decoding_ends_every_notice_and_leaves_the_symbols_to_the_next_run)
{
    const bc::fec_scheme scheme = GetParam().scheme;
    // The first never gets half of its first block; the second decodes after each round, for tens of milliseconds.
    session.objects = {object_of(scheme, 8, 1'000'000, 1400, 500), object_of(scheme, 7, 6'000'000, 1400, 1000)};
    session.objects[0].withheld = [](std::uint32_t sbn, std::uint32_t esi) { return sbn == 0 && esi % 2 == 0; };
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    // The carousel runs before the captures register their TOIs, whose packets wait for them meanwhile: the monitor
    // would rightly hear that their FDT is missing if that took ten seconds.
    ozu.stop_the_clocks();
    bc::carousel sender(session, group, port, 40'000'000);
    watch(true);
    const std::vector<std::uint32_t> captures = capture_all(2);
    const fdc::el_id decoding = user->offered().at(1);
    // On a busy machine the decoding may have ended, and its symbols gone, before this thread looks again.
    ASSERT_TRUE(wait_until([&] {
        return user->count(csw::base::concat(captures[1], " decoding")) == 1 &&
               (files_below(scratch(), "_rod").size() == 2 ||
                user->count(csw::base::concat(captures[1], " complete ")) == 1);
    })) << PrintToString(user->notes());
    // One object decodes, the other collects. The decoding may also end before the stop reaches it: the stop promises
    // that every object either completed before it, whole, or leaves its symbols to the next run.
    ozu.stop();

    const std::vector<std::string> at_the_end = user->notes();
    const std::string& content = session.objects.at(1).content;
    const bool decoded = user->count(csw::base::concat(captures[1], " complete ")) == 1;
    EXPECT_THAT(ozu.reported().states(), Contains(OzuStateEnum::SHUTDOWN)); // every component has reported SHUT
    EXPECT_EQ(user->count(" complete "), decoded ? 1u : 0u) << PrintToString(at_the_end);
    EXPECT_EQ(user->count(" error "), 0u) << PrintToString(at_the_end);
    if (decoded) {
        EXPECT_TRUE(read_file(user->location_of(captures[1])) == content);
    }
    EXPECT_THAT(files_below(scratch(), "_rod"), SizeIs(decoded ? 1 : 2));
    for (const fdc::el_id& element : user->offered())
        EXPECT_FALSE(fdc::fec::TaskManager::instance().has_element(element)) << "the next run may reuse the handle";
    ASSERT_TRUE(wait_until([&] { return sender.rounds() >= 2; }));
    EXPECT_EQ(user->notes(), at_the_end);

    // The next run takes up the file whose decoding was cut short, or receives again the one that completed.
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    watch(true);
    ASSERT_TRUE(wait_until([&] { return user->offered().size() >= 4; })) << PrintToString(user->notes());
    const std::uint32_t again = api().capture(decoding, 0, user);
    ASSERT_TRUE(wait_until([&] { return user->count(csw::base::concat(again, " complete ")) == 1; }))
        << PrintToString(user->notes());
    EXPECT_THAT(user->notes(), Contains(csw::base::concat(again, " complete ", user->location_of(again), ' ',
                                                          content.size(), ' ', md5_hex(content), ' ', decoding)));
    EXPECT_TRUE(read_file(user->location_of(again)) == content);
}

INSTANTIATE_TEST_SUITE_P(system, delivery,
                         ::testing::Values(scheme_case{"no_code", bc::fec_scheme::no_code},
                                           scheme_case{"raptor", bc::fec_scheme::raptor},
                                           scheme_case{"raptorq", bc::fec_scheme::raptorq}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test
