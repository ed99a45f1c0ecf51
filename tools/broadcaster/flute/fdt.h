#pragma once

#include "tools/broadcaster/flute/object.h"

namespace ozu::broadcaster {

enum class fdt_generation
{
    rfc3926,
    main_3gpp,
    rel12,
};

struct fdt_options
{
    fdt_generation generation = fdt_generation::rel12;
    std::uint32_t instance_id = 1;      ///< 20 bits.
    std::uint64_t expires = 2082758400; ///< In seconds since 1970; by default at the start of 2036.
    bool complete = false;
    std::vector<std::string> base_urls{}; ///< Only in Release 12.
    std::uint16_t symbol_length = 1400;
};

/// The FDT instance that lists the objects. It takes their MD5, so keep it if they are large.
std::string fdt_document(const fdt_options& fdt, const std::vector<object>& objects);

} // namespace ozu::broadcaster
