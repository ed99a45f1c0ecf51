#pragma once

#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/foundation/temp_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace ozu::test {

/// Rewrites the stored item at `path` as a build of another layout writes it: its version lines replaced and its MD5
/// made anew, so that only the versions tell it from one of this build.
inline void restamp_versions_at(const std::string& path, const std::string& minor, const std::string& major)
{
    const std::string bytes = read_file(path);
    std::size_t data = bytes.find('\n');
    for (int line = 0; line < 2 && data != std::string::npos; ++line)
        data = bytes.find('\n', data + 1);
    ASSERT_NE(data, std::string::npos) << path << " has no head";
    const std::string rest = minor + "\n" + major + "\n" + bytes.substr(data + 1);
    write_file(path, csw::base::reliable_data_storage::compute_md5(rest) + "\n" + rest);
}

/// The same for an item named as the storage names it.
inline void restamp_versions(const std::string& name, const std::string& minor, const std::string& major)
{
    restamp_versions_at(csw::base::reliable_data_storage::path_of(name), minor, major);
}

/// Appends to the log of changes at `path` a record that frames well, its length and MD5 right, and that no table
/// reads as a change: the records before it are replayed, and it and those after it are dropped.
inline void append_unread_record(const std::string& path)
{
    constexpr char stray[] = "no change of any table";
    std::string framed;
    csw::base::record_writer(framed)
        .u32(sizeof stray - 1)
        .bytes(csw::base::reliable_data_storage::compute_md5(stray))
        .bytes(stray);
    std::ofstream(path, std::ios::app | std::ios::binary) << framed;
}

/// The layouts that a table of stores tries: another major version is dropped by a store that judges it, another minor
/// one is read.
struct stored_layout
{
    const char* minor;
    const char* major;
    bool dropped;
};
inline constexpr stored_layout stored_layouts[] = {{"2", "1", true}, {"2", "3", true}, {"7", "2", false}};

} // namespace ozu::test
