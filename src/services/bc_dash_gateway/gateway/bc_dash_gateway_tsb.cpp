// The time-shift buffer: the depth that the local MPD offers, within the limits and the free memory.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ozu {

using csw::base::shared_ptr;

// Chooses how many seconds of past segments the local MPD offers and how many files the buffer may
// hold for them. The depth is the smallest of the MPD's own and two configured limits; if the
// memory for it is not free, it becomes 0 and the service goes on without a buffer. applyTsbToMpd
// puts the result into the MPD and the record, and countTsbFiles has to follow it because it reads
// the depth from the record.
bool bc_dash_gateway::setupTsb(const shared_ptr<dash_service_info>& service)
{
    std::uint32_t depth = calculate_tsb_duration(service);
    if (!checkMemoryForTsb(service, depth))
        depth = 0;
    else
        OZU_INFO(_logger, "Memory available Notice");
    applyTsbToMpd(service, depth);
    countTsbFiles(service);
    return true;
}

// An MPD depth of 3600 s with limits of 1800 and 600 gives 600. Without a parameter manager both
// limits are 0, and so is the depth.
std::uint32_t bc_dash_gateway::calculate_tsb_duration(const shared_ptr<dash_service_info>& service)
{
    const mpd_handler& mpd = service->mpd;
    // Only an MPD that states a depth of zero ends here; one that states none goes on with what
    // get_tsb_duration gives.
    if (mpd.is_tsb_present() && mpd.get_tsb_duration() == 0) {
        OZU_ERROR(_logger, "calculate_tsb_duration returning zero");
        return 0;
    }
    const auto provisioned = static_cast<std::uint32_t>(_paramsManager ? _paramsManager->getMaxTSBDepth() : 0);
    const auto configured =
        static_cast<std::uint32_t>(_paramsManager ? _paramsManager->getTimeShiftedBufferDepth() : 0);
    std::uint32_t depth = mpd.get_tsb_duration();
    OZU_DEBUG(_logger, "tsb : Provisioning parameter TSB is selected :  ", provisioned);
    OZU_DEBUG(_logger, "tsb : Config parameter TSB is selected :  ", configured);
    OZU_DEBUG(_logger, "tsb : MPD's TSB is selected :  ", depth);
    if (depth >= provisioned)
        depth = provisioned;
    if (depth >= configured)
        depth = configured;
    OZU_DEBUG(_logger, "calculate_tsb_duration returning :  ", depth);
    return depth;
}

bool bc_dash_gateway::checkMemoryForTsb(const shared_ptr<dash_service_info>& service, std::uint32_t depth)
{
    const std::uint32_t rate = service->mpd.get_max_audio_video_bitrate() >> 3;
    const double margin = _paramsManager ? _paramsManager->getTSBMarginPercentage() : 0.0;
    const auto factor = static_cast<float>(1.0 + margin);
    const auto margin_seconds = static_cast<std::uint32_t>(_paramsManager ? _paramsManager->getTSBMarginSecond() : 0);
    const std::uint32_t ttl = _paramsManager ? _paramsManager->getDASHSegmentTTL() : 0;
    const std::uint32_t seconds = ttl + depth + margin_seconds;
    const float needed = static_cast<float>(rate) * factor * static_cast<float>(seconds);
    OZU_DEBUG(_logger, "TSB : get_audio_video_bitrate :  ", rate, " Bytes");
    OZU_DEBUG(_logger, "TSB : tsbMarginPercentage % :  ", margin);
    OZU_DEBUG(_logger, "TSB : tsbMarginSecond :  ", margin_seconds, " sec");
    OZU_DEBUG(_logger, "TSB : dashSegmentTTL :  ", ttl, " sec");
    OZU_DEBUG(_logger, "TSB : tsb_duration :  ", depth, " sec");
    OZU_DEBUG(_logger, "Memory needed by tsb :  ", needed, " Bytes");
    return isMemoryAvailableForTsb(needed);
}

bool bc_dash_gateway::isMemoryAvailableForTsb(float needed)
{
    const std::uint64_t free = _manager ? _manager->getFreeMemoryInfo() : 0;
    OZU_DEBUG(_logger, "tsb : Free Memory availiable   :  ", free, " Bytes");
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t bytes = 0;
    // Converting a float that does not fit the integer is undefined, so large values are capped
    // first. As a float the limit rounds up to 2^64, and all below it fits. Negative values and
    // NaN fail both tests and leave 0.
    if (needed >= static_cast<float>(largest))
        bytes = largest;
    else if (needed > 0.0F)
        bytes = static_cast<std::uint64_t>(needed);
    if (free < bytes) {
        OZU_ERROR(_logger, "tsb : Unable to allocate memory for TSB of size ", needed, "  Bytes");
        return false;
    }
    return true;
}

void bc_dash_gateway::applyTsbToMpd(const shared_ptr<dash_service_info>& service, std::uint32_t depth)
{
    service->mpd.update_mpd_tsb_duration(depth);
    if (writeServedMpd(*service))
        OZU_DEBUG(_logger, "tsb : MPD File Written to location  ", service->mpd_location);
    else
        OZU_ERROR(_logger, "tsb : failed to write mpd to location ", service->mpd_location);
    service->tsb_applied = true;
    // This is the depth after the memory check, possibly 0, and the one that countTsbFiles counts
    // with.
    service->tsb_depth = depth;
}

// Gives the most files that the buffer can need. For 2 patterns and 2 initialization segments,
// with 2 s segments, a time to live of 10 s, a depth of 60 s, 5 s extra and a margin of 0.1: (10 +
// 60 + 2 + 5) * 1.1 = 84.7 s, or 43 segments rounded up, plus one is 44 for each pattern, and 2 *
// 44 + 2 = 90 files, unless most_tsb_files is lower.
void bc_dash_gateway::countTsbFiles(const shared_ptr<dash_service_info>& service)
{
    const mpd_handler& mpd = service->mpd;
    std::uint64_t patterns = 0;
    double shortest = 0.0;
    bool unknown = false;
    for (const url_info& info : mpd.url_info_list()) {
        ++patterns;
        // A pattern without a duration (a timeline, a list) may bring segments shorter than any that others give;
        // so may a timeline beside a duration, which the format forbids: the timeline's segments are those sent.
        const bool timed = info.segment_duration > 0.0 && !info.timeline;
        // One pattern without a usable duration is enough to give up the count for the whole MPD,
        // as its segments could be the shortest.
        unknown = unknown || !timed;
        if (timed && (shortest == 0.0 || info.segment_duration < shortest))
            shortest = info.segment_duration;
    }
    service->tsb_files = most_tsb_files;
    // An MPD with no patterns at all also ends here, which keeps the division by the shortest
    // duration below from dividing by zero.
    if (shortest == 0.0 || unknown) {
        OZU_DEBUG(_logger, "tsb : a segment pattern of the MPD gives no segment duration; the buffer holds at most ",
                  most_tsb_files, " files");
        return;
    }
    // Counted as the memory estimate counts, and never below what stays for the time to live, however small the
    // margins: a segment stays the time to live, the depth and the whole seconds of a longest segment.
    const double margin = _paramsManager ? _paramsManager->getTSBMarginPercentage() : 0.0;
    const auto margin_seconds =
        static_cast<double>(_paramsManager ? std::max(0, _paramsManager->getTSBMarginSecond()) : 0);
    const auto ttl = static_cast<double>(_paramsManager ? _paramsManager->getDASHSegmentTTL() : 0);
    const double seconds =
        (ttl + static_cast<double>(service->tsb_depth) + std::ceil(mpd.getMaxSegmentDuration()) + margin_seconds) *
        std::max(1.0, 1.0 + margin);
    // The extra one is for a span that does not begin on a segment boundary: 4 s can touch three
    // segments of 2 s.
    const double each = std::ceil(seconds / shortest) + 1;
    const double files = static_cast<double>(patterns) * each + static_cast<double>(mpd.initialization_urls().size());
    // An MPD of tiny durations or very many patterns is held to what the store keeps of a long buffer.
    if (files > static_cast<double>(most_tsb_files))
        OZU_WARN(_logger, "tsb : the MPD's segments would fill ", files, " files in the buffer; it holds at most ",
                 most_tsb_files);
    // Compared as doubles before the cast, since a count beyond the 32-bit range could not be
    // converted.
    service->tsb_files =
        files >= static_cast<double>(most_tsb_files) ? most_tsb_files : static_cast<std::uint32_t>(files);
    OZU_DEBUG(_logger, "tsb : the buffer holds at most ", service->tsb_files, " files: ", each, " of each of ",
              patterns, " segment patterns, and the initialization segments");
}

} // namespace ozu
