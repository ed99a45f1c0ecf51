#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/component/pryl_common_interface.h"

#include <map>
#include <mutex>
#include <optional>

namespace ozu {

/// For log lines. Empty for a number that is no `OZUComponentListEnum`.
const char* component_name(std::uint32_t id);

/// The components by id. Any thread may call; no component is called or destroyed under the lock.
class component_map
{
public:
    using component = csw::base::shared_ptr<PrylCommonInterface>;
    using snapshot = std::map<std::uint32_t, component>;

    void insertOrReplace(std::uint32_t id, component added);

    /// Nothing if the id has no entry.
    std::optional<component> find(std::uint32_t id) const;

    snapshot copy() const;
    std::uint32_t size() const;

    /// Releases the components in descending id.
    void clear();

private:
    mutable std::mutex _mutex;
    snapshot _components;
};

} // namespace ozu
