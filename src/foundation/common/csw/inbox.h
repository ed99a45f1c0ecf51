#pragma once

#include "foundation/common/csw/gate.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/service_event.h"

#include <string_view>
#include <tuple>
#include <type_traits>

namespace csw::base {

/// An object's way onto its event loop. Any thread may post; work whose owner has gone is dropped.
///
///     _inbox.post(&gateway::handle_coverage_update, state);
///     _inbox.post([this, id] { _sessions.erase(id); });
///
/// "Work" below is either of these forms. A member's arguments are copied, or moved, into values of its parameter
/// types when it is posted.
///
/// Make the inbox the owner's last member, so that it closes before the others are destroyed. A destructor with a
/// body, or that of a subclass, calls `close` first.
template <class Owner>
class inbox
{
public:
    /// Without a loop all work is dropped.
    inbox(Owner* owner, shared_ptr<io_service> loop) : _address{owner, std::make_shared<gate>()}, _loop(std::move(loop))
    {}
    inbox(const inbox&) = delete;
    inbox& operator=(const inbox&) = delete;
    ~inbox() { close(); }

    template <class... Work>
    void post(Work&&... work) const
    {
        post_named(ozu::service_event_name, std::forward<Work>(work)...);
    }

    /// `name`, a literal, is what the loop calls the work should it run too long.
    template <class... Work>
    void post_named(const char* name, Work&&... work) const
    {
        if (_loop) {
            _loop->post(_address.unit(name, std::forward<Work>(work)...));
        }
    }

    /// A function to hand to others, which posts `member` with the arguments it is called with. It may outlive both
    /// the owner and the loop.
    template <class Member>
    auto callback(Member member) const
    {
        return [to = _address, weak_loop = std::weak_ptr(_loop), member](auto&&... arguments) {
            if (const auto target = weak_loop.lock()) {
                target->post(to.unit(ozu::service_event_name, member, std::forward<decltype(arguments)>(arguments)...));
            }
        };
    }

    /// The unit that `post` would post.
    template <class... Work>
    shared_ptr<runnable> prepare(Work&&... work) const
    {
        return _address.unit(ozu::service_event_name, std::forward<Work>(work)...);
    }

    /// Drops all work, posted already or later. It waits for work that is running on another thread, so the caller
    /// must hold no lock that the work takes. Work may close its own inbox, or destroy its owner.
    void close() { _address.entrance->close(); }

    const shared_ptr<io_service>& loop() const { return _loop; }

private:
    struct address
    {
        Owner* owner;
        shared_ptr<gate> entrance;

        template <class Function, class = std::enable_if_t<!std::is_member_pointer_v<Function>>>
        shared_ptr<runnable> unit(const char* name, Function function) const
        {
            return make_runnable(name, [way = entrance, call = std::move(function)]() mutable { way->pass(call); });
        }

        template <class Result, class Class, class... Parameters, class... Arguments>
        shared_ptr<runnable> unit(const char* name, Result (Class::*member)(Parameters...),
                                  Arguments&&... arguments) const
        {
            return unit(name, bind<Parameters...>(member, std::forward<Arguments>(arguments)...));
        }

        template <class Result, class Class, class... Parameters, class... Arguments>
        shared_ptr<runnable> unit(const char* name, Result (Class::*member)(Parameters...) const,
                                  Arguments&&... arguments) const
        {
            return unit(name, bind<Parameters...>(member, std::forward<Arguments>(arguments)...));
        }

        template <class... Parameters, class Member>
        auto bind(Member member, std::decay_t<Parameters>... values) const
        {
            static_assert((!std::is_same_v<std::decay_t<Parameters>, std::string_view> && ...),
                          "the text behind a view may be gone before the loop runs the call");
            return [target = owner, member,
                    stored = std::tuple<std::decay_t<Parameters>...>(std::move(values)...)]() mutable {
                std::apply([&](auto&... value) { (target->*member)(std::forward<Parameters>(value)...); }, stored);
            };
        }
    };

    const address _address;
    const shared_ptr<io_service> _loop;
};

} // namespace csw::base
