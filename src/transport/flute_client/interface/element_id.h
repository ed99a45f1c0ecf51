#pragma once

#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/time_value.h"
#include "transport/flute_client/interface/session_id.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace fdc {

class pair_writes;

/// The Cache-Control of an FDT entry. At most one of the three is given.
struct cache_directive_t
{
    bool no_cache = false;
    bool max_stale = false;
    std::uint32_t expires = 0; ///< NTP seconds
};

/// Identifies one delivery object: one file of one FLUTE session. A plain value, copied wherever it crosses a layer.
///
/// The sync engine fills it from the FDT entry; the caller of a capture adds the mount point and the two files.
struct element_id_t
{
    std::uint32_t _handle = 0; ///< given by the sync engine, never twice
    ipaddressport _session_address;
    std::uint64_t _tsi = 0;
    ipaddressport _channel;
    std::vector<std::uint64_t> toi_list; ///< the first stands for the object wherever one TOI is reported
    std::string _md5;                    ///< may be empty
    cache_directive_t cache_directive;
    csw::base::time_spec _arrival_time; ///< of the FDT entry
    csw::base::time_spec _expiry_time;  ///< of the FDT entry

    std::string _mount_point;
    csw::base::file::mount_type _mount_point_type = csw::base::file::MOUNT_INTERNAL;
    std::string _temp_uri; ///< receives the undecoded symbols
    std::int32_t _temp_fd = 0;
    std::string _final_uri; ///< receives the decoded object
    std::int32_t _final_fd = 0;
    /// With the two files, the lender's guard on the download's writes into them, if it gives one; never stored.
    std::shared_ptr<const pair_writes> _pair_guard;

    session_id session() const { return {_session_address, _tsi}; }

    /// 0, which is no object's TOI, when the list is empty.
    std::uint64_t first_toi() const { return toi_list.empty() ? 0 : toi_list.front(); }

    const std::string& get_mount_point() const { return _mount_point; }
    csw::base::file::mount_type get_mount_point_type() const { return _mount_point_type; }

    /// The form that stored tables embed. It leaves out the cache directive and the arrival time.
    void pack(std::string& out) const;

    /// For a default-constructed record, as the TOIs are appended. False when the stream ends too early.
    bool unpack(csw::base::byte_stream_reader& in);
};

using el_id = element_id_t;

/// Only the handle, the session, the channel and the MD5 take part.
bool operator==(const el_id& a, const el_id& b);
bool operator!=(const el_id& a, const el_id& b);

/// The handle alone, in decimal.
std::ostream& operator<<(std::ostream& out, const el_id& element);

} // namespace fdc

namespace ozu {

/// What file delivery calls the same record.
using element_info = fdc::el_id;

} // namespace ozu
