#pragma once

#include "services/bc_dash_gateway/interface/ddf_file_info.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

class dash_store_gateway_interface;

/// The segments that a service's MPD lists, as the unicast fallback may fetch them, each resolved for every
/// Representation and BaseURL combination as a player resolves it: its templates (media, index, initialization and
/// bitstream switching) that name a number, split where their "$Number…$" or "$Time…$" goes, and every other URL it
/// names (a template without a number, an Initialization, RepresentationIndex or BitstreamSwitching source, a
/// SegmentList entry, a BaseURL) whole.
struct dash_listed_segments
{
    std::vector<std::pair<std::string, std::string>> numbered; ///< the text before the number and after it
    std::set<std::string> whole;
    /// False when the MPD named more URLs than were learnt: what lies beside a listed pattern may be one of the rest.
    bool complete = true;
    /// The bytes of whole URLs that the listing may hold, and as many again of those that earlier MPDs listed and this
    /// one no longer does; 0 for the default of 64 KiB.
    std::uint64_t room = 0;
};

/// How the DASH gateway fills the DASH file store. Any thread may call.
class ddf_file_store_interface
{
public:
    virtual ~ddf_file_store_interface() = default;

    /// Replaces an entry of the same URI; a different location deletes the old file.
    virtual void addFileToStore(const std::string& uri, const ddf_file_info& info) = 0;
    /// The location of the entry of `uri`, if there is one: a file that an entry names is the store's, and no caller's
    /// to remove. A look-up.
    virtual std::optional<std::string> location_of(const std::string& uri) const = 0;
    /// Runs `write`, which writes the copy at `location` again, and notes what then stands there as what the `checked`
    /// entry of `uri` names, if it names that location: an open meanwhile serves the file unchecked, and no rewrite is
    /// taken for a change from outside. Returns what `write` returned. Costs a look at the file besides the write.
    virtual bool rewrite_checked(const std::string& uri, const std::string& location,
                                 const std::function<bool()>& write) = 0;
    /// The gateway's making of a checked copy of `uri` that the store dropped as changed has ended, made or not. With
    /// `again`, until it is stored again, the next request of it asks again; without, no making can store it (its
    /// service is gone, or what the service holds was stored whole without it) and it is forgotten.
    virtual void making_ended(const std::string& uri, bool again) = 0;
    virtual void addToMpdUriSandUriMap(const std::string& mpd_uri, const std::string& sand_uri) = 0;
    /// Whether the service's segments may come over unicast (a Release-12 MPD).
    virtual void setServiceInBroadcast(std::uint32_t service, bool unicast_allowed) = 0;
    /// The origins ("host:port", the host in lower case) that the service's MPD URL and MPD name. A missing segment
    /// is fetched only from these, and a fetch already out from an origin that they leave out ends: the service has
    /// moved, its player's wait ends with nothing and its late answer is dropped unwritten. Until
    /// `listedSegmentsServed`, the origins that the MPD served before names are fetched from too, and a fetch out from
    /// one of them goes on: players still read that one.
    virtual void setUnicastOrigins(std::uint32_t service, std::set<std::string> origins) = 0;
    /// What the MPD that the service has just taken lists. A missing segment that an earlier MPD of the service listed
    /// and this one does not (by a pattern of a Representation it dropped, or a URL it named whole, as a live
    /// SegmentList slides its entries out) is not fetched, and a fetch already out for one ends: its player's wait ends
    /// with nothing and its late answer is dropped. One that is stored already is refused, with no fetch and no miss
    /// counted, until the clean-up takes it. Any other segment is fetched as before. Until `listedSegmentsServed`, a
    /// segment that the MPD served before lists is fetched and served too: players still read that one.
    virtual void setListedSegments(std::uint32_t service, dash_listed_segments listed) = 0;
    /// The MPD whose listing and origins were set last is the one that players read: a segment is fetched or served
    /// only if it lists it and names its origin, and a fetch out for one it does not list, or from an origin it does
    /// not name, ends.
    virtual void listedSegmentsServed(std::uint32_t service) = 0;
    /// The MPD whose listing and origins were set last will not be served: the listing and origins of the one that
    /// players read are put back as they were, the listing with what it listed and dropped, and a fetch out from an
    /// origin that only the withdrawn one named ends. Nothing changes when neither was set since the last one served.
    virtual void listedSegmentsWithdrawn(std::uint32_t service) = 0;
    virtual void setBroadcastCoverage(bool out_of_coverage) = 0;
    /// Force-closes the service's open files and removes those it stored until now, except the kept ones.
    virtual void storage_cleanup_onstopservice(std::uint32_t service) = 0;
    /// The service stopped without a cleanup: an open of it that is under way hands out no handle. Its files and
    /// the handles already out stay.
    virtual void serviceStopped(std::uint32_t service) = 0;
    /// The gateway, for as long as it lives; null detaches it. Until then every open is refused.
    virtual void createHttpClientCallback(dash_store_gateway_interface* gateway) = 0;
    /// Sets the service's miss counter of the first-segments window back to 0, at its start and at an app's stop of
    /// it: its next miss opens a new window. Each service has a window of its own.
    virtual void resetSegmentRequestCount(std::uint32_t service) = 0;
    /// The local server is about to stop: every player's wait for a unicast fetch ends with nothing, and no fetch is
    /// sent until `serverStarting`.
    virtual void serverStopping() = 0;
    /// The local server starts again: misses fetch again.
    virtual void serverStarting() = 0;
};

/// "host:port" of an "http://" URL, the host in lower case and port 80 when none is given; empty for any other URL.
std::string dash_origin_of(const std::string& url);

} // namespace ozu
