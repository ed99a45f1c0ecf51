/*
 * Answers a client's questions about a running download by asking the agent at the moment of the
 * call; no progress figure is stored here. The getters for values go through read_agent, which
 * holds the mutex while the agent is read, and those that count symbols pass their result on to
 * in_bytes. The agent pointer is the only changing state, and it is null once the agent has
 * withdrawn, after which the getters give neutral values.
 */
#include "transport/fec/storage/file_download_progress_data_impl.h"

#include <algorithm>
#include <numeric>

namespace fdc::fec {

file_download_progress_data_impl::file_download_progress_data_impl(const AgentProgressInterface* agent)
    : _AgentPointer(agent)
{
    OZU_TRACE(_logger, "file_download_progress_data_impl Constructor ");
}

file_download_progress_data_impl::~file_download_progress_data_impl()
{
    OZU_TRACE(_logger, "~file_download_progress_data_impl Destructor ");
}

void file_download_progress_data_impl::set_agent_pointer(const AgentProgressInterface* agent)
{
    // A getter holds this mutex for its whole read, so once this call returns no getter is still
    // using the old agent, which may then be destroyed.
    const std::lock_guard lock(_mutex);
    _AgentPointer = agent;
    if (!agent)
        OZU_TRACE(_logger, "_AgentPointer is nil");
}

// Runs read on the agent under the lock, or gives without_agent when there is none. The mutex is
// not recursive, so neither read nor an agent getter that it calls may come back into this
// object's public methods.
template <class Value, class Read>
Value file_download_progress_data_impl::read_agent(Value without_agent, Read read) const
{
    const std::lock_guard lock(_mutex);
    if (_AgentPointer)
        return read(*_AgentPointer);
    OZU_ERROR(_logger, "_AgentPointer is nil");
    return without_agent;
}

/// Only from within `read_agent`.
std::uint32_t file_download_progress_data_impl::in_bytes(const char* getter, const char* source,
                                                         std::uint32_t symbols) const
{
    // The agent is used without a null test or a lock because read_agent has done both. Before the
    // FEC parameters are known the symbol size is 0, and so is the result.
    const std::uint32_t symbol_size = _AgentPointer->get_symbol_size();
    const std::uint32_t bytes = symbols * symbol_size;
    OZU_TRACE(_logger, getter, "() ", source, ": ", symbols);
    OZU_TRACE(_logger, getter, "() get_symbol_size: ", symbol_size);
    OZU_TRACE(_logger, getter, "()  ", bytes);
    return bytes;
}

std::string file_download_progress_data_impl::get_file_md5sum() const
{
    return read_agent(std::string(), [this](const AgentProgressInterface& agent) {
        std::string md5 = agent.get_md5();
        OZU_TRACE(_logger, "get_file_md5sum() myMD5Sum: ", md5);
        return md5;
    });
}

ozu::symbol_collection_method file_download_progress_data_impl::get_symbol_collection_method() const
{
    using method = ozu::symbol_collection_method;
    return read_agent(method::broadcast, [this](const AgentProgressInterface& agent) {
        // Only REPAIRING counts as unicast; in any other state, as without an agent, the answer is
        // broadcast.
        const method used = agent.get_state() == OperationalStateEnum::REPAIRING ? method::unicast : method::broadcast;
        OZU_TRACE(_logger, "get_symbol_collection_method() mySymbolCollectionMethodType: ", used);
        return used;
    });
}

std::uint32_t file_download_progress_data_impl::get_collected_symbols_inBytes() const
{
    return read_agent(0U, [this](const AgentProgressInterface& agent) {
        return in_bytes("get_collected_symbols_inBytes", "get_number_of_collected_symbols",
                        agent.get_number_of_collected_symbols());
    });
}

std::uint32_t file_download_progress_data_impl::get_total_needed_symbols_inBytes() const
{
    return read_agent(0U, [this](const AgentProgressInterface& agent) {
        return in_bytes("get_total_needed_symbols_inBytes",
                        "get_total_needed_symbols_to_be_collected_for_startOfDecoding",
                        agent.get_total_needed_symbols_to_be_collected_for_startOfDecoding());
    });
}

std::uint32_t file_download_progress_data_impl::get_decoded_data_inBytes() const
{
    return read_agent(0U, [this](const AgentProgressInterface& agent) {
        // The agent gives a number of successful blocks, not which ones, so the first that many
        // entries are summed. With blocks of 10, 10 and 9 symbols, two successes and 100-byte
        // symbols the result is 20 * 100 = 2000. The minimum keeps the resize from ever
        // lengthening the list.
        std::vector<std::uint32_t> blocks = agent.get_source_symbols_per_block();
        blocks.resize(std::min<std::size_t>(blocks.size(), agent.get_successful_blocks()));
        return in_bytes("get_decoded_data_inBytes", "my_total_symbols_in_successful_decoded_blocks",
                        std::accumulate(blocks.begin(), blocks.end(), 0U));
    });
}

std::uint32_t file_download_progress_data_impl::get_total_file_size_inBytes() const
{
    return read_agent(0U, [this](const AgentProgressInterface& agent) {
        // The transfer length is in bytes already, so it does not go through in_bytes.
        const std::uint32_t bytes = agent.get_transfer_length();
        OZU_TRACE(_logger, "get_total_file_size_inBytes() my_total_file_size_inBytes: ", bytes);
        return bytes;
    });
}

bool file_download_progress_data_impl::download_gone() const
{
    // Does not use read_agent, since a null agent is an ordinary answer here and not an error to
    // log.
    const std::lock_guard lock(_mutex);
    return _AgentPointer == nullptr;
}

} // namespace fdc::fec
