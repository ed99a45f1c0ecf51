// What several rows of the cost benchmark make their inputs of and read them with.
#pragma once

#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ozu::bench::cost {

/// `head`, then what `pick(0)`, `pick(1)`, ... make for as long as it fits `bytes` with `tail`, then `tail`.
template <typename Pick>
std::string repeated_between(const std::string& head, const std::string& tail, std::size_t bytes, Pick pick)
{
    std::string text = head;
    for (std::size_t n = 0;; ++n) {
        std::string next = pick(n);
        if (text.size() + next.size() + tail.size() > bytes)
            break;
        text += next;
    }
    return text + tail;
}

/// `head`, one run of `fill` and `tail`, of `bytes` bytes together.
inline std::string one_long_run(const std::string& head, const std::string& tail, std::size_t bytes, char fill)
{
    return head + std::string(bytes - std::min(bytes, head.size() + tail.size()), fill) + tail;
}

/// A folder of the child's own (in its temporary folder), made the storage's base, internal and external, and that of
/// the reliable storage, on the first call.
const std::string& storage_root();

/// What a gateway of the apps needs about it: its loop, run by hand, the parameters, a fake service manager and the
/// manager that hands it out, and a sink of its reports. One for each input that a child reads.
struct gateway_neighbours
{
    gateway_neighbours() { manager.service_manager = services; }

    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::fake_params_manager params;
    test::fake_component_access manager;
    const std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    test::recording_component_callback reports;
};

} // namespace ozu::bench::cost
