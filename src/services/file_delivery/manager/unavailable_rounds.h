#pragma once

#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// The rounds of notices of the files whose FDTs never came, by service: where more than one of the owner's requests
/// cover such a file, each tells it, and the owner is told the first notice of a round alone. A round stays open until
/// every notice expected of it has come, the schedule of the file that started since ends or the file is withdrawn, or
/// a request that covers the file, or the download that a ride of it rides on, goes and leaves it with every other
/// notice that it expects. Used under the manager's lock only; each call costs a logarithm of what is held, and a
/// request's or a ridden download's end what it looks at besides.
class unavailable_rounds
{
public:
    /// At most this many rounds of one service stay open: its schedule holds no more events, so no more of its files
    /// end at once. One more drops the oldest, whose mark is kept, as many as that again. A mark ends as its round
    /// would: once its expected notices have all come, or where the file's schedule started since ends.
    static constexpr std::size_t bound = FileSessionSchedulerInterface::max_events_per_service;

    /// What became of a notice.
    struct outcome
    {
        bool first = true;                  ///< the first of its round: the owner is told
        bool of_dropped = false;            ///< of a round that was dropped: told, and begins none
        std::optional<std::string> dropped; ///< the file whose round this notice dropped
    };

    /// The notice of `file` of the service, for the request of `path`, of `notices` that the file's round expects;
    /// `own` where it is the own requests' notice. A round whose notice was told stays open while it expects another,
    /// however few it expects. A request whose notice comes again begins a later round. A notice of a round dropped is
    /// told, as it cannot be known as the first or not, and neither begins a round nor drops another: a burst past the
    /// bound tells only the files past it again, once for each of their late notices. A request of the dropped round
    /// told again begins a later round, as it would of an open one.
    outcome told(std::uint32_t service, const std::string& file, const std::string& path, std::size_t notices,
                 bool own = false);
    /// The file's schedule starts again: the notices of its last end may still come, and are of the round they
    /// complete.
    void restarted(std::uint32_t service, const std::string& file);
    /// The schedule that started since the file's round ends, or the file is withdrawn: the notices from now on are of
    /// a new round. A round still of the schedule that ends is kept.
    void begin(std::uint32_t service, const std::string& file);
    /// What the round of a file expects once a request that covers it has gone.
    struct expected
    {
        std::size_t notices = 0; ///< how many notices, from now on
        bool still_told = false; ///< whether a notice that came for the gone request's path still counts among them
        bool own_gone = false;   ///< whether no own request covers the file any more: the own notice counts no more
    };
    /// A request of `path` of the service goes: the rounds and marks of the files that the path covers (as
    /// `fdc::utils::paths_overlap`) expect its notice no more, and one that then has every other closes; `now` gives
    /// what each of them expects from now on. The rounds of other files are kept. Costs a logarithm for each folder
    /// of the path, and what it looks at: the files within the path.
    void forget(std::uint32_t service, const std::string& path,
                const std::function<expected(const std::string& file)>& now);
    /// The download that a ride of `path` of the service rides on goes before telling: the rounds and marks of the
    /// files that the path covers await its notice no more, as though it came, and one that then has every notice that
    /// `notices` gives it expects closes. A later notice of the ride is one told again, which begins a later round.
    /// Costs as `forget`.
    void ride_gone(std::uint32_t service, const std::string& path,
                   const std::function<std::size_t(const std::string& file)>& notices);
    /// How many rounds are open; walks the services.
    std::size_t size() const;

private:
    struct round
    {
        std::uint64_t begun = 0;
        std::set<std::string> paths;    ///< of the requests whose notices came
        std::optional<std::string> own; ///< the path of `paths` through which the own requests' notice came
        bool restarted = false;
    };
    using by_file = std::map<std::string, round>;
    /// A file's name is held once, as the key of its round or mark: the orders hold their places.
    struct of_service
    {
        by_file rounds;
        std::map<std::uint64_t, by_file::iterator> order; ///< the files of `rounds`, oldest first
        by_file dropped;                                  ///< the rounds dropped, of the files whose notices may come
        std::map<std::uint64_t, by_file::iterator> dropped_order; ///< the files of `dropped`, oldest first
    };

    void erase(of_service& of, by_file::iterator at);
    void forget_mark(of_service& of, by_file::iterator mark);
    void drop_oldest(of_service& of);
    /// Closes each round and mark of the files that `path` covers that `complete` finds with every notice it expects,
    /// and the service's entry where none is left.
    void close_complete(std::map<std::uint32_t, of_service>::iterator of, const std::string& path,
                        const std::function<bool(round& each, const std::string& file)>& complete);
    /// The files of `files` that `path` covers.
    static std::vector<by_file::iterator> covered(by_file& files, const std::string& path);

    std::map<std::uint32_t, of_service> _services;
    std::uint64_t _last = 0;
};

} // namespace ozu
