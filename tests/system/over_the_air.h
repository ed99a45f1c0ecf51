#pragma once

#include "services/file_delivery/interface/mgmnt_interface.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ozu::test {

/// Service 1, "news", with one session from 60 s to 600 s after `now`, carrying `file` from 70 s to 500 s.
broadcaster::service scheduled_news(std::uint64_t now, const std::string& file = "a.txt");

/// Sends the FDT and the objects of `air` on the service's session, again and again, until `done` holds; false
/// when the generous limit passes first.
bool broadcast_until(const broadcaster::service& service, const broadcaster::flute_session& air,
                     const std::function<bool()>& done);

/// The same with the FDT of `announced` and the objects of `sent`, so that some of the files announced are not sent.
bool broadcast_until(const broadcaster::service& service, const broadcaster::flute_session& announced,
                     const broadcaster::flute_session& sent, const std::function<bool()>& done);

/// A text of numbered lines of some 200 kB: a file of many packets, long enough on the air for a test to cross its
/// capture with other events.
std::string numbered_lines();

/// A session of the service that carries one text file.
broadcaster::flute_session text_file_session(const broadcaster::service& service, const std::string& uri,
                                             const std::string& content);

/// Service 1, "tv", a MooD stream of TMGI `tmgi` in area 20 on 1300 MHz, whose consumption reports go to `servers` by
/// the MBMS SAI.
broadcaster::service mood_stream(std::uint64_t tmgi, const std::vector<std::string>& servers);

/// Moves the service manager's MooD services into the modem's hands and camps the device in area 20, among 20 and 21.
/// False when `handle` is not a MooD service then.
bool camp_for_mood(middleware& ozu, std::uint32_t handle);

/// The seed that OZU_CROSSINGS_SEED names, for a seed of one's own, or else `otherwise`.
std::uint64_t chosen_seed(std::uint64_t otherwise);

/// Has the middleware look for the announcement every minute, each time for up to an hour, with `carrier` as its
/// announcement service: its bootstrap is side-loaded and served at `bootstrap_uri`, for the fetch that an active
/// middleware makes, and `services` are what was announced before the start. Before `start`.
void listen_for_announcements(middleware& ozu, const broadcaster::service& carrier,
                              const std::vector<broadcaster::service>& services, const std::string& bootstrap_uri);

/// Sends version `version` of the announcement, with `services` (the carrier among them), on the carrier's session
/// `rounds` times; `pass`, where given, moves the clocks by 5 s after each round, so that 13 rounds span the minute in
/// which the middleware looks for it.
void send_announcement(const broadcaster::service& carrier, std::uint64_t version,
                       const std::vector<broadcaster::service>& services, int rounds,
                       const std::function<void(std::chrono::seconds)>& pass = nullptr);

/// A file delivery manager of the gateway on the running middleware, which captures every file of one service.
struct service_capture
{
    /// Asks for the capture and lets the time pass to the first file's window. `serviceHandle` is the service's number
    /// in the database. False when the manager refuses the capture.
    bool begin(middleware& ozu, const broadcaster::service& service, std::uint32_t serviceHandle);

    /// Sends one text file over the air until its capture completes; false when it does not. `told` has the owner's
    /// lines until then.
    bool receive(const broadcaster::service& service, const std::string& uri, const std::string& content);

    const std::shared_ptr<recording_fdm_owner> owner = std::make_shared<recording_fdm_owner>();
    std::vector<std::string> told;
    std::shared_ptr<mgmnt_interface> fdm;
    std::uint64_t handle = 0;
};

} // namespace ozu::test
