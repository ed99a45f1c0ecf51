#pragma once

#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "tests/services/file_delivery/temp_files/pool_fixture.h"
#include "tests/support/foundation/recording_component_callback.h"

#include <memory>

namespace ozu::test {

/// The neighbours of a pool, with its factory made as the middleware makes it.
class factory_neighbours : protected pool_neighbours
{
protected:
    /// A factory as the middleware starts it, the gateway installing its callback in its own init.
    std::unique_ptr<FileDescPoolMgrFactoryImpl> start(const corruption_set& found = {})
    {
        auto factory = started_unrun(found);
        settle();
        return factory;
    }
    /// `start` before its loop runs: the restart's actions wait on it.
    std::unique_ptr<FileDescPoolMgrFactoryImpl> started_unrun(const corruption_set& found = {})
    {
        auto factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
        factory->init();
        factory->setFdgwFdpmCallback(gateway);
        factory->start(found);
        return factory;
    }

    /// Cancels source "a"'s capture of service 7 on appA's `pool`, drops the pool, whose close throws the cancel away,
    /// and stops the factory.
    void cancel_drop_close_and_stop(FileDescPoolMgrFactoryImpl& factory, FileDescPoolMgrInterface& pool)
    {
        pool.cancelCapture(7, "a");
        factory.dropFileDescPoolMgr("appA");
        pool.closeWork();
        settle();
        factory.reset();
        gateway->take();
    }

    recording_component_callback reports;
};

} // namespace ozu::test
