#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_log_events.h"

#include <algorithm>

// A completion into a lent pair that another store's captures share, held while their copies read the pair.

namespace fdc::sm {

void api_impl::hold_completion(std::unique_ptr<completion> held)
{
    OZU_INFO(_logger, "el_id: ", held->element, " completed into a lent pair: its captures are told once ",
             held->copying, " copies of it have ended");
    _held = std::move(held);
    for (const store_file& file : _held->files) {
        if (file.pending)
            _inbox.post_named("APIImplCopyStretchRunnable", &api_impl::copy_held_stretch, file.pending);
    }
}

void api_impl::copy_held_stretch(const std::shared_ptr<scratch_copy>& copy)
{
    if (!_held)
        return;
    if (copy->advance()) {
        _inbox.post_named("APIImplCopyStretchRunnable", &api_impl::copy_held_stretch, copy);
        return;
    }
    if (--_held->copying == 0)
        _inbox.post_named("APIImplTellHeldCompletionRunnable", &api_impl::tell_held_completion);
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
}

void api_impl::drop_held()
{
    _deferred.clear();
    const std::unique_ptr<completion> held = std::move(_held);
    if (!held)
        return;
    OZU_INFO(_logger, "the client ends while el_id: ", held->element, " waits for its copies: they are undone");
    for (const store_file& file : held->files) {
        if (file.pending)
            file.pending->abandon();
    }
}

void api_impl::run_deferred()
{
    if (_held || _deferred.empty())
        return;
    _inbox.post_named("APIImplDeferredRunnable", [this] {
        if (_held || _deferred.empty())
            return;
        const std::function<void()> work = std::move(_deferred.front());
        _deferred.pop_front();
        _replaying = true;
        work();
        _replaying = false;
        run_deferred();
    });
}

} // namespace fdc::sm
