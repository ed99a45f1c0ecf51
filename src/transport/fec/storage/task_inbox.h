#pragma once

#include "foundation/common/csw/inbox.h"
#include "transport/flute_client/interface/task_manager.h"

#include <tuple>
#include <utility>

namespace fdc::fec {

/// An inbox whose work counts as pending tasks of one element, so that removing the element from the `TaskManager`
/// cancels it. Work whose owner has gone is dropped uncounted, and so never touches the count of a successor.
/// Any thread may post. Like an inbox, it is its owner's last member.
template <class Owner>
class task_inbox
{
public:
    task_inbox(Owner* owner, const el_id& element, csw::base::shared_ptr<csw::base::io_service> loop)
        : _owner(owner), _inbox(owner, std::move(loop))
    {
        _key._handle = element._handle;
    }

    /// Posts a call of `member` with copies of the arguments, under `name`, a literal. False, with nothing posted,
    /// when the element is not registered.
    template <class Member, class... Arguments>
    bool post(const char* name, Member member, Arguments... arguments) const
    {
        if (!TaskManager::instance().increment_task(_key))
            return false;
        _inbox.post_named(name, [this, member, stored = std::make_tuple(std::move(arguments)...)]() mutable {
            if (TaskManager::instance().decrement_task(_key))
                std::apply([&](auto&... value) { (_owner->*member)(std::move(value)...); }, stored);
        });
        return true;
    }

    /// As `inbox::close`.
    void close() { _inbox.close(); }

    const csw::base::shared_ptr<csw::base::io_service>& loop() const { return _inbox.loop(); }

private:
    Owner* const _owner;
    el_id _key; ///< the handle alone
    csw::base::inbox<Owner> _inbox;
};

} // namespace fdc::fec
