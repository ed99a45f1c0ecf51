#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/download_progress.h"
#include "transport/fec/interface/operational_state.h"

#include <mutex>
#include <vector>

namespace fdc::fec {

/// What the progress data reads of its agent. The calls come on any thread, so the agent guards what they read.
class AgentProgressInterface
{
public:
    virtual ~AgentProgressInterface() = default;

    virtual std::string get_md5() const = 0;
    virtual OperationalStateEnum get_state() const = 0;
    /// 0 until the FEC parameters are known.
    virtual std::uint32_t get_symbol_size() const = 0;
    virtual std::uint32_t get_number_of_collected_symbols() const = 0;
    virtual std::uint32_t get_total_needed_symbols_to_be_collected_for_startOfDecoding() const = 0;
    virtual std::vector<std::uint32_t> get_source_symbols_per_block() const = 0;
    virtual std::uint32_t get_successful_blocks() const = 0;
    virtual std::uint32_t get_transfer_length() const = 0;
};

/// Turns an agent's symbol counts into bytes. Lock order: its mutex, then whatever the agent's getters take.
class file_download_progress_data_impl final : public ozu::file_download_progress_data_interface
{
public:
    explicit file_download_progress_data_impl(const AgentProgressInterface* agent);
    ~file_download_progress_data_impl() override;

    std::string get_file_md5sum() const override;
    ozu::symbol_collection_method get_symbol_collection_method() const override;
    std::uint32_t get_collected_symbols_inBytes() const override;
    std::uint32_t get_total_needed_symbols_inBytes() const override;
    std::uint32_t get_decoded_data_inBytes() const override;
    std::uint32_t get_total_file_size_inBytes() const override;
    bool download_gone() const override;

    /// Waits for a getter that is reading the old agent. An agent's destructor begins by passing null.
    void set_agent_pointer(const AgentProgressInterface* agent);

private:
    template <class Value, class Read>
    Value read_agent(Value without_agent, Read read) const;
    std::uint32_t in_bytes(const char* getter, const char* source, std::uint32_t symbols) const;

    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    mutable std::mutex _mutex;
    const AgentProgressInterface* _AgentPointer;
};

} // namespace fdc::fec
