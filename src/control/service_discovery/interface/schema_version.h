#pragma once

#include <string_view>

namespace ozu {

/// The namespace of the elements `schemaVersion` and `delimiter`, in every schema that has them.
inline constexpr std::string_view schema_version_namespace = "urn:3gpp:metadata:2009:MBMS:schemaVersion";

} // namespace ozu
