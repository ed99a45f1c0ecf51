#pragma once

#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"

namespace ozu {

/// What tests see of a pool's inside.
class file_desc_pool_access
{
public:
    explicit file_desc_pool_access(FileDescPoolMgrImpl& pool) : _pool(pool) {}

    /// By service, the pairs that its last pool file left out.
    const std::map<std::uint32_t, std::size_t>& unstored_pairs() const { return _pool._unstoredPairs; }
    /// The services whose last request for a pair was refused as past the pool file's bound.
    const std::set<std::uint32_t>& full_pools() const { return _pool._fullPools; }

private:
    FileDescPoolMgrImpl& _pool;
};

} // namespace ozu
