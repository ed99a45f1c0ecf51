#include "transport/flute_client/client/fdc_own_pair_copy.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>

// A completion held while the copies that read a lent pair, or fill one, run: those of a download into a lent pair for
// another store's captures, and those into the own lent pairs of captures that shared a download.

namespace fdc::sm {

template <class Copy>
void api_impl::copy_held_stretch(const std::shared_ptr<Copy>& copy)
{
    if (!_held)
        return;
    if (copy->advance()) {
        _inbox.post_named("APIImplCopyStretchRunnable", &api_impl::copy_held_stretch<Copy>, copy);
        return;
    }
    if (--_held->copying == 0)
        _inbox.post_named("APIImplTellHeldCompletionRunnable", &api_impl::tell_held_completion);
}

void api_impl::hold_completion(std::unique_ptr<completion> held)
{
    OZU_INFO(_logger, "el_id: ", held->element, " completed: its captures are told once ", held->copying,
             " copies of it have ended");
    _held = std::move(held);
    // The store files' copies of a download into the scratch space are their receivers' to make, once told.
    for (const store_file& file : _held->files) {
        if (file.pending && _held->into_descriptors)
            _inbox.post_named("APIImplCopyStretchRunnable", &api_impl::copy_held_stretch<scratch_copy>, file.pending);
    }
    for (const told_capture& own : _held->ready) {
        if (own.into_pair)
            _inbox.post_named("APIImplCopyStretchRunnable", &api_impl::copy_held_stretch<own_pair_copy>, own.into_pair);
    }
}

void api_impl::tell_held_completion()
{
    const std::unique_ptr<completion> held = std::move(_held);
    if (!held)
        return;
    tell_completion(*held);
    run_deferred();
}

bool api_impl::held_capture(std::uint32_t handle) const
{
    return _held && _captures.count(handle) != 0 &&
           std::any_of(_held->matching.begin(), _held->matching.end(),
                       [handle](const auto& capture) { return capture.first == handle; });
}

void api_impl::cancel_held_capture(std::uint32_t handle)
{
    const el_id element = _captures.at(handle)._el_id;
    OZU_INFO(_logger, "capture ", handle, " of el_id: ", element, " goes while its completion waits: it is not told");
    // The download has completed: the capture layer is told to cancel it as the notice is told.
    forget_capture(handle);
    csw::logging::log_event(common::cancel_capture_event(element));
    let_go_of_unwanted_copies();
}

void api_impl::let_go_of_unwanted_copies()
{
    for (const store_file& file : _held->files) {
        if (!file.pending)
            continue;
        bool wanted = false;
        for (std::size_t index = 0; index < _held->matching.size() && !wanted; ++index)
            wanted = _held->ready[index].copy == file.pending && _captures.count(_held->matching[index].first) != 0;
        if (!wanted)
            file.pending->abandon();
    }
    for (std::size_t index = 0; index < _held->matching.size(); ++index) {
        if (_held->ready[index].into_pair && _captures.count(_held->matching[index].first) == 0)
            _held->ready[index].into_pair->abandon();
    }
}

void api_impl::drop_held()
{
    _waiting.clear();
    const std::unique_ptr<completion> held = std::move(_held);
    if (!held)
        return;
    OZU_INFO(_logger, "the client ends while el_id: ", held->element, " waits for its copies: they are undone");
    for (const store_file& file : held->files) {
        if (file.pending)
            file.pending->abandon();
    }
    for (const told_capture& own : held->ready) {
        if (own.into_pair)
            own.into_pair->abandon();
    }
}

bool api_impl::must_wait(const concerns& keys) const
{
    if (_replaying)
        return false;
    if (_waiting.concerns_any(keys))
        return true;
    if (!_held)
        return false;
    if (std::find(keys.elements.begin(), keys.elements.end(), _held->element._handle) != keys.elements.end())
        return true;
    // Every store among the held captures', a capture of it cancelled meanwhile or not: its later notices follow.
    return std::any_of(_held->matching.begin(), _held->matching.end(), [&](const auto& capture) {
        return std::find(keys.stores.begin(), keys.stores.end(), store_of(capture.second._callback)) !=
               keys.stores.end();
    });
}

bool api_impl::element_waits(const el_id& element) const
{
    return must_wait({{element._handle}, {}, {}, {}});
}

concerns api_impl::monitors_told(const el_id& element, const std::string& location) const
{
    concerns told{{element._handle}, {}, {}, {}};
    for (const std::uint32_t handle : monitors_of(element.session())) {
        const auto monitor = _monitors.find(handle);
        if (monitor != _monitors.end() && utils::paths_overlap(monitor->second._node, location))
            told.stores.push_back(store_of(monitor->second._callback));
    }
    return told;
}

concerns api_impl::captures_told(const el_id& element) const
{
    return {{element._handle}, stores_told_of(element), {}, {}};
}

bool api_impl::wait_behind(concerns keys, std::function<void()> work)
{
    if (!must_wait(keys))
        return false;
    _waiting.push(std::move(keys), std::move(work));
    return true;
}

bool api_impl::call_waits(concerns keys, std::function<void()> work)
{
    if (!must_wait(keys))
        return false;
    // The stores are those that it may tell at once, in a failure: later work for them need not wait for it.
    keys.stores.clear();
    _waiting.push(std::move(keys), std::move(work));
    return true;
}

void api_impl::in_turn(concerns keys, const std::function<void()>& work)
{
    if (!wait_behind(std::move(keys), work))
        work();
}

bool api_impl::of_held_session(const session_id& session) const
{
    return !_replaying && _held && _held->element.session() == session;
}

std::vector<const void*> api_impl::stores_told_of(const el_id& element) const
{
    std::vector<const void*> stores;
    const auto [first, last] = _captures_by_element.equal_range(element._handle);
    for (auto indexed = first; indexed != last; ++indexed) {
        const auto found = _captures.find(indexed->second);
        if (found != _captures.end())
            stores.push_back(store_of(found->second._callback));
    }
    return stores;
}

void api_impl::run_deferred()
{
    // All in this unit: what arrives meanwhile from other units cannot keep the line from emptying.
    while (!_held && !_waiting.empty()) {
        const std::function<void()> work = _waiting.pop();
        _replaying = true;
        work();
        _replaying = false;
    }
}

} // namespace fdc::sm
