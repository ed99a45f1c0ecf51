#pragma once

#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ozu {

/// The files, by service, whose schedule ended with no FDT heard by the ride of a path that covers them: that left them
/// to the download it rides on, whose notice of the file's failure is the ride's, once. Used under the manager's lock
/// only; each call costs a logarithm of what is held, but `forget_path`, which walks the service's files.
class left_unheard_files
{
public:
    /// At most this many files of one service are kept: its schedule holds no more events, so no more of its files
    /// end unheard between one notice and the next. One more drops the oldest.
    static constexpr std::size_t bound = FileSessionSchedulerInterface::max_events_per_service;

    /// The file of the service was left by the ride of `path`; a file left again counts as left now. Gives the file
    /// and path dropped past the bound.
    std::optional<std::pair<std::string, std::string>> left(std::uint32_t service, const std::string& file,
                                                            const std::string& path);
    /// Whether the ride of `path` left the file of the service, which no longer counts as left.
    bool take(std::uint32_t service, const std::string& file, const std::string& path);
    /// The file of the service is of a new schedule or FDT: the rides capture what they hear of it themselves.
    void forget_file(std::uint32_t service, const std::string& file);
    /// The request of `path` of the service goes.
    void forget_path(std::uint32_t service, const std::string& path);
    /// How many files are kept; walks the services.
    std::size_t size() const;

private:
    using key = std::pair<std::string, std::string>; ///< the file and the ride's path
    struct of_service
    {
        std::map<key, std::uint64_t> files;
        std::map<std::uint64_t, key> order; ///< the entries of `files`, oldest first
    };

    void erase(std::uint32_t service, of_service& of, std::map<key, std::uint64_t>::iterator at);

    std::map<std::uint32_t, of_service> _services;
    std::uint64_t _last = 0;
};

} // namespace ozu
