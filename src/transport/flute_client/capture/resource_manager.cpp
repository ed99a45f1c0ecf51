/*
 * Grants or refuses a download's resource list as a whole and keeps the running totals that the
 * next request is measured against. A request goes through the list twice: is_available tests each
 * entry without changing anything, and only when none is refused does take count them. Release
 * runs the mirror path through give_back. Bandwidth goes by channel: the first grant on one adds
 * its rate to the total, later ones raise a grant count, and the last to be given back removes the
 * rate.
 */
#include "transport/flute_client/capture/resource_manager.h"

#include <algorithm>
#include <limits>

namespace fdc::ff {

namespace {

namespace kind = common::resource_kind;

// The cast is unchecked, so a caller must first have seen type() == kind::memory; take and
// give_back call it only from that case.
std::uint32_t amount_of(const common::resource_description_interface& memory)
{
    return static_cast<const common::memory_resource_description&>(memory).amount;
}

/// Whether a download that waits asks again: its refusal was logged when it began to wait.
bool asked_again(const common::resource_list& resources)
{
    return std::any_of(resources.begin(), resources.end(), [](const auto& resource) {
        return resource && resource->type() == kind::cpu &&
               static_cast<const common::cpu_resource_description&>(*resource).waiting;
    });
}

// Valid only for a description whose type() is kind::bandwidth, as the cast is unchecked.
const common::bandwidth_resource_description& as_flow(const common::resource_description_interface& bandwidth)
{
    return static_cast<const common::bandwidth_resource_description&>(bandwidth);
}

/// Stops at `limit`.
void raise(std::uint32_t& usage, std::uint32_t amount, std::uint32_t limit)
{
    // The sum is made in 64 bits so that it cannot wrap: 4294967290 plus 10 under a limit of
    // 4294967295 gives 4294967295, where 32 bits would give 4.
    usage = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{usage} + amount, limit));
}

/// Stops at 0.
void lower(std::uint32_t& usage, std::uint32_t amount)
{
    usage -= std::min(usage, amount);
}

} // namespace

bool resource_manager::request(const common::resource_list& resources, std::uint32_t& allocation_id)
{
    allocation_id = 0;
    // One waiting cpu entry silences the limit refusals of the whole list, bandwidth included; an
    // unknown type is logged regardless.
    const bool quiet = asked_again(resources);
    bool granted = true;
    // The loop goes on after a refusal, so that each limit in the way is logged. Null entries are
    // skipped, and an empty list is granted.
    for (const auto& resource : resources) {
        if (resource && !is_available(*resource, quiet))
            granted = false;
    }
    if (!granted)
        return false;

    // After 4294967295 the counter wraps to 0, which stands for no grant in release, so numbering
    // goes on at 1.
    if (++_last_allocation_id == 0)
        _last_allocation_id = 1;
    allocation_id = _last_allocation_id;
    OZU_INFO(_logger, "alloc rsrc for ", allocation_id);
    for (const auto& resource : resources) {
        if (resource)
            take(*resource);
    }
    return true;
}

void resource_manager::release(const common::resource_list& resources, std::uint32_t allocation_id)
{
    OZU_INFO(_logger, "alloc release for ", allocation_id);
    if (allocation_id == 0)
        return;
    // The id is not looked up: the list alone decides what is given back, so it has to describe
    // what was granted.
    for (const auto& resource : resources) {
        if (resource)
            give_back(*resource);
    }
}

bool resource_manager::is_available(const common::resource_description_interface& resource, bool quiet) const
{
    switch (resource.type()) {
    case kind::cpu:
        if (_downloads_in_use < _max_downloads)
            return true;
        if (!quiet)
            OZU_ERROR(_logger, "exceeds number of downloads limit: ", _downloads_in_use);
        return false;
    case kind::memory:
        return true;
    case kind::bandwidth: {
        const auto& flow = as_flow(resource);
        // A channel already in use passes whatever its rate, as take_flow adds nothing for it.
        // With 6000000 of 10000000 in use, a new channel of 4000000 fits and one of 5000000 is
        // refused.
        if (_channels.count(flow.channel) || std::uint64_t{_data_rate_in_use} + flow.rate <= _max_data_rate)
            return true;
        if (!quiet)
            OZU_ERROR(_logger, "exceeds bandwidth limit");
        return false;
    }
    default:
        OZU_ERROR(_logger, "unknown resource requested: ", resource.type());
        return false;
    }
}

// Needs no default case: request gets here only after is_available has refused the unknown types.
void resource_manager::take(const common::resource_description_interface& resource)
{
    switch (resource.type()) {
    case kind::cpu:
        raise(_downloads_in_use, 1, _max_downloads);
        OZU_INFO(_logger, "req: dwld rsrc usage: ", _downloads_in_use);
        break;
    case kind::memory:
        raise(_memory_in_use, amount_of(resource), std::numeric_limits<std::uint32_t>::max());
        OZU_INFO(_logger, "req: mem rsrc usage: ", _memory_in_use);
        break;
    case kind::bandwidth:
        take_flow(as_flow(resource));
        break;
    }
}

void resource_manager::take_flow(const common::bandwidth_resource_description& flow)
{
    // An existing entry keeps the rate of its first grant. A new one starts at 0 grants, so that
    // the increment below serves both cases.
    const auto [channel, is_new] = _channels.try_emplace(flow.channel, channel_use{flow.rate, 0});
    ++channel->second.grants;
    if (is_new)
        raise(_data_rate_in_use, flow.rate, _max_data_rate);
    OZU_INFO(_logger, "req: bw rsrc usage: ", _data_rate_in_use, " channel: ", flow.channel);
}

void resource_manager::give_back(const common::resource_description_interface& resource)
{
    switch (resource.type()) {
    case kind::cpu:
        lower(_downloads_in_use, 1);
        OZU_INFO(_logger, "release: dwld rsrc usage: ", _downloads_in_use);
        break;
    case kind::memory:
        lower(_memory_in_use, amount_of(resource));
        OZU_INFO(_logger, "release: mem rsrc usage: ", _memory_in_use);
        break;
    case kind::bandwidth:
        give_back_flow(as_flow(resource));
        break;
    default:
        OZU_ERROR(_logger, "unknown resource released: ", resource.type());
    }
}

void resource_manager::give_back_flow(const common::bandwidth_resource_description& flow)
{
    const auto channel = _channels.find(flow.channel);
    if (channel == _channels.end()) {
        OZU_ERROR(_logger, "release: unknown flow being released: ", flow.channel);
    } else if (--channel->second.grants == 0) {
        // Takes off the stored rate, not flow.rate: the last object to go may state another rate
        // than the one that was counted.
        lower(_data_rate_in_use, channel->second.rate);
        _channels.erase(channel);
    }
    OZU_INFO(_logger, "release: bw rsrc usage: ", _data_rate_in_use, " channel: ", flow.channel);
}

} // namespace fdc::ff
