// Loads the input as an FEC symbol file: its header and table, the agreement of its table and ESI chains with each
// other and with the file's length, and each block's chain of ESI pages, as the symbol storage does at a restart; then
// reads each block's ESIs and each sub-block's data, as the decoder does.

#include "tests/support/fec/symbol_file_bytes.h"
#include "transport/fec/storage/fec_rod_common.h"
#include "transport/fec/storage/fec_rod_format.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace fdc::fec;

struct heap final : fdc::common::memory_allocator_interface
{
    void* allocate(std::size_t size) override { return size == 0 ? nullptr : std::malloc(size); }
    void deallocate(void* pointer) override { std::free(pointer); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ozu::test::symbol_file_bytes file;
    file.bytes.assign(reinterpret_cast<const char*>(data), size);
    rod_metadata metadata;
    if (metadata.load(file, csw::base::make_shared<heap>()) != ROD_OK || !is_consistent(metadata, file))
        return 0;
    const rod_layout& layout = metadata.layout();
    for (std::uint32_t sbn = 0; sbn < layout.numSrcBlocks; ++sbn) {
        if (!esi_chain::read(metadata, sbn, file))
            std::abort(); // a consistent file has whole chains
        for (std::uint32_t sub_block = 0; sub_block < layout.numSubBlocks; ++sub_block)
            metadata.stored_length(sbn, sub_block);
        const SourceBlock block(metadata, file, static_cast<std::uint16_t>(sbn));
        std::vector<std::uint32_t> esis;
        if (!block.getEsiList(esis, false))
            std::abort();
        for (std::uint32_t sub_block = 0; sub_block < layout.numSubBlocks; ++sub_block) {
            const std::uint32_t length = block.getSubBlkLength(static_cast<std::uint16_t>(sub_block));
            if (length > size)
                std::abort(); // a consistent file holds what it says it holds
            std::vector<std::uint8_t> content(length);
            if (block.getSubBlkData(static_cast<std::uint16_t>(sub_block), content.data()) != length)
                std::abort();
        }
    }
    return 0;
}
