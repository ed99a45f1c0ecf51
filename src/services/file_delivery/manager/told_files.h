#pragma once

#include "services/file_delivery/interface/lent_file_identity.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

/// The stored files that the owner was told of, or found gone or changed when it was due to be, since the start or
/// since it came back, whose links await its answer. A file is one element under one of its URIs: a newer version on
/// the same URI is another element, and is told on its own. Used under the manager's lock only.
class told_files
{
public:
    /// How new the element of each handle is: a higher age is a newer element. Without it, the handle is the age.
    void order_by(std::function<std::uint64_t(std::uint32_t element)> age) { _age = std::move(age); }
    /// The notice of the element under `uri`, of the service with that handle, has gone out; a mark of it found gone
    /// before is dropped. It awaits the owner's answer, as one for the owner's request with that handle, if any.
    /// `pair` is the final file that the app lent for the copy told, as the element table's link records it; unknown
    /// for a notice told in no lent file, or in one that the caller cannot name.
    void told(std::uint32_t service, const std::string& uri, const element_info& element,
              std::optional<std::uint64_t> request = std::nullopt, const lent_file_identity& pair = {});
    /// The notice of the element under `uri`, with the pair that the element was lent, has gone out in a mode that
    /// is not told again: only its answer is awaited.
    void handed_pair(std::uint32_t service, const std::string& uri, const element_info& element,
                     std::optional<std::uint64_t> request = std::nullopt, const lent_file_identity& pair = {});
    /// The owner's request with that handle has gone, and the pairs that its notices were told in go back to the pool
    /// with it: an answer for one of them gives nothing back, least of all the pair that the pool lends since for the
    /// same element to a newer request. The marks stay. A service whose notices of a URI await nothing more since then
    /// answers nothing, while another service's notices of it await theirs.
    void request_gone(std::uint64_t request);
    /// The owner's request `taker` goes on with the work of the request `given`, whose notices await their answers as
    /// the taker's from now on, and go with it.
    void request_taken_over(std::uint64_t given, std::uint64_t taker);
    /// The pair whose final file is `pair`, lent for the element under `uri` of the service with that handle, went
    /// back to the pool by itself: an answer gives nothing back for it. False, with the wait kept, where the element's
    /// notice that awaits an answer was told in another file: the pair let go held a copy told before, and the answer
    /// still gives back the newer one. The pair is told by its file alone, as the element table tells its link's copy,
    /// so that a new pair lent under the old one's names is neither taken for it nor judged apart from the table.
    /// Told in no known file, or let go without one, the notice is the pair's. As for `request_gone`, a service whose
    /// notices of the URI await nothing more answers nothing, while another service's await theirs.
    bool let_go(std::uint32_t service, const std::string& uri, std::uint32_t element, const lent_file_identity& pair);
    /// The element under `uri` was due to be told and was found gone or changed: no notice went out, and none will
    /// in this life, or until the owner comes back, unless a capture tells it.
    void found_unwhole(const std::string& uri, const element_info& element);
    /// True once the element under `uri` has been told or found unwhole.
    bool marked(const std::string& uri, const element_info& element) const;
    /// True when the notice of the element under `uri` went out.
    bool notice_went_out(const std::string& uri, const element_info& element) const;
    /// The owner answered for `uri` of the service with that handle: every element under it is forgotten but those
    /// whose notices still await another service's answer, which are not told again. Returns the
    /// handles of the elements whose notices under it awaited that answer, which names none of them: only their
    /// pairs may go back. The notices of the same URI of another service still await their own answers; without a
    /// service, or with one that holds no notice of the URI (its handle moved since), none does; a service that
    /// answered already answers nothing again. Where `of_answer` is given, a notice told for a request that it refuses
    /// is not the answer's, and still awaits its own. The elements whose handles are in `unsent` are marked before
    /// their notices go out: the answer is not theirs, and they stay marked and awaiting.
    std::vector<std::uint32_t> forget(const std::string& uri, std::optional<std::uint32_t> service,
                                      const std::function<bool(std::uint64_t request)>& of_answer = {},
                                      const std::set<std::uint32_t>& unsent = {});
    /// True when a notice under `uri` went out since the start or since the owner came back, or awaits its answer
    /// still: false for a URI told in a former life alone, though found gone or changed in this one when it was due.
    bool holds(const std::string& uri) const;
    /// The same for the answer of the service with that handle, whose notices of `uri` that the element table still
    /// finds awaiting are `awaiting`: false also where this life holds the URI for other services alone, and none of
    /// those notices was told in it, so that the answer is that of a notice of a former life. A service that holds
    /// nothing awaiting at all is one whose handle moved since, as for `forget`, unless `known`: the element table
    /// still links its elements of `uri` to the owner, and it answered them before the restart.
    bool holds(const std::string& uri, std::uint32_t service, const std::vector<std::uint32_t>& awaiting,
               bool known = false) const;
    /// True while the service with that handle answered for `uri`, or its notices of it await no answer any more,
    /// and another service's notices of it still await theirs: the service answers nothing again. False once a notice
    /// of it awaits the service's answer again, told since or told for another path, which the answer is for.
    bool answered(const std::string& uri, std::uint32_t service) const
    {
        return _answered.count({uri, service}) != 0 && _awaited.count({uri, service}) == 0;
    }
    /// The service with that handle answered for `uri` its notices of a former life alone: the notices of the URI
    /// that this life holds for other services still await their own answers, and the service answers nothing again.
    void answered_before(const std::string& uri, std::uint32_t service);
    /// The app let go of its link of the element with that handle under `uri`, of the service with that handle: its
    /// mark goes, and so does its wait where it was told in no lent file. A notice told in a lent pair still awaits its
    /// answer, which gives the pair back. Costs a logarithm of what is held.
    void link_deleted(std::uint32_t service, const std::string& uri, std::uint32_t element);
    /// The element with that handle under `uri` holds no link of the app any more, replaced in its place: it is never
    /// told again, and its mark goes. A wait for its answer stays. Costs a logarithm of what is held.
    void unmark(const std::string& uri, std::uint32_t element);
    /// Every mark goes; the answers still awaited stay.
    void clear();
    std::size_t size() const { return _marked.size(); }

private:
    struct key
    {
        std::string uri;
        std::uint32_t handle = 0;
        std::uint64_t tsi = 0;
        bool operator<(const key& other) const
        {
            return std::tie(uri, handle, tsi) < std::tie(other.uri, other.handle, other.tsi);
        }
    };
    static key key_of(const std::string& uri, const element_info& element)
    {
        return {uri, element._handle, element._tsi};
    }
    /// Drops the keys of `uri` but those of the elements in `kept`.
    static void forget_in(std::set<key>& keys, const std::string& uri, const std::set<std::uint32_t>& kept = {});
    std::uint64_t age_of(std::uint32_t element) const { return _age ? _age(element) : element; }

    std::function<std::uint64_t(std::uint32_t element)> _age;

    std::set<key> _marked;  ///< told, or found unwhole
    std::set<key> _unwhole; ///< of those, the ones of which no notice went out
    /// The handles of the elements told under each URI and service, since the start, whose answer has not come, each
    /// with the final file of the pair that it was told in (empty where it was told in none) and its request. An older
    /// element told in the same pair as a newer one, or like it in none on the app's own storage, is no longer awaited:
    /// the pool lends that pair for the newer element since, and the answer gives it back by that one.
    struct told_in
    {
        std::string final_uri;
        std::optional<std::uint64_t> request; ///< the request that the notice was told for
        lent_file_identity pair;              ///< the final file that it was told in, where known
    };
    std::map<std::pair<std::string, std::uint32_t>, std::map<std::uint32_t, told_in>> _awaited;

    void await(std::uint32_t service, const std::string& uri, const element_info& element,
               std::optional<std::uint64_t> request, const lent_file_identity& pair);
    /// The awaited notices of each request, as URI, service and element, so that a request's end costs its own.
    std::map<std::uint64_t, std::set<std::tuple<std::string, std::uint32_t, std::uint32_t>>> _by_request;
    /// What awaits no more leaves the index of its request.
    void unindex(const std::string& uri, std::uint32_t service, std::uint32_t element, const told_in& told);
    /// The services that answered for each URI, or whose notices of it await no answer any more (their request went,
    /// or their pairs went back by themselves), while another service's notices of it still await their answers: a
    /// late answer of such a service is for nothing, and leaves the others' to their own.
    std::set<std::pair<std::string, std::uint32_t>> _answered;
    /// The notices of `uri` of the service with that handle await no answer any more, unanswered.
    void wait_ended(const std::string& uri, std::uint32_t service);
    /// No service's answer of `uri` is kept any more.
    void forget_answers(const std::string& uri);
};

} // namespace ozu
