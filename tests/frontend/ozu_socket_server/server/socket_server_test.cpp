/*
 * Runs the socket server over real TCP on the loopback interface and checks what its clients read,
 * what the faked facades hear and what is handed to Java. A typical test starts the server,
 * registers apps, then either sends requests and compares the typeIds of the replies, or raises
 * gateway events on the facades' callbacks and reads the notifications. The server works on
 * threads of its own, so a test that expects nothing to happen first waits for something that
 * comes later in the same order, such as the answer to a request sent behind it. The helpers at
 * the top hold ports, lend files and build bodies, and two tests compare processor time with and
 * without thousands of open descriptors. Tests that need a foreign peer fork a child, which
 * reports back through its exit code.
 */
#include "frontend/ozu_socket_server/messages/java_json_messages.h"
#include "frontend/ozu_socket_server/messages/ozs_helper.h"
#include "tests/frontend/ozu_socket_server/server/socket_server_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/loopback_listener.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_socket_server/tcp_test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <json/reader.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <thread>

namespace adp::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// Holds a TCP port of 127.0.0.1 so that the server cannot bind it.
class port_holder
{
public:
    // Takes the port for as long as the object lives. The checks are EXPECTs, as a constructor
    // cannot use gtest's ASSERT macros, so after a failed bind the test goes on with the failure
    // recorded.
    explicit port_holder(std::uint16_t port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // An earlier test's connection on this port may still linger in TIME_WAIT.
        const int reuse = 1;
        EXPECT_EQ(::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
        const auto address = ozu::test::app_client::loopback_address(port);
        EXPECT_EQ(::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Listening matters: on Linux two sockets with SO_REUSEADDR may share an address while
        // neither listens, so a port that was merely bound might still be taken by the server. The
        // backlog also lets the kernel complete a connection that nobody accepts, which the test
        // with the borrowed address relies on.
        EXPECT_EQ(::listen(_fd, 1), 0);
    }
    // A copy would close the same number a second time, when it may already name something else.
    port_holder(const port_holder&) = delete;
    port_holder& operator=(const port_holder&) = delete;
    ~port_holder() { ::close(_fd); }

private:
    int _fd = -1;
};

// Builds a JSON object from pairs. An empty list gives an empty object and not null, and a key
// given twice keeps its last value, since the pairs are assigned in order.
Json::Value body(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value value(Json::objectValue);
    for (const auto& [key, member] : members)
        value[key] = member;
    return value;
}

/// A file lent as the host lends one: a descriptor of this process that the middleware is to close.
class lent_file
{
public:
    // The descriptor is close-on-exec, but a plain fork still copies it, so a forked child holds
    // the file under the same number.
    explicit lent_file(std::string name) : _name(std::move(name)), _fd(::memfd_create(_name.c_str(), MFD_CLOEXEC)) {}
    lent_file(const lent_file&) = delete;
    lent_file& operator=(const lent_file&) = delete;
    // Closes the file only while the number still names it. Once the middleware has closed it, the
    // process may have given the number to another file, and closing blindly would take that one
    // away.
    ~lent_file()
    {
        if (open())
            ::close(_fd);
    }

    int fd() const { return _fd; }
    /// Whether the number still names this file, not another that took it.
    bool open() const
    {
        char target[256] = {};
        // readlink writes no terminating null, so the text is cut by the returned length. For a
        // number that is closed it returns -1, which counts as not open.
        const auto length = ::readlink(("/proc/self/fd/" + std::to_string(_fd)).c_str(), target, sizeof target - 1);
        // The link of such a file reads like `/memfd:first (deleted)`. Matching the blank behind
        // the name keeps `first` from passing for a longer name that begins the same. Two files of
        // one name would look alike, so files that live at the same time need different names.
        return length > 0 &&
               std::string(target, static_cast<std::size_t>(length)).rfind("/memfd:" + _name + " ", 0) == 0;
    }
    // The descriptor travels as a bare number, so it names this file only within a process that
    // holds it under that number.
    Json::Value entry() const { return body({{"fileUri", _name}, {"fileDescriptor", _fd}}); }

private:
    // Must stay declared before `_fd`: members are initialised in the order of their declaration,
    // and `_fd` is made from this name.
    const std::string _name;
    const int _fd;
};

/// A temporary-file response whose free list holds `files`, then an entry that cannot be read.
Json::Value unreadable_response(std::initializer_list<const lent_file*> files)
{
    // The good entries go first, so that their descriptors already stand in the list when the
    // reader comes to the bad one. The tests then see whether those earlier files are closed or
    // left alone.
    Json::Value free(Json::arrayValue);
    for (const lent_file* file : files)
        free.append(file->entry());
    // A descriptor given as a text instead of a number is what makes the whole response
    // unreadable.
    free.append(body({{"fileUri", "bad"}, {"fileDescriptor", "bad"}}));
    return body({{"serviceId", "svc"}, {"freeList", free}});
}

TEST_F(SocketServer, ListensOnTheFirstFreePortOfItsRangeOnLoopbackOnly)
{
    const port_holder taken(5008);
    start();
    EXPECT_EQ(port, 5009);
    EXPECT_EQ(server->getState(), ozu::COMPONENT_STARTED);
    EXPECT_TRUE(connect()->connected());
    EXPECT_FALSE(adp::test::tcp_test_client(port, "127.0.0.2").connected());
    // An app without a connection is no error: this lookup gives an empty text, and the one for
    // the address below gives 0.0.0.0.
    EXPECT_EQ(server->getLocalAddressForConnection("nobody"), "");
    const auto app = registered("app");
    EXPECT_EQ(server->getLocalAddressForConnection("app"), "127.0.0.1");
    EXPECT_EQ(server->getClientIPAddressForGivenAppInstanceID("app").to_string(), "127.0.0.1");
    EXPECT_EQ(server->getClientIPAddressForGivenAppInstanceID("nobody").to_string(), "0.0.0.0");
}

TEST_F(SocketServer, AServerThatEndsAfterItsSuccessorStartedLeavesTheMessagesTheSuccessorsAddresses)
{
    // A restart in one process: the earlier server may be let go only after the next one has been made.
    auto earlier = std::make_shared<ozs_manager>(&manager, &reports);
    earlier->init();
    start();
    // The order is the point of the test: the earlier server ends while the later one is already
    // running, so whatever its end clears must not be what the later one has set.
    earlier->shutdown();
    earlier.reset();
    const auto app = registered("app");
    // Asked through the static helper rather than through `server`, because this is the lookup
    // that does not belong to one server object.
    EXPECT_EQ(ozs_helper::getClientIpAddress("app").to_string(), "127.0.0.1");
}

TEST_F(SocketServer, FailsWithItsReasonWhenEveryPortIsTaken)
{
    // Held by pointer, since a port_holder can be neither copied nor moved into a vector.
    std::vector<std::unique_ptr<port_holder>> taken;
    // Both ends are included: 5008 to 5018 makes eleven ports, and with one fewer held the server
    // would find a free one and start.
    for (std::uint16_t held = 5008; held <= 5018; ++held)
        taken.push_back(std::make_unique<port_holder>(held));
    start();
    EXPECT_EQ(server->getState(), ozu::COMPONENT_FAILED);
    EXPECT_EQ(server->getFailedReason(), 10008u);
    // A server that could bind nothing reports port 0, so a test that ignored the failed state
    // would have nothing to connect to.
    EXPECT_EQ(port, 0);
}

TEST_F(SocketServer, ANewStartAfterAShutdownWithClientsBindsTheSamePort)
{
    start();
    const auto first = port;
    // Keeps its end open across the shutdown. The server closes first, so the old connection can
    // still linger on the port when the second server binds it.
    auto client = registered("app");
    server->shutdown();
    EXPECT_EQ(server->getState(), ozu::COMPONENT_SHUT);
    EXPECT_TRUE(client->closed_by_server());
    server.reset();
    start();
    EXPECT_EQ(port, first);
}

TEST_F(SocketServer, AnAppRegistersStartsACaptureLendsFilesAndHearsOfItsFiles)
{
    start();
    auto app = registered("app");
    EXPECT_TRUE(heard("fd_register app "));
    EXPECT_EQ(ask(*app, 8, "app"), 17);
    EXPECT_TRUE(heard("get_fd_services app"));
    EXPECT_EQ(ask(*app, 9, "app", body({{"serviceHandle", 7}, {"uri", "file.txt"}})), 30);
    EXPECT_TRUE(heard("start_fd_service app 7 file.txt"));

    Json::Value files(Json::arrayValue);
    files.append(body({{"fileUri", "tmp/1"}, {"fileDescriptor", 0}}));
    EXPECT_EQ(ask(*app, 65, "app", body({{"serviceId", "svc"}, {"freeList", files}, {"usedList", files}})), 30);
    EXPECT_TRUE(heard("temp_file_response app svc"));

    ozu::fd_params file;
    file.app_instance_id = "app";
    file.service_id = 7;
    file.file_size = 5'000'000'000;
    file.uri = "file.txt";
    // The event is raised straight on the callback that the server gave the facade, as a gateway
    // would do it. The app has a connection, so the notice goes over its socket, and Java's list
    // must stay empty.
    facades->fd_callback()->file_available(file);
    const auto available = app->receive_type(22);
    ASSERT_TRUE(available);
    EXPECT_EQ((*available)["message"]["appInstanceId"].asString(), "app");
    EXPECT_THAT(java(), ::testing::IsEmpty());
    EXPECT_EQ(
        ask(*app, 75, "app",
            body({{"serviceId", "svc"}, {"fileUri", "file.txt"}, {"sourceUri", "file.txt"}, {"result", "SUCCESS"}})),
        30);
    EXPECT_TRUE(heard("file_available_response app file.txt SUCCESS"));
}

TEST_F(SocketServer, TemporaryFilesFromAnotherProcessAreRefusedAndTheirNumbersCloseNothingHere)
{
    start();
    auto app = registered("app");
    const lent_file ours("ours");
    ASSERT_TRUE(ours.open());
    // fork copies the descriptor table, so `ours` has the same number in the child as here. The
    // number that the child lends therefore names a file that the server's process really holds,
    // and a server that trusted it would close its own file.
    const auto child = fork();
    if (child == 0) {
        // A process that is not the middleware's takes over the app's id and lends descriptors, one by a number
        // that names a file of the middleware's, whole and then with an entry that cannot be read.
        ozu::test::app_client other(port);
        other.send(ozu::test::app_client::request(3, "app"));
        // `&& true` turns the optional reply into a plain bool; which typeId came is not looked
        // at.
        const bool registered_there = other.receive() && true;
        Json::Value files(Json::arrayValue);
        files.append(ours.entry());
        other.send(ozu::test::app_client::request(65, "app", body({{"serviceId", "svc"}, {"freeList", files}})));
        const auto reply = other.receive();
        other.send(ozu::test::app_client::request(65, "app", unreadable_response({&ours})));
        const auto unreadable = other.receive();
        // A text that the reader refuses has no answer here: its numbers name nothing of the middleware's.
        other.send("{\"message\":,," + ozu::test::app_client::request(52, "app"));
        const auto after_unread = other.receive();
        // Each code tells the step that failed: 2 for no reply, 3 for a loan not answered with 27,
        // 5 for a request after the unread text without its 53, and 4 for no answer to the
        // unreadable loan. The parent prints the code.
        if (!registered_there || !reply)
            _exit(2);
        if ((*reply)["message"]["header"]["typeId"].asInt() != 27)
            _exit(3);
        if (!after_unread || (*after_unread)["message"]["header"]["typeId"].asInt() != 53)
            _exit(5);
        // The child leaves by _exit, which runs no destructors. A normal return would run the
        // copied fixture's shutdown in a process that has none of the server's threads, as fork
        // copies only the calling one.
        _exit(unreadable ? 0 : 4);
    }
    int status = -1;
    // The child has read its last answer before it ends, so its loans have been dealt with when
    // the parent looks at the facades' calls and at the file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit status means something only for a child that ended by
    // itself, not for one that a signal killed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_TRUE(never_heard("temp_file_response"));
    EXPECT_TRUE(ours.open());
}

TEST_F(SocketServer, TemporaryFilesOfThisProcessThatAreRefusedAreClosedOnce)
{
    start();
    // An app that is not registered, over a connection of this process.
    const lent_file unregistered("unregistered");
    // Checked beforehand, as a file that could not be made would count as closed and let the wait
    // below pass for nothing.
    ASSERT_TRUE(unregistered.open());
    auto stranger = connect();
    Json::Value files(Json::arrayValue);
    files.append(unregistered.entry());
    EXPECT_EQ(ask(*stranger, 65, "nobody", body({{"serviceId", "svc"}, {"freeList", files}})), 1001);
    // Waits, because the test does not assume that the file is closed before the reply is sent.
    EXPECT_TRUE(ozu::test::wait_until([&] { return !unregistered.open(); }));

    // A registered app's response with an entry that cannot be read.
    const lent_file first("first");
    const lent_file second("second");
    auto app = registered("app");
    EXPECT_EQ(ask(*app, 65, "app", unreadable_response({&first, &second})), 1000);
    EXPECT_TRUE(ozu::test::wait_until([&] { return !first.open() && !second.open(); }));
    EXPECT_TRUE(never_heard("temp_file_response"));

    // The same through the Java side, whose messages are not answered, and whole to a server not yet ready.
    const lent_file java_side("java");
    // The second way in for a loan: a message from Java has no connection, so there is no peer to
    // examine and no one to answer.
    server->jniJsonMessageToOzu(ozu::test::app_client::request(65, "javaApp", unreadable_response({&java_side})));
    // No wait here: the call itself must have closed the file by the time it returns.
    EXPECT_FALSE(java_side.open());
    // Made but not initialised, so it drops the message. The descriptor in the dropped message was
    // still lent, and it has to be closed all the same or it would leak.
    const auto unready = std::make_shared<ozs_manager>(&manager, &reports);
    const lent_file early("early");
    Json::Value whole(Json::arrayValue);
    whole.append(early.entry());
    unready->jniJsonMessageToOzu(
        ozu::test::app_client::request(65, "javaApp", body({{"serviceId", "svc"}, {"freeList", whole}})));
    EXPECT_FALSE(early.open());
    EXPECT_TRUE(never_heard("temp_file_response"));
}

TEST_F(SocketServer, TemporaryFilesOfThisProcessAreClosedAlsoWhenTheirConnectionClosesAsTheyAreSent)
{
    start();
    // Whether the peer is of this process was settled at the connection's first loan: a close that the server sees
    // before a later one leaves its files the middleware's, to close once.
    const lent_file first("first");
    const lent_file second("second");
    {
        auto app = registered("app");
        // A loan without files, answered before the real one is sent, so that the peer has been
        // settled while the connection is certainly open.
        EXPECT_EQ(ask(*app, 65, "app", body({{"serviceId", "svc"}})), 30);
        // No reply is read: the client goes at the end of this block, right behind the bytes it
        // sent.
        app->send(ozu::test::app_client::request(65, "app", unreadable_response({&first, &second})));
    }
    EXPECT_TRUE(ozu::test::wait_until([&] { return !first.open() && !second.open(); }));
}

/// Processor time of the calling thread.
std::chrono::nanoseconds thread_time()
{
    // The clock runs only while this thread is on a processor, so waiting and the load of other
    // processes do not lengthen what the cost tests measure. It also means that the measured work
    // has to run on the calling thread.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// What a day of lent pairs, stores and apps keeps open: as many descriptors of /dev/null, closed with the object.
class many_held_descriptors
{
public:
    // If the first open fails, `_spare` is -1, the loop below does not run and `all_open` answers
    // false because nothing is held.
    many_held_descriptors() : _spare(::open("/dev/null", O_RDONLY))
    {
        // With `_spare` this makes 6001 descriptors. Where the process limit is lower, dup gives
        // -1 and that is stored too, so the last entry tells `all_open` how it went.
        for (std::size_t n = 0; n < 6000 && _spare >= 0; ++n)
            _held.push_back(::dup(_spare));
    }
    ~many_held_descriptors()
    {
        // Entries of -1 may be among them; close merely fails on those.
        for (const int fd : _held)
            ::close(fd);
        if (_spare >= 0)
            ::close(_spare);
    }
    many_held_descriptors(const many_held_descriptors&) = delete;
    many_held_descriptors& operator=(const many_held_descriptors&) = delete;

    /// False when the process ran out of descriptors before the last.
    bool all_open() const { return !_held.empty() && _held.back() >= 0; }

private:
    int _spare;
    std::vector<int> _held;
};

// Compares the processor time of 40 calls of add_client_connection with and without thousands of
// open descriptors. A server that searched the process's descriptors at each connect would show up
// as a large ratio.
TEST_F(SocketServer, AConnectCostsTheSameBesideManyHeldDescriptors)
{
    start();
    // Accepted sockets of this process's own connections, as the transport hands them over.
    const ozu::test::loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    constexpr int connects = 40;
    std::vector<int> ends;
    // All connections are made and accepted before the clock starts, so the time covers
    // add_client_connection alone. That call runs on this thread, which is what `thread_time` can
    // see.
    const auto connect_all = [&] {
        std::vector<std::uint32_t> accepted;
        for (int n = 0; n < connects; ++n) {
            ends.push_back(listener.connect());
            EXPECT_GE(ends.back(), 0);
            accepted.push_back(static_cast<std::uint32_t>(listener.accept()));
        }
        const auto began = thread_time();
        for (const auto id : accepted)
            server->add_client_connection(id, ozu::test::address_of("127.0.0.1"));
        const auto spent = thread_time() - began;
        for (const auto id : accepted) {
            // The server forgets the connection before its number is closed. The other way round,
            // the kernel could hand the number out again while the server still takes it for this
            // client.
            server->teardown_client(id);
            ::close(static_cast<int>(id));
        }
        return spent;
    };
    const auto alone = connect_all();
    std::chrono::nanoseconds beside{};
    {
        const many_held_descriptors held;
        ASSERT_TRUE(held.all_open());
        beside = connect_all();
    }
    for (const int fd : ends)
        ::close(fd);
    // Allows three times the time alone but never less than 20 ms, so that noise in tiny times
    // fails nothing: 2 ms alone allows 20 ms, and 10 ms alone allows 30 ms.
    EXPECT_LE(beside, std::max<std::chrono::nanoseconds>(alone * 3, std::chrono::milliseconds(20)))
        << alone.count() << " ns alone";
}

// Repeats the comparison for the first temporary-file response of each connection, the moment at
// which the server settles whether the peer is of this process. Peers of this process and of
// another one are timed apart, since settling them may cost differently.
TEST_F(SocketServer, AConnectionsFirstLoanCostsTheSameBesideManyHeldDescriptors)
{
    start();
    const ozu::test::loopback_listener listener;
    ASSERT_TRUE(listener.listening());
    constexpr int connects = 24;
    // handle_message takes a parsed tree, so the text is parsed here, outside the timed part.
    const auto parsed = [](const std::string& text) {
        Json::Value value;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr));
        return value;
    };
    // Lends no files, so the time is that of settling the peer and passing the response on,
    // without any closing of descriptors.
    const Json::Value loan = parsed(ozu::test::app_client::request(65, "app", body({{"serviceId", "svc"}})));
    // Apps of this process, or of a process of another user where one can be made, each with a connection recorded
    // as the transport hands it over; the first loan settles what the later ones may share, so it is not timed.
    const auto first_loans = [&](bool outside) {
        // Keeps the child alive while its connections are measured: it blocks on the read end
        // until the parent writes a byte. If it ended earlier, its ends of the connections would
        // be gone before the server asked about them.
        int ready[2] = {-1, -1};
        EXPECT_EQ(::pipe(ready), 0);
        pid_t child = -1;
        std::vector<int> ends;
        if (outside) {
            child = fork();
            if (child == 0) {
                // Changing the user succeeds only with the privilege to do so. Without it the
                // child stays the same user, and the case still covers a peer in another process.
                [[maybe_unused]] const int other_user = ::setuid(65534);
                for (int n = 0; n < connects; ++n) {
                    if (listener.connect() < 0)
                        _exit(1);
                }
                char done = 0;
                [[maybe_unused]] const auto told = ::read(ready[0], &done, 1);
                _exit(0);
            }
        } else {
            for (int n = 0; n < connects; ++n) {
                ends.push_back(listener.connect());
                EXPECT_GE(ends.back(), 0);
            }
        }
        std::vector<std::uint32_t> accepted;
        for (int n = 0; n < connects; ++n) {
            accepted.push_back(static_cast<std::uint32_t>(listener.accept()));
            server->add_client_connection(accepted.back(), ozu::test::address_of("127.0.0.1"));
            // Registers `app0` to `app23`, one for each connection, because a loan from an app
            // that is not registered is turned down before it gets as far as the facades.
            server->handle_message(parsed(ozu::test::app_client::request(37, "app" + std::to_string(n))),
                                   accepted.back());
        }
        std::chrono::nanoseconds spent{};
        for (int n = 0; n < connects; ++n) {
            // Copied and given its own id before the clock starts. Sharing one tree would have
            // every loan name the same app.
            Json::Value lent = loan;
            lent["message"]["appInstanceId"] = "app" + std::to_string(n);
            const auto began = thread_time();
            server->handle_message(lent, accepted[static_cast<std::size_t>(n)]);
            if (n > 0)
                spent += thread_time() - began;
        }
        // By now each loan has been handled, so the connections can go; the child's ends are still
        // open and are released only below.
        for (const auto id : accepted) {
            server->teardown_client(id);
            ::close(static_cast<int>(id));
        }
        for (const int end : ends)
            ::close(end);
        if (child > 0) {
            // Lets the child go now that everything is measured, then collects it so that no
            // zombie stays behind for the later rounds.
            EXPECT_EQ(::write(ready[1], "x", 1), 1);
            EXPECT_EQ(::waitpid(child, nullptr, 0), child);
        }
        ::close(ready[0]);
        ::close(ready[1]);
        return spent;
    };
    const auto ours_alone = first_loans(false);
    const auto outside_alone = first_loans(true);
    std::chrono::nanoseconds ours_beside{};
    std::chrono::nanoseconds outside_beside{};
    {
        const many_held_descriptors held;
        ASSERT_TRUE(held.all_open());
        ours_beside = first_loans(false);
        outside_beside = first_loans(true);
    }
    // `app1` is the first app whose loan is timed, so this also shows that the timed calls did the
    // full work and were not refused early.
    EXPECT_TRUE(heard("temp_file_response app1 svc")) << "a loan of this process is carried out";
    const auto limit = [](std::chrono::nanoseconds alone) {
        return std::max<std::chrono::nanoseconds>(alone * 3, std::chrono::milliseconds(20)).count();
    };
    EXPECT_LE(ours_beside.count(), limit(ours_alone)) << ours_alone.count() << " ns alone";
    EXPECT_LE(outside_beside.count(), limit(outside_alone)) << outside_alone.count() << " ns alone";
}

// Such a text never becomes a tree, so the server cannot know which numbers in it were lent. The
// rule tested is that ownership then does not pass: the sender is told `not read` and closes its
// files itself.
TEST_F(SocketServer, ALineOfThisProcessThatTheReaderRefusesIsAnsweredNotReadAndItsFilesStayItsSenders)
{
    start();
    auto app = registered("app");
    // Taken once the app's connection stands, so that both ends of it are in the count and each
    // round must come back to exactly this number.
    const std::size_t before = ozu::test::open_descriptor_count();
    // A temporary-file response that lends two files, spoilt in each way that the reader refuses before it reads.
    const std::vector<std::pair<const char*, std::string>> damages{
        {"a number too long", R"(,"size":)" + std::string(70, '1')},
        {"an escape of no character", R"(,"name":"\q")"},
        {"not JSON", ",,"},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        {
            const lent_file first("first");
            const lent_file second("second");
            // Put together by hand, as a JSON writer would not produce a spoilt text. Both
            // descriptors stand ahead of the damage, and the three closing braces end the body,
            // the message and the whole line.
            const std::string line =
                std::string(R"({"message":{"appInstanceId":"app","header":{"version":"1.0",)") +
                R"("typeId":65,"type":"tempFileResponse"},"body":{"serviceId":"svc","freeList":[)" +
                R"({"fileUri":"first","fileDescriptor":)" + std::to_string(first.fd()) +
                R"(},{"fileUri":"second","fileDescriptor":)" + std::to_string(second.fd()) + "}]" + damage + "}}}";
            // What follows pushes on a text that waits for the next marker to end it.
            app->send(line + ozu::test::app_client::request(52, "app"));
            const auto answer = app->receive();
            ASSERT_TRUE(answer);
            // 1000 answers a message that could not be read, as for the response with a bad entry;
            // 1001 is what an app that is not registered gets.
            EXPECT_EQ((*answer)["message"]["header"]["typeId"].asInt(), 1000);
            EXPECT_EQ((*answer)["message"]["body"]["errorMsg"].asString(), "not read");
            EXPECT_TRUE(app->receive_type(30)) << "the next line is answered after it";
            EXPECT_TRUE(first.open() && second.open()) << "the middleware took nothing of the line";
        } // the sender closes what it lent
        // An equal count means that the server kept nothing open and closed nothing else on
        // account of the line.
        EXPECT_EQ(ozu::test::open_descriptor_count(), before);
    }
    EXPECT_TRUE(never_heard("temp_file_response"));
}

// The child connects from the very address and port that a socket of this process uses, though
// that socket is connected elsewhere. A server that looked only for a socket of its own with the
// peer's address would take the child for its own process; both ends of the connection have to
// match.
TEST_F(SocketServer, TemporaryFilesFromAProcessThatBorrowsTheAddressOfOneOfOursAreRefused)
{
    start();
    auto app = registered("app");
    // A socket of this process, connected elsewhere, whose address another process may bind as well.
    const port_holder elsewhere(6100);
    const int ours = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(ours, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel choose a free one. getsockname below writes the chosen port back into
    // `address`, and the child inherits that copy to bind it.
    auto address = ozu::test::app_client::loopback_address(0);
    ASSERT_EQ(::bind(ours, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Goes in as the room available and comes back as the length written.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(ours, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto target = ozu::test::app_client::loopback_address(6100);
    // Once connected, `ours` is no listener, so with SO_REUSEADDR on both sockets Linux lets the
    // child bind the same address. The two connections stay distinct because their far ends
    // differ: 6100 here, the server's port there.
    ASSERT_EQ(::connect(ours, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);

    const auto child = fork();
    if (child == 0) {
        const int borrowed = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(borrowed, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const auto server = ozu::test::app_client::loopback_address(port);
        if (::bind(borrowed, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::connect(borrowed, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
            _exit(2);
        // The child registers `app` anew on its own connection first, so the loan is refused for
        // where it comes from and not for want of a registration.
        const std::string requests = ozu::test::app_client::request(3, "app") +
                                     ozu::test::app_client::request(65, "app", body({{"serviceId", "svc"}}));
        if (::send(borrowed, requests.data(), requests.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(requests.size()))
            _exit(3);
        // The registration's 30, then 27 for the refused loan or a second 30 for a carried-out one.
        std::string replies;
        // Counts in the raw text, blanks around the colon included, which are those of the
        // server's styled JSON. The search moves on by one character after each hit.
        const auto count = [&](const char* reply) {
            std::size_t found = 0;
            for (auto at = replies.find(reply); at != std::string::npos; at = replies.find(reply, at + 1))
                ++found;
            return found;
        };
        char buffer[4096];
        // A single read may end in the middle of a reply, so the text is gathered and counted
        // afresh each time. The loop ends with the refusal or with the second 30, whichever comes,
        // so a loan that is wrongly carried out gives exit code 1 and not a hang.
        while (count("\"typeId\" : 27") == 0 && count("\"typeId\" : 30") < 2) {
            const auto got = ::recv(borrowed, buffer, sizeof buffer, 0);
            // 0 means that the server closed the connection and a negative value an error; neither
            // can bring the awaited reply any more.
            if (got <= 0)
                _exit(4);
            replies.append(buffer, static_cast<std::size_t>(got));
        }
        _exit(count("\"typeId\" : 27") == 1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ::close(ours);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_TRUE(never_heard("temp_file_response"));
}

TEST_F(SocketServer, TemporaryFilesOverADualStackSocketOfThisProcessAreTaken)
{
    start();
    // A JVM's sockets are IPv6 ones, which show the IPv4 loopback as ::ffff:127.0.0.1.
    const int dual = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 server{};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(port);
    // inet_pton returns 1 for success, 0 for a text that is no address and -1 for an unknown
    // family, so it has to be compared with 1.
    ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &server.sin6_addr), 1);
    ASSERT_EQ(::connect(dual, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    const std::string requests = ozu::test::app_client::request(3, "app") +
                                 ozu::test::app_client::request(65, "app", body({{"serviceId", "svc"}}));
    ASSERT_EQ(::send(dual, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
    // No reply is read, as the facade hearing the loan is proof enough. It is awaited before the
    // socket is closed, so that the close cannot interfere.
    EXPECT_TRUE(heard("temp_file_response app svc"));
    ::close(dual);
}

TEST_F(SocketServer, NotificationsReachOnlyTheAppTheyName)
{
    start();
    auto first = registered("first", 37);
    auto second = registered("second", 37);
    // The group-call registration needs `serviceType` 3 in the header, which is the last argument
    // of `ask`; the body stays empty. `body` is used here just to build an object.
    EXPECT_EQ(ask(*first, 56, "first", Json::Value(), body({{"serviceType", 3}})), 30);
    EXPECT_EQ(ask(*second, 3, "second"), 30);

    facades->network_callback()->broadcast_coverage_notification("first", 0, 1, "");
    // 3,000,000,000 is more than a signed 32-bit number holds (2,147,483,647), so the check on
    // receivedBytes below would notice a value that had passed through one. The last argument is
    // negative to show that this field keeps its sign.
    facades->fd_callback()->fileDownloadProgressNotification("first", 7, "a.txt", "md5", 3'000'000'000U, 4, 0, 9, true,
                                                             "src", "opaque", -2);
    facades->group_call_callback()->onInterfaceIndication("first", "eth0", 3);
    facades->group_call_callback()->onSaiListUpdate("first", {1, 2}, {{1, 2}, {3}});
    // 0x1'0000'0001 is 4,294,967,297. Cut to 32 bits it would arrive as 1, so the check on `tmgi`
    // proves that the upper half is kept.
    facades->group_call_callback()->onUpdateServiceHandle("first", 0x1'0000'0001ULL, 4);

    const auto coverage = first->receive_type(24);
    ASSERT_TRUE(coverage);
    EXPECT_EQ((*coverage)["message"]["body"]["state"].asInt(), 1);
    const auto progress = first->receive_type(54);
    ASSERT_TRUE(progress);
    // The version is spelt `String` in this notice and `string` in others such as the service
    // start (19). Clients see the text as it is, so the tests pin each spelling.
    EXPECT_EQ((*progress)["message"]["header"]["version"].asString(), "String");
    EXPECT_EQ((*progress)["message"]["body"]["receivedBytes"].asUInt(), 3'000'000'000U);
    EXPECT_EQ((*progress)["message"]["body"]["receptionType"].asUInt(), 1U);
    EXPECT_EQ((*progress)["message"]["body"]["subscriptionId"].asInt(), -2);
    const auto interface = first->receive_type(61);
    ASSERT_TRUE(interface);
    EXPECT_EQ((*interface)["message"]["body"]["interfaceName"].asString(), "eth0");
    const auto sai = first->receive_type(62);
    ASSERT_TRUE(sai);
    EXPECT_EQ((*sai)["message"]["body"]["groupInfo"]["groupList"].size(), 2u);
    const auto handle = first->receive_type(63);
    ASSERT_TRUE(handle);
    EXPECT_EQ((*handle)["message"]["body"]["tmgi"].asUInt64(), 0x1'0000'0001ULL);

    // The second app heard none of it: its next message is the answer to its own request.
    EXPECT_EQ(ask(*second, 52, "second"), 53);
}

// Raises twelve events and reads eleven messages by position, so a notification that was missing,
// doubled or out of order would shift the ones behind it and fail their checks.
TEST_F(SocketServer, EachGatewayEventBecomesItsNotification)
{
    start();
    auto app = registered_everywhere("app");
    const auto dash = facades->dash_callback();
    const auto fd = facades->fd_callback();
    const auto network = facades->network_callback();
    dash->service_started("app", 7);
    dash->dash_signal_level("app", 5, 3);
    network->signal_level_notification("app", 4, 1.5F);
    dash->service_update_available("app");
    // The gateway's own text must not reach the app: the notification carries the fixed text
    // `service error`, with the error number 2 taken over. The stalled event below is treated
    // alike.
    fd->service_error("app", 7, 2, "the gateway's text");
    dash->service_stalled("app", 7, 3, "the gateway's text");
    // The one event of the twelve that brings no notification: the message behind the stalled one
    // (25) is already that of the missing storage (45).
    fd->file_previously_downloaded("app", 7, "a", "b");
    // The quote in the uri has to be escaped on the way out, or the message would not parse and
    // the uri would not come back whole.
    fd->insufficient_storage("app", 7, "u\"q", 1, "/mnt", 3'000'000'000U);
    network->broadcast_coverage_notification("app", 99, 2, "");
    network->roamingStateNotification("app", 2);
    fd->file_unavailable("app", 7, "gone.txt");
    dash->streaming_method_update("app", 7, "AVAILABLE_UC");

    std::vector<Json::Value> got;
    for (int i = 0; i < 11; ++i) {
        const auto next = app->receive();
        ASSERT_TRUE(next) << i;
        got.push_back((*next)["message"]);
    }
    const auto type = [&](int i) { return got[static_cast<std::size_t>(i)]["header"]["typeId"].asInt(); };
    // Hides the helper `body` for the rest of this test: from here on it takes the index of a
    // received message.
    const auto body = [&](int i) { return got[static_cast<std::size_t>(i)]["body"]; };
    EXPECT_EQ(type(0), 19);
    EXPECT_EQ(body(0)["serviceHandle"].asInt(), 7);
    EXPECT_EQ(got[0]["header"]["version"].asString(), "string");
    EXPECT_EQ(type(1), 36);
    EXPECT_EQ(body(1)["serviceHandle"].asInt(), 5);
    // The DASH event was given 5 and 3, yet excessSNR is 1.0; the network's event passes on its
    // own 1.5, with 0 for the service handle because it names no service.
    EXPECT_DOUBLE_EQ(body(1)["excessSNR"].asDouble(), 1.0);
    EXPECT_EQ(body(2)["serviceHandle"].asInt(), 0);
    EXPECT_DOUBLE_EQ(body(2)["excessSNR"].asDouble(), 1.5);
    EXPECT_EQ(type(3), 23);
    // Either form of an empty body is accepted, null or an object without members.
    EXPECT_TRUE(body(3).isNull() || body(3).empty());
    EXPECT_EQ(type(4), 26);
    EXPECT_EQ(body(4)["errorMsg"].asString(), "service error");
    EXPECT_EQ(body(4)["errorId"].asInt(), 2);
    EXPECT_EQ(type(5), 25);
    EXPECT_EQ(body(5)["errorMsg"].asString(), "service stalled");
    EXPECT_EQ(type(6), 45);
    EXPECT_EQ(body(6)["uri"].asString(), "u\"q");
    // The reason and the storage sizes go as texts and not as numbers, so 1 arrives as `1` and
    // 3,000,000,000 undamaged as digits.
    EXPECT_EQ(body(6)["reasonID"].asString(), "1");
    EXPECT_EQ(body(6)["totalStorageNeeded"].asString(), "3000000000");
    EXPECT_EQ(type(7), 24);
    EXPECT_EQ(body(7)["state"].asInt(), 2);
    EXPECT_EQ(type(8), 43);
    EXPECT_EQ(got[8]["header"]["version"].asString(), "String");
    EXPECT_EQ(body(8)["msg"].asString(), "IN_NETWORK=1,OUT_OF_NETWORK=2");
    EXPECT_EQ(type(9), 39);
    EXPECT_EQ(body(9)["uri"].asString(), "gone.txt");
    EXPECT_EQ(type(10), 80);
    EXPECT_EQ(body(10)["status"].asString(), "AVAILABLE_UC");
}

TEST_F(SocketServer, TheGatewaysRarerEventsReachTheAppToo)
{
    start();
    auto app = registered_everywhere("app");
    const auto fd = facades->fd_callback();
    fd->fileDownloadProgressSuspendedNotification("app", 7, "a.txt", "md5");
    fd->inaccessible_location("app", "the warning", "/mnt/sd");
    facades->dash_callback()->service_initiated("app", 8);
    facades->dash_callback()->service_error("app", 9, 4, "the gateway's text");
    facades->network_callback()->interfaceIndication("app", "rmnet0", 2);
    ozu::DwnldStatusRspParams status;
    status.file_uri = "b.txt";
    status.status = "IN_PROGRESS";
    fd->file_download_state_updates_available("app", status);
    ozu::PendingDownload pending;
    pending.source_uri = "c.txt";
    fd->handleMbmsListPendingDownloadsRsp("app", {pending});
    ozu::file_download_failure_params failure;
    failure.source_uri = "d.txt";
    failure.failure_reason = "IO_ERROR";
    // Shares typeId 39 with the event of a file that is unavailable; what sets it apart for the
    // app is the failureReason.
    fd->file_download_failure("app", failure);

    // One row for each event above, in the order in which they were raised. A null key marks the
    // list of pending downloads, whose value lies inside an array and is checked separately.
    struct
    {
        int typeId;
        const char* key;
        const char* value;
    } const expected[] = {
        {55, "fileUri", "a.txt"},        {46, "mountPoint", "/mnt/sd"},
        {28, "serviceHandle", "8"},      {26, "errorMsg", "service error"},
        {61, "interfaceName", "rmnet0"}, {72, "status", "IN_PROGRESS"},
        {69, nullptr, nullptr},          {39, "failureReason", "IO_ERROR"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.typeId);
        const auto next = app->receive();
        ASSERT_TRUE(next);
        const Json::Value& message = (*next)["message"];
        EXPECT_EQ(message["header"]["typeId"].asInt(), e.typeId);
        // asString also turns a number into text, so the service handle 8 can be compared with `8`
        // like the other rows.
        if (e.key)
            EXPECT_EQ(message["body"][e.key].asString(), e.value);
        else
            EXPECT_EQ(message["body"]["pendingDownloadsList"][0]["sourceUri"].asString(), "c.txt");
    }
}

TEST_F(SocketServer, EachGroupCallNoticeIsLoggedOnceAsItIsSent)
{
    start();
    auto app = registered_everywhere("app");
    Json::Value group_call;
    group_call["serviceType"] = 3;
    ASSERT_EQ(ask(*app, 56, "app", Json::Value(), group_call), 30);
    // Started after the registrations, so that their log lines are not among those counted.
    ozu::test::capturing_log log(ozu::log_tag::log_events, csw::logging::level::event);
    facades->network_callback()->interfaceIndication("app", "rmnet0", 2);
    facades->group_call_callback()->onUpdateServiceHandle("app", 5, 6);
    ASSERT_TRUE(app->receive_type(61));
    ASSERT_TRUE(app->receive_type(63));
    // The text log keeps the order of its events: once the marker is in, so is every copy of the two notices.
    csw::logging::log_event(ozu::ozs_to_ui_message_event("marker"));
    ASSERT_TRUE(log.wait_for("tcp buffer:marker"));
    EXPECT_EQ(log.count("interfaceIndication"), 1U);
    EXPECT_EQ(log.count("updateServiceHandle"), 1U);
}

TEST_F(SocketServer, RequestsOfAnotherConnectionsAppOrNoneAreRefused)
{
    start();
    auto owner = registered("owner");
    auto stranger = connect();
    stranger->send(ozu::test::app_client::request(9, "owner", body({{"serviceHandle", 7}, {"uri", "x"}})));
    // One request brings two replies here: first 1001, as the app is not registered on this
    // connection, then 27 for the refused request. Both must be read, or the next check would take
    // the second for its own answer.
    const auto not_registered = stranger->receive();
    const auto refused = stranger->receive();
    ASSERT_TRUE(not_registered && refused);
    EXPECT_EQ((*not_registered)["message"]["header"]["typeId"].asInt(), 1001);
    EXPECT_EQ((*refused)["message"]["header"]["typeId"].asInt(), 27);
    EXPECT_TRUE(never_heard("start_fd_service"));

    // Refused for the id itself, as no other connection holds it; the gateway is not even asked.
    EXPECT_EQ(ask(*stranger, 3, "serviceDiscovery"), 27);
    EXPECT_TRUE(never_heard("fd_register serviceDiscovery"));

    stranger->send(ozu::test::app_client::request(4242, "owner"));
    const auto unsupported = stranger->receive();
    ASSERT_TRUE(unsupported);
    EXPECT_EQ((*unsupported)["message"]["body"]["errorMsg"].asString(), "message not supported");
}

TEST_F(SocketServer, ARequestThatNoGatewayTookIsNotAnswered)
{
    start();
    auto app = registered("app");
    // The filter goes to both the file-delivery and the DASH gateway, and the request counts as
    // taken if one of them accepts, so both have to decline.
    facades->fd_filter_result = false;
    facades->dash_filter_result = false;
    Json::Value classes(Json::arrayValue);
    classes.append("news");
    app->send(ozu::test::app_client::request(15, "app", body({{"serviceClassList", classes}})));
    // Had the filter request been answered, that reply would come first and this would not be 53.
    // The answer also means that the request before it has been dealt with.
    EXPECT_EQ(ask(*app, 52, "app"), 53);
    EXPECT_TRUE(heard("dash setServiceClassFilter app"));
}

TEST_F(SocketServer, GarbageAndDeepNestingLeaveTheServerServing)
{
    start();
    auto client = registered("app");
    // Four texts that fail at different points: no JSON at all, a message without its colon,
    // nesting far past the limit, and valid JSON whose message is a number instead of an object.
    client->send("not json at all");
    client->send("{\"message\" 17");
    client->send("{\"message\":" + std::string(5000, '[') + std::string(5000, ']') + "}");
    client->send("{\"message\":42}");
    client->send(ozu::test::app_client::request(52, "app"));
    // Waits for the answer to the last request alone; whether the garbage was answered on the way
    // does not matter to this test.
    EXPECT_TRUE(client->receive_type(53));
}

TEST_F(SocketServer, AMessageNestedTooDeeplyIsRefusedAloudAlsoWhenNothingFollowsIt)
{
    start();
    auto client = registered("app");
    const std::string deep = "{\"message\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    for (const bool followed : {true, false}) {
        SCOPED_TRACE(followed);
        ozu::test::capturing_log log({ozu::log_tag::ozi_pm, ozu::log_tag::ozi_cltconnmgr}, csw::logging::level::error);
        // With a request behind it, the deep text is ended by the next marker. Without one, the
        // server has to notice the depth by itself, or the text would sit in the buffer and
        // nothing would be logged.
        client->send(followed ? deep + ozu::test::app_client::request(52, "app") : deep);
        EXPECT_TRUE(log.wait_for("nested deeper than 1000"));
        EXPECT_TRUE(log.wait_for("Unable to get JSON object"));
        // It names no descriptor, so even a client of this process hears nothing of it: what follows is answered.
        if (followed) {
            const auto next = client->receive();
            ASSERT_TRUE(next);
            EXPECT_EQ((*next)["message"]["header"]["typeId"].asInt(), 53);
            EXPECT_TRUE(client->receive_type(30));
        }
        EXPECT_EQ(ask(*client, 52, "app"), 53) << "the deep message has no answer";
        // Counted after one more request has been answered, so a second refusal of the same text,
        // left behind in the buffer, would have been logged by now. The log is made anew in each
        // round and starts from zero.
        EXPECT_EQ(log.count("nested deeper than 1000"), 1U);
    }
}

TEST_F(SocketServer, ALogLineQuotesAnExcerptOfWhatAnAppSent)
{
    start();
    ozu::test::capturing_log log({ozu::log_tag::ozi_tm, ozu::log_tag::ozi_pm, ozu::log_tag::ozi_cltconnmgr,
                                  ozu::log_tag::ozi_mgr, ozu::log_tag::ozi_intmgr, ozu::log_tag::ozu_mgr});
    auto client = connect();
    const std::string long_id(100000, 'i');
    // Puts 100,000 characters into each field that a log line might quote: the app's id, the mount
    // point, the uri and, below, an id that is not registered.
    EXPECT_EQ(ask(*client, 3, long_id, body({{"mountPoint", std::string(100000, 'm')}})), 30);
    EXPECT_EQ(ask(*client, 9, long_id, body({{"serviceHandle", 1}, {"uri", std::string(100000, 'u')}})), 30);
    EXPECT_EQ(ask(*client, 4, std::string(100000, 'o')), 1001);
    // The same in pieces, as a message that trickles in.
    const std::string request = ozu::test::app_client::request(52, long_id);
    // Over a hundred pieces of at most 1000 characters, so that lines logged for each read of an
    // unfinished message are held to the same bound.
    for (std::size_t at = 0; at < request.size(); at += 1000)
        client->send(request.substr(at, 1000));
    EXPECT_TRUE(client->receive_type(53));
    const auto lines = log.lines();
    // Without lines the loop below would check nothing and pass.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), 1000U) << line.substr(0, 100);
}

TEST_F(SocketServer, AnEndlessMessageClosesOnlyItsClient)
{
    start();
    auto endless = registered("endless");
    auto other = registered("other");
    // Opens a message whose id never ends. With the loop below up to 20 pieces of 64 KiB go out,
    // about 1.25 MiB without a closing quote.
    std::string chunk = "{\"message\":{\"appInstanceId\":\"" + std::string(64 * 1024, 'x');
    // Stops early when a send fails, which is expected once the server has closed the connection.
    for (int i = 0; i < 20 && endless->send(chunk); ++i)
        chunk.assign(64 * 1024, 'x');
    EXPECT_TRUE(endless->closed_by_server());
    EXPECT_EQ(ask(*other, 52, "other"), 53);
}

TEST_F(SocketServer, AThousandSilentConnectionsLeaveRoomForAnApp)
{
    start();
    auto kept = registered("kept");
    // Each newcomer past the 254 places closes the silent one that has waited longest. Each is awaited, as the
    // listening backlog is short.
    constexpr std::size_t places = 254 - 1;
    std::vector<std::unique_ptr<test::tcp_test_client>> silent;
    for (std::size_t n = 0; n < 1000; ++n) {
        silent.push_back(std::make_unique<test::tcp_test_client>(port));
        // An unfinished message must not protect a connection: those that began one have to make
        // room like those that sent nothing.
        if (n % 3 == 0) // some begin a message and never end it
            silent.back()->write("{\"message\":{\"appInstanceId\":\"");
        // `kept` holds one of the 254 places, which leaves 253. While these fill up, the count is
        // `kept` plus n + 1 silent ones: 2 for n = 0 and 254 for n = 252.
        if (n < places)
            ASSERT_TRUE(ozu::test::wait_until([&] { return server->connection_count() == n + 2; })) << n;
        else {
            // From n = 253 on each newcomer pushes out the oldest silent one: silent[0] at first
            // and silent[746] at n = 999. That leaves silent[747] as the next to go, which is the
            // one the app displaces below.
            ASSERT_TRUE(silent[n - places]->wait_closed()) << n;
            // Let a closed one go, so that the test holds no more descriptors than a login's usual limit allows.
            if (n - places < 1000 - places - 1)
                silent[n - places].reset();
        }
    }
    const auto began = std::chrono::steady_clock::now();
    auto app = connect();
    EXPECT_EQ(ask(*app, 3, "app"), 30);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(silent[1000 - places]->wait_closed()) << "the app took the place of the longest waiting";
    // A wait of 0 ms just looks. The newest silent connection is still there, so a single place
    // was freed from the old end.
    EXPECT_FALSE(silent.back()->wait_closed(std::chrono::milliseconds(0)));
    // `kept` is older than all the silent ones, so age alone would have made it the first to go.
    EXPECT_EQ(ask(*kept, 52, "kept"), 53) << "a registered connection never makes room";
}

TEST_F(SocketServer, RequestsAreCarriedOutOnceInOrderHoweverTheyArrive)
{
    start();
    auto client = registered("app");
    // A uri of 9000 characters makes each request longer than one read, and the handle tells the
    // requests apart in the facades' record.
    const auto start_capture = [](int handle) {
        return ozu::test::app_client::request(9, "app",
                                              body({{"serviceHandle", handle}, {"uri", std::string(9000, 'u')}}));
    };
    // Back to back, longer than a read, in one write.
    client->send(start_capture(1) + start_capture(2) + start_capture(3));
    // Split at bytes inside and after the marker.
    for (const std::size_t split : {1u, 4u, 9u, 100u}) {
        // The handle records the split: 11, 14, 19 and 110 for splits after 1, 4, 9 and 100 bytes.
        // A lost or doubled request can be traced to its split.
        const auto text = start_capture(static_cast<int>(10 + split));
        client->send(text.substr(0, split));
        std::this_thread::yield();
        client->send(text.substr(split));
    }
    // Three requests in one write and four split ones make seven replies. Taking them all first
    // means that the facades' record is complete when it is read below.
    for (int replies = 0; replies < 7; ++replies)
        EXPECT_EQ(client->receive_type(30).has_value(), true);
    std::vector<std::string> starts;
    // `start_fd_service app ` is 21 characters long, so the handle begins at position 21 and the
    // next blank ends it. Cutting there drops the long uri and leaves texts such as
    // `start_fd_service app 14`.
    for (const auto& call : facades->calls())
        if (call.rfind("start_fd_service", 0) == 0)
            starts.push_back(call.substr(0, call.find(' ', 21)));
    EXPECT_THAT(starts, ElementsAre("start_fd_service app 1", "start_fd_service app 2", "start_fd_service app 3",
                                    "start_fd_service app 11", "start_fd_service app 14", "start_fd_service app 19",
                                    "start_fd_service app 110"));
}

TEST_F(SocketServer, RequestsFollowedAtOnceByACloseAreCarriedOut)
{
    start();
    {
        auto client = connect();
        // Registration and capture leave in one write, and the client goes at the end of the block
        // without reading. The server must carry out what it has received before it acts on the
        // close.
        client->send(ozu::test::app_client::request(3, "app") +
                     ozu::test::app_client::request(9, "app", body({{"serviceHandle", 5}, {"uri", "f"}})));
    }
    EXPECT_TRUE(heard("start_fd_service app 5 f"));
    EXPECT_TRUE(heard("fd_deregister app -1"));
}

TEST_F(SocketServer, ASlowReaderGetsLargeRepliesAndConcurrentNotificationsWhole)
{
    start();
    auto client = registered("app", 1);
    EXPECT_EQ(ask(*client, 3, "app"), 30);
    const std::string long_uri(200 * 1024, 'u');
    // Raises events from a second thread while requests are being sent, so that replies and
    // notifications compete for one connection. A message written into the middle of another would
    // not parse.
    std::thread events([&] {
        for (int i = 0; i < 200; ++i)
            facades->dash_callback()->service_started("app", i);
    });
    for (int i = 0; i < 10; ++i)
        client->send(ozu::test::app_client::request(
            70, "app", body({{"serviceHandle", i}, {"sourceUri", long_uri}, {"fileUri", long_uri}})));
    // Reading starts only after all events have been raised, so the connection has had to hold
    // back what the client did not take.
    events.join();
    int started = 0;
    int statuses = 0;
    while (started < 200 || statuses < 10) {
        const auto next = client->receive();
        ASSERT_TRUE(next) << started << " " << statuses;
        const auto& message = (*next)["message"];
        const auto typeId = message["header"]["typeId"].asInt();
        // Adds 1 for a notification of type 19 and 0 otherwise.
        started += typeId == 19;
        if (typeId == 71) {
            EXPECT_EQ(message["body"]["sourceUri"].asString(), long_uri);
            // The number of statuses so far is also the handle expected next, so the replies have
            // to come in the order of the requests.
            EXPECT_EQ(message["body"]["serviceHandle"].asInt(), statuses);
            ++statuses;
        }
    }
}

TEST_F(SocketServer, AListOfThousandsOfFilesIsAnsweredWholeWithinASecond)
{
    start();
    // The last answer, of about 10 MB, is longer than what a client may leave waiting behind the one being written:
    // it must come whole; the lists of a long day's files, at most 16,384, within a second, at one of three asks on a
    // busy machine.
    for (const std::size_t files : {std::size_t{1}, std::size_t{2048}, std::size_t{4096}, std::size_t{24576}}) {
        SCOPED_TRACE(files);
        facades->captured_files.clear();
        for (std::size_t n = 0; n < files; ++n)
            facades->captured_files.push_back(ozu::test::listed_file(n));
        auto client = registered("app");
        std::optional<Json::Value> reply;
        auto took = std::chrono::steady_clock::duration::max();
        // The longest list, of 24,576 files, is checked for being whole but not for time, and so
        // gets a single attempt.
        const bool timed = files <= 16384;
        EXPECT_TRUE(ozu::test::holds_at_one_of(timed ? 3 : 1,
                                               [&] {
                                                   const auto asked = std::chrono::steady_clock::now();
                                                   client->send(ozu::test::app_client::request(11, "app"));
                                                   reply = client->receive(std::chrono::seconds(5));
                                                   // Keeps the best attempt, starting from the largest
                                                   // duration, so that a failure reports the fastest
                                                   // time reached.
                                                   took = std::min(took, std::chrono::steady_clock::now() - asked);
                                                   // A missing reply counts as done here, as asking
                                                   // again would not help; the check for `no answer`
                                                   // below then fails with the right message.
                                                   return !reply || !timed || took < std::chrono::seconds(1);
                                               }))
            << std::chrono::duration<double>(took).count() << " s at best";
        ASSERT_TRUE(reply) << "no answer";
        const Json::Value& message = (*reply)["message"];
        EXPECT_EQ(message["header"]["typeId"].asInt(), 29);
        // The listed files all share one service, so a single group holds the whole list.
        const Json::Value& listed = message["body"]["fileInfoMap"][0]["fileInfoList"];
        ASSERT_EQ(listed.size(), files);
        for (Json::ArrayIndex n = 0; n < listed.size(); ++n)
            ASSERT_EQ(listed[n]["uri"].asString(), ozu::test::listed_file(n).uri);
    }
}

TEST_F(SocketServer, AListReplyReachesTheAppInTheStyledFormOfItsOwnTree)
{
    start();
    // The long lists are written once, in the form sent; what comes off the wire is the tab-styled form of its own
    // tree, byte for byte, whatever its texts hold.
    const std::string awkward = "\"\\/\t\x01\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac\xff";
    for (const std::size_t files : {std::size_t{1}, std::size_t{4096}}) {
        SCOPED_TRACE(files);
        facades->captured_files.clear();
        for (std::size_t n = 0; n < files; ++n) {
            facades->captured_files.push_back(ozu::test::listed_file(n));
            // Spreads the files over the services 0, 1 and 2. One file gives one group and 4096
            // files give three, which is the `min(files, 3)` checked below.
            facades->captured_files.back().service_id = static_cast<std::int32_t>(n % 3);
            facades->captured_files.back().md5 = awkward;
        }
        auto client = registered("app");
        ASSERT_TRUE(client->send(ozu::test::app_client::request(11, "app")));
        const auto text = client->receive_text(std::chrono::seconds(10));
        ASSERT_TRUE(text) << "no answer";
        Json::Value tree;
        ASSERT_TRUE(Json::Reader().parse(*text, tree, false));
        // toStyledString ends its text with a line break that the message on the wire does not
        // carry, so one is added before comparing.
        EXPECT_EQ(*text + "\n", tree.toStyledString());
        EXPECT_EQ(tree["message"]["header"]["typeId"].asInt(), 29);
        const Json::Value& groups = tree["message"]["body"]["fileInfoMap"];
        ASSERT_EQ(groups.size(), std::min<std::size_t>(files, 3));
        EXPECT_EQ(groups[0]["fileInfoList"][0]["md5"].asString(),
                  "\"\\/\t\x01\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac\xef\xbf\xbd")
            << "a byte that begins no character goes as the replacement character, as it always has";
    }
}

// Files taken for a list belong to the asker once the reply is sent. If it reaches no one, they
// must go back, once and in one call for each service, or the app would never hear of them again.
TEST_F(SocketServer, AListThatReachesNoOneHandsItsFilesBackOnceByService)
{
    start();
    facades->captured_files = {ozu::test::listed_file(0), ozu::test::listed_file(1), ozu::test::listed_file(2)};
    // Moves the middle file to another service, so that service 7 gets back the first and third
    // file and service 3 the second, each in a call of its own.
    facades->captured_files[1].service_id = 3;
    const std::string of_7 =
        "return_captured_files app 7 " + facades->captured_files[0].uri + " " + facades->captured_files[2].uri;
    const std::string of_3 = "return_captured_files app 3 " + facades->captured_files[1].uri;
    enum class asked
    {
        by_the_app_that_reads,
        by_the_app_that_resets_meanwhile,
        by_java
    };
    for (const asked way : {asked::by_the_app_that_reads, asked::by_the_app_that_resets_meanwhile, asked::by_java}) {
        SCOPED_TRACE(static_cast<int>(way));
        auto client = registered("app");
        // The client's id is the descriptor of the server's end. The server runs in this process,
        // so the test can poll that number itself.
        const int server_end = static_cast<int>(server->getClientIdForAppInstanceId("app"));
        const std::size_t before = facades->calls().size();
        if (way == asked::by_the_app_that_resets_meanwhile) {
            // The app is gone once the list is taken and before its reply is written; its server end has seen the
            // reset, so that the reply cannot be sent, while the app is still registered there.
            facades->at_next_list([&] {
                client->reset();
                EXPECT_TRUE(ozu::test::wait_until([&] {
                    // No events are asked for, as poll reports POLLERR and POLLHUP in any case.
                    // Waiting for them makes sure that the reset has arrived before the reply is
                    // written.
                    pollfd end{server_end, 0, 0};
                    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0;
                }));
            });
        }
        if (way == asked::by_java)
            server->jniJsonMessageToOzu(ozu::test::app_client::request(11, "app"));
        else
            client->send(ozu::test::app_client::request(11, "app"));
        if (way == asked::by_the_app_that_reads) {
            // Reading the reply before the reset makes this the one case in which the list was
            // delivered, so nothing may come back.
            const auto reply = client->receive();
            ASSERT_TRUE(reply);
            EXPECT_EQ((*reply)["message"]["header"]["typeId"].asInt(), 29);
        }
        // The connection's teardown comes after all that its request set off.
        if (way != asked::by_the_app_that_resets_meanwhile)
            client->reset();
        const auto after = heard_until_deregistered(before);
        const long expected = way == asked::by_the_app_that_reads ? 0 : 1;
        EXPECT_EQ(std::count(after.begin(), after.end(), of_7), expected);
        EXPECT_EQ(std::count(after.begin(), after.end(), of_3), expected);
        // Counts hand-backs of any content, so one with other files or for another service would
        // be noticed too: two are expected, one for each service, or none.
        EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                [](const std::string& call) { return call.rfind("return_captured_files", 0) == 0; }),
                  2 * expected);
    }
}

TEST_F(SocketServer, AListReplyQueuedAndDroppedWithItsConnectionHandsItsFilesBackOnce)
{
    start();
    // A reply far longer than what the two ends' buffers hold: the transport takes it, writes what the socket takes
    // and keeps the rest, and the app, which reads none of it, then goes.
    const std::string padding(1000, 'p');
    facades->captured_files.clear();
    std::string uris;
    // 16,384 uris of more than 1000 characters each make a reply of over 16 MB.
    for (std::size_t n = 0; n < 16384; ++n) {
        facades->captured_files.push_back(ozu::test::listed_file(n));
        facades->captured_files.back().uri += padding;
        uris += " " + facades->captured_files.back().uri;
    }
    auto client = registered("app");
    const std::size_t before = facades->calls().size();
    // The request behind the list is carried out only once the list's reply has been queued.
    client->send(ozu::test::app_client::request(11, "app") +
                 ozu::test::app_client::request(9, "app", body({{"serviceHandle", 5}, {"uri", "f"}})));
    ASSERT_TRUE(heard("start_fd_service app 5 f"));
    client->reset();
    const auto after = heard_until_deregistered(before);
    // All files are of service 7, so the whole list must come back in one call with its uris in
    // order.
    EXPECT_EQ(std::count(after.begin(), after.end(), "return_captured_files app 7" + uris), 1);
    const auto hand_back = [](const std::string& call) { return call.rfind("return_captured_files", 0) == 0; };
    EXPECT_EQ(std::count_if(after.begin(), after.end(), hand_back), 1);
    // Handed back before the app is deregistered, so that the files are its list's again when it comes back.
    const auto returned = std::find_if(after.begin(), after.end(), hand_back);
    EXPECT_LT(returned - after.begin(), std::find(after.begin(), after.end(), "fd_deregister app -1") - after.begin());
}

/// Lists far longer than what the two ends' buffers hold, so that a reply to an app that reads none of it stays
/// queued; each names its files as the hand-back of their list does.
std::string list_past_the_buffers(ozu::test::fake_facades& facades)
{
    const std::string padding(1000, 'p');
    facades.captured_files.clear();
    std::string uris;
    for (std::size_t n = 0; n < 16384; ++n) {
        facades.captured_files.push_back(ozu::test::listed_file(n));
        facades.captured_files.back().uri += padding;
        uris += " " + facades.captured_files.back().uri;
    }
    // The exact text that the facade records for the hand-back, so the callers compare the
    // complete list and its order and not just that something came back.
    return "return_captured_files app 7" + uris;
}

// The files must come back whichever way the connection ends, also when the app has meanwhile
// moved to a new connection and the old one's teardown therefore deregisters nothing.
TEST_F(SocketServer, AListReplyStillQueuedHandsItsFilesBackOnceWhenItsConnectionEndsLater)
{
    enum class end
    {
        at_the_shutdown,
        reset_after_the_app_registered_again_elsewhere,
        closed_after_the_app_registered_again_elsewhere,
    };
    for (const end way : {end::at_the_shutdown, end::reset_after_the_app_registered_again_elsewhere,
                          end::closed_after_the_app_registered_again_elsewhere}) {
        SCOPED_TRACE(static_cast<int>(way));
        start();
        const std::string hand_back = list_past_the_buffers(*facades);
        auto client = registered("app");
        // The facades are shared by the three rounds and keep the earlier calls, so each round
        // looks only at what came after this point.
        const auto before = static_cast<std::ptrdiff_t>(facades->calls().size());
        client->send(ozu::test::app_client::request(11, "app") +
                     ozu::test::app_client::request(9, "app", body({{"serviceHandle", 5}, {"uri", "f"}})));
        ASSERT_TRUE(heard("start_fd_service app 5 f")); // the list's reply is queued
        std::unique_ptr<ozu::test::app_client> again;
        if (way == end::at_the_shutdown) {
            server->shutdown();
        } else {
            // The new connection is the app's from now on; the old one's teardown leaves the app registered.
            again = registered("app");
            if (way == end::reset_after_the_app_registered_again_elsewhere)
                client->reset();
            else
                client->close();
        }
        std::vector<std::string> calls;
        EXPECT_TRUE(ozu::test::wait_until([&] {
            // Waits for the first hand-back only; the check for exactly one follows on the same
            // copy of the calls.
            calls = facades->calls();
            return std::count(calls.begin() + before, calls.end(), hand_back) != 0;
        }));
        EXPECT_EQ(std::count(calls.begin() + before, calls.end(), hand_back), 1);
        // The app stays, registered on its second connection.
        if (again) {
            EXPECT_TRUE(std::find(calls.begin() + before, calls.end(), "fd_deregister app -1") == calls.end());
        }
        // The connections and the server of this round end before the next `start`, which puts a
        // new server in place of this one.
        again.reset();
        client.reset();
        server->shutdown();
    }
}

TEST_F(SocketServer, ThousandsOfPendingDownloadsAreListedWholeAskedByTheAppOrByJava)
{
    start();
    facades->pending_downloads.resize(4096);
    for (std::size_t n = 0; n < facades->pending_downloads.size(); ++n)
        facades->pending_downloads[n] = {7, "svc", "", "http://example.com/" + std::to_string(n), "opaque", 1};
    auto client = registered("app");
    // Both ways must end at the app's socket: a pending list that Java asks for on behalf of a
    // connected app goes to the app and not back to Java.
    for (const bool from_java : {false, true}) {
        SCOPED_TRACE(from_java ? "from Java" : "from the app");
        const std::string request = ozu::test::app_client::request(68, "app");
        if (from_java)
            server->jniJsonMessageToOzu(request);
        else
            client->send(request);
        const auto reply = client->receive_type(69, std::chrono::seconds(5));
        ASSERT_TRUE(reply) << "no answer";
        const Json::Value& listed = (*reply)["message"]["body"]["pendingDownloadsList"];
        ASSERT_EQ(listed.size(), 4096U);
        // The last entry, to show that the list was not cut off at its end.
        EXPECT_EQ(listed[4095]["sourceUri"].asString(), "http://example.com/4095");
    }
}

TEST_F(SocketServer, APendingListForAConnectedAppIsLoggedAsTheHostsMessageAndSaidSentOnlyOnceSent)
{
    start();
    // The first entry has a quote and a character of more than one byte, the second has empty
    // fields, so that the logged text is compared where escaping and blanks could differ.
    facades->pending_downloads = {{7, "svc", "", "http://example.com/a\"\xc3\xa9", "opaque", -1},
                                  {8, "", "", "b", "", 2}};
    const std::string logged =
        "tcp buffer:" + to_text(ListPendingDownloadsRspJsonMsg({"app", "string"}, facades->pending_downloads));
    const std::string ask_for_pending = ozu::test::app_client::request(68, "app");
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "sent" : "not sent");
        auto client = registered("app");
        // Made after the registration and anew for each round, so that the counts below cover this
        // one list.
        ozu::test::capturing_log log({ozu::log_tag::log_events, ozu::log_tag::ozi_mgr}, csw::logging::level::trace);
        if (reachable) {
            server->jniJsonMessageToOzu(ask_for_pending);
            ASSERT_TRUE(client->receive_type(69));
        } else {
            // The host asks while the app's connection has failed and its teardown has not yet run (the transport's
            // thread is busy with the app's own request): the app is registered, and the list cannot be written.
            const int server_end = static_cast<int>(server->getClientIdForAppInstanceId("app"));
            // Atomic, because the hook sets it on the server's thread while the test's thread
            // waits for it.
            std::atomic<bool> asked{false};
            // Runs while the server is busy with the app's request for its files. The test's
            // thread only waits meanwhile, so the hook can use `client` without a lock.
            facades->at_next_list([&] {
                client->reset();
                EXPECT_TRUE(ozu::test::wait_until([&] {
                    pollfd end{server_end, 0, 0};
                    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLERR | POLLHUP)) != 0;
                }));
                server->jniJsonMessageToOzu(ask_for_pending);
                asked = true;
            });
            client->send(ozu::test::app_client::request(11, "app"));
            ASSERT_TRUE(ozu::test::wait_until([&] { return asked.load(); }));
        }
        // The text log keeps the order of its events: once the marker is in, so is the list's.
        csw::logging::log_event(ozu::ozs_to_ui_message_event("marker"));
        ASSERT_TRUE(log.wait_for("tcp buffer:marker"));
        EXPECT_EQ(log.count(logged), 1U) << "the host's form of the message, as the Java channel logs it";
        EXPECT_TRUE(log.contains("size of service_client_map : "));
        EXPECT_EQ(log.count("<Message Sent over socket"), reachable ? 1U : 0U);
        EXPECT_EQ(log.count("the list of pending downloads of app was not sent"), reachable ? 0U : 1U);
        // Java gets nothing in either round: a list that could not be written to a registered app
        // is not redirected.
        EXPECT_TRUE(java().empty());
    }
}

// One connection carries three app instances, one of them with two services, so its end has to
// lead to four deregistrations, each at the gateway that was joined.
TEST_F(SocketServer, AClosedConnectionDeregistersEachAppFromEachGatewayItJoined)
{
    start();
    auto client = registered("fd");
    EXPECT_EQ(ask(*client, 1, "fd"), 30);
    EXPECT_EQ(ask(*client, 37, "net"), 30);
    EXPECT_EQ(ask(*client, 56, "gc", Json::Value(), body({{"serviceType", 3}})), 30);
    client->close();
    EXPECT_TRUE(heard("fd_deregister fd -1"));
    EXPECT_TRUE(heard("deregisterDashService fd"));
    EXPECT_TRUE(heard("network_service_deregister net"));
    EXPECT_TRUE(heard("deregisterGroupCall gc"));
}

TEST_F(SocketServer, ADeregistrationThatNoGatewayTookLeavesTheAppToTheClosingTeardown)
{
    start();
    auto client = registered("gc", 56);
    // Without "serviceType" 3 the group call's deregistration is neither carried out nor answered.
    client->send(ozu::test::app_client::request(57, "gc"));
    // The next reply is the 53 of this request, which shows that the deregistration before it was
    // left unanswered.
    EXPECT_EQ(ask(*client, 52, "gc"), 53);
    EXPECT_TRUE(never_heard("deregisterGroupCall"));
    EXPECT_EQ(ask(*client, 68, "gc"), 69); // still registered: the request is taken
    // Nor does such a deregistration join the app to a family that it never joined.
    EXPECT_EQ(ask(*client, 3, "fd"), 30);
    client->send(ozu::test::app_client::request(57, "fd"));
    EXPECT_EQ(ask(*client, 52, "fd"), 53);
    client->close();
    EXPECT_TRUE(heard("deregisterGroupCall gc"));
    EXPECT_TRUE(heard("fd_deregister fd -1"));
    // The teardown asks each gateway about the apps that joined it, and `fd` joined only file
    // delivery; the refused request must not have changed that.
    EXPECT_TRUE(never_heard("deregisterGroupCall fd"));
}

TEST_F(SocketServer, AConnectionRegistersAtMostItsBoundOfAppInstances)
{
    start();
    auto client = connect();
    // Fills the connection to its bound with ids from `app0` up; each must be accepted, or the
    // refusals below would prove nothing about the bound.
    for (std::size_t k = 0; k < app_registry::max_apps_per_connection; ++k)
        ASSERT_EQ(ask(*client, 37, "app" + std::to_string(k)), 30) << k;
    {
        ozu::test::capturing_log log(ozu::log_tag::ozi_mgr, csw::logging::level::error);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(ask(*client, 37, "one_too_many"), 27);
        const auto told = log.count("registration of app instance one_too_many dropped");
        EXPECT_GE(told, 1u);
        EXPECT_LE(told, fdc::flute::line_budget::default_lines_per_second) << "a flood costs a few lines a second";
    }
    EXPECT_TRUE(never_heard("network_service_register one_too_many"));
    // An app instance that the connection holds still registers for another service.
    EXPECT_EQ(ask(*client, 3, "app0"), 30);
    auto other = connect();
    // The bound is for one connection and not for the id: the same id is accepted on another.
    EXPECT_EQ(ask(*other, 37, "one_too_many"), 30);
}

TEST_F(SocketServer, ARegistrationThatTheGatewayRefusesIsAnsweredWith27AndNotKept)
{
    start();
    facades->refuse_fd("late");
    auto client = connect();
    EXPECT_EQ(ask(*client, 3, "late"), 27);
    // The gateway was asked, so the 27 is its refusal and not one that the server gave beforehand.
    EXPECT_FALSE(never_heard("fd_register late"));
    // 0 stands for no connection: the refused registration has left no entry behind.
    EXPECT_EQ(server->getClientIdForAppInstanceId("late"), 0u);
    // An app instance that the connection holds keeps its other service.
    EXPECT_EQ(ask(*client, 37, "late"), 30);
    EXPECT_EQ(ask(*client, 3, "late"), 27);
    EXPECT_NE(server->getClientIdForAppInstanceId("late"), 0u);
    client->close();
    EXPECT_TRUE(heard("network_service_deregister late"));
    // The refused service must not be deregistered at the end either, as it was never joined; the
    // network service that was accepted has to be.
    EXPECT_TRUE(never_heard("fd_deregister late"));
}

TEST_F(SocketServer, ANetworkOrGroupCallRegistrationThatTheGatewayRefusesIsAnsweredWith27AndNotKept)
{
    start();
    facades->refuse_network("late");
    facades->refuse_group_call("late");
    auto client = connect();
    EXPECT_EQ(ask(*client, 37, "late"), 27);
    EXPECT_FALSE(never_heard("network_service_register late"));
    // The group call is tried on the same connection after the network refusal, so an entry left
    // behind by either would show in the lookup below.
    EXPECT_EQ(ask(*client, 56, "late", Json::Value(), body({{"serviceType", 3}})), 27);
    EXPECT_FALSE(never_heard("registerGroupCall late"));
    EXPECT_EQ(server->getClientIdForAppInstanceId("late"), 0u);
}

TEST_F(SocketServer, AnAppKeepsItsOtherServicesUntilItsLastDeregistration)
{
    start();
    auto app = registered("app", 1);
    EXPECT_EQ(ask(*app, 3, "app"), 30);
    // Gives up DASH alone. The file-delivery event that follows must still reach the app, so the
    // connection has to stay tied to it while one service is left.
    EXPECT_EQ(ask(*app, 2, "app"), 30);
    EXPECT_TRUE(heard("deregisterDashService app"));
    facades->fd_callback()->service_update_available("app");
    EXPECT_TRUE(app->receive_type(23));
    EXPECT_EQ(ask(*app, 4, "app"), 30);
    EXPECT_EQ(server->getClientIdForAppInstanceId("app"), 0u);
    // With the last service gone the app is unknown again, and its request gets 1001 like that of
    // a stranger.
    EXPECT_EQ(ask(*app, 9, "app", body({{"serviceHandle", 7}, {"uri", "x"}})), 1001);
}

TEST_F(SocketServer, AnAppThatRegisteredAgainElsewhereOutlivesItsOldConnection)
{
    start();
    auto old_connection = registered("app");
    // Registered on the old connection only, so that its deregistration tells when that
    // connection's teardown has run.
    EXPECT_EQ(ask(*old_connection, 3, "witness"), 30);
    auto new_connection = registered("app");
    old_connection->close();
    EXPECT_TRUE(heard("fd_deregister witness -1")); // the old connection's teardown has run
    EXPECT_TRUE(never_heard("fd_deregister app"));
    EXPECT_NE(server->getClientIdForAppInstanceId("app"), 0u);
    facades->fd_callback()->service_update_available("app");
    EXPECT_TRUE(new_connection->receive_type(23));
}

TEST_F(SocketServer, JsonFromJavaWhileTheServerIsMadeIsDroppedUntilItIsReady)
{
    // Java may send as soon as the middleware's components exist, on a thread of its own, while `init` runs.
    server = std::make_shared<ozs_manager>(&manager, &reports);
    const std::string start_capture =
        ozu::test::app_client::request(9, "javaApp", body({{"serviceHandle", 3}, {"uri", "j"}}));
    {
        ozu::test::capturing_log log(ozu::log_tag::ozi_mgr, csw::logging::level::error);
        server->jniJsonMessageToOzu(start_capture);
        // This request ends in the common sending function, and so the log names
        // `sendJsonToAppInstanceOrJava` for it.
        server->tempFileRequest("javaApp", {});
        server->saiListUpdate("javaApp", {}, {});
        EXPECT_TRUE(log.contains("[NIL_POINTER] jniJsonMessageToOzu: the socket server is not initialised"));
        EXPECT_TRUE(log.contains("[NIL_POINTER] saiListUpdate: the socket server is not initialised"));
        EXPECT_TRUE(log.contains("[NIL_POINTER] sendJsonToAppInstanceOrJava: the socket server is not initialised"));
    }
    EXPECT_TRUE(never_heard("start_fd_service"));
    EXPECT_TRUE(java().empty());

    // Atomic, as one thread sets it and the other reads it in its loop.
    std::atomic<bool> initialised{false};
    // The counter stays at 0 until `init` has returned and then runs to 50, so messages arrive
    // before, during and after the change to ready, however long that takes.
    std::thread java_side([&] {
        // Runs beside `init`, and on once it has ended, so that the race, where there is one, is seen.
        for (int after = 0; after < 50; after += initialised ? 1 : 0)
            server->jniJsonMessageToOzu(start_capture);
    });
    server->init();
    initialised = true;
    java_side.join();
    // Messages sent before the server was ready are dropped, so what is heard comes from those
    // sent once it was. `init` alone is enough for this; the server is not started here.
    EXPECT_TRUE(heard("start_fd_service javaApp 3 j"));
}

TEST_F(SocketServer, JsonFromJavaIsCarriedOutUnansweredAndJavaHearsOfAppsWithoutAConnection)
{
    start();
    server->jniJsonMessageToOzu(
        ozu::test::app_client::request(9, "javaApp", body({{"serviceHandle", 3}, {"uri", "j"}})));
    EXPECT_TRUE(heard("start_fd_service javaApp 3 j"));
    // Is neither answered nor passed on, as the count of exactly four messages below confirms.
    server->jniJsonMessageToOzu("not json");

    ozu::TempFileRequestParams request;
    request.serviceId = "svc";
    request.count = 2;
    server->tempFileRequest("javaApp", request);
    ozu::CleanupRequestParams cleanup;
    cleanup.serviceId = "svc";
    server->cleanupRequest("javaApp", cleanup);
    ozu::fd_params file;
    file.app_instance_id = "javaApp";
    server->file_available_to_app(file);
    // Asked by Java for an app without a connection, so the answer has no socket to go to and is
    // given to Java as the fourth message.
    server->jniJsonMessageToOzu(ozu::test::app_client::request(68, "javaApp"));
    // Read without waiting, so each message must have been handed over by the time its call
    // returned. The carried-out capture above has added none.
    ASSERT_EQ(java().size(), 4u);
    EXPECT_THAT(java()[0], HasSubstr("tempFileRequest"));
    EXPECT_THAT(java()[1], HasSubstr("cleanup"));
    EXPECT_THAT(java()[2], HasSubstr("fileAvailable"));
    EXPECT_THAT(java()[3], HasSubstr("listPendingDownloadsResponse"));
    EXPECT_THAT(java()[3], Not(HasSubstr("1.0"))) << "a notice of its own, with the version \"string\"";

    auto app = registered("app");
    // The same request as before, now for an app that has a connection: it goes over the socket,
    // and Java's count stays at four.
    server->tempFileRequest("app", request);
    EXPECT_TRUE(app->receive_type(64));
    EXPECT_EQ(java().size(), 4u);
}

} // namespace
} // namespace adp::testing
