#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <string>
#include <utility>

namespace csw::base {

/// A unit of work for an event loop or a thread.
class runnable
{
public:
    virtual ~runnable() = default;

    virtual void run() = 0;

    /// What a loop calls the unit when it reports that it ran too long.
    virtual std::string name() = 0;
};

/// Makes a runnable of a shared pointer to anything that has `run` and `name`.
template <class Handler>
class handler_wrapper final : public runnable
{
public:
    explicit handler_wrapper(Handler handler) : _handler(std::move(handler)) {}

    void run() override { _handler->run(); }
    std::string name() override { return _handler->name(); }

private:
    Handler _handler;
};

/// Makes a runnable of a function. `name` is not copied: give a literal.
template <class Function>
shared_ptr<runnable> make_runnable(const char* name, Function function)
{
    class unit final : public runnable
    {
    public:
        unit(const char* text, Function&& work) : _name(text), _work(std::move(work)) {}

        void run() override { _work(); }
        std::string name() override { return _name; }

    private:
        const char* _name;
        Function _work;
    };
    return std::make_shared<unit>(name, std::move(function));
}

} // namespace csw::base
