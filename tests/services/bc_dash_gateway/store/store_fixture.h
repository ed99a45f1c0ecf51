#pragma once

#include "foundation/common/csw/file.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "tests/support/bc_dash_gateway/fake_dash_store_gateway.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/manager/recording_metrics.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace ozu::test {

/// A DASH file store on the in-memory storage, initialised, with service 7 running under a fake gateway.
class dash_store_test : public ::testing::Test
{
protected:
    dash_store_test()
    {
        params.setDASHSegmentTTL(20);
        params.setSegmentCleaningInterval(5);
        manager.http_client = http;
        manager.metrics = metrics;
        store.init();
        store.createHttpClientCallback(&gateway);
        gateway.run(7);
    }

    /// Writes `content` at "DashRoot/<name>" and returns its path.
    static std::string stored_file(const std::string& name, const std::string& content)
    {
        const std::string path = csw::base::file::map_path("DashRoot/" + name, csw::base::file::MOUNT_RAM);
        csw::base::file::remove(path);
        EXPECT_EQ(csw::base::file::write_whole_file(path, content), 0) << path;
        return path;
    }

    static bool exists(const std::string& path)
    {
        std::uint64_t bytes = 0;
        return csw::base::file::size(path, &bytes) == 0;
    }

    /// Adds a segment of service 7 under `uri` with `content`.
    std::string add_segment(const std::string& uri, const std::string& content, std::uint32_t service = 7)
    {
        ddf_file_info info(stored_file(uri.substr(uri.rfind('/') + 1), content), false);
        info.service = service;
        store.addFileToStore(uri, info);
        return info.location;
    }

    /// Stores under `uri` a segment of service 7 captured into "DashRoot/<name>" with `content`, told with `sequence`,
    /// which `placed` records as the place's last count; gives the entry.
    ddf_file_info add_captured(const std::string& uri, const std::string& name, const std::string& content,
                               std::uint64_t sequence, std::map<std::string, std::uint64_t>& placed)
    {
        ddf_file_info info(stored_file(name, content), false);
        info.service = 7;
        info.store_sequence = sequence;
        placed[info.location] = sequence;
        store.addFileToStore(uri, info);
        return info;
    }

    /// The whole content behind a handle.
    std::string read_all(std::uint64_t handle)
    {
        std::string content;
        char buffer[7];
        std::int32_t count = 0;
        while (store.DDF_fread(handle, buffer, sizeof buffer, &count) == 1 && count > 0)
            content.append(buffer, static_cast<std::size_t>(count));
        return content;
    }

    /// Opens `uri` and reads it whole; nullopt when the open fails.
    std::optional<std::string> fetch(const std::string& uri)
    {
        std::uint64_t handle = 0;
        if (store.DDF_fopen(uri.c_str(), &handle) != 1)
            return std::nullopt;
        std::string content = read_all(handle);
        EXPECT_EQ(store.DDF_fclose(handle), 1u);
        return content;
    }

    temp_storage storage;
    manual_clock clock;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    std::shared_ptr<recording_metrics> metrics = std::make_shared<recording_metrics>();
    fake_component_access manager;
    recording_component_callback reports;
    fake_dash_store_gateway gateway;
    ddf_file_store store{&manager, loop, &reports};
};

} // namespace ozu::test
