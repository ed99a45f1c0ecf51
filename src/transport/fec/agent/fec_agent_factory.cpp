/*
 * Builds reception agents and supplies what they look up while they work. create registers the
 * element with the task manager and hands the agent a copy of the handles last set. The step sizes
 * live in one table set for the whole process, so a value set through one factory reaches the
 * agents of another. The agent's workers ask for the step anew on each pass, and a change
 * therefore takes effect in the middle of an object.
 */
#include "transport/fec/agent/fec_agent_factory.h"

#include "transport/fec/agent/fec_agent.h"
#include "transport/fec/decoders/decoder_factories.h"
#include "transport/fec/storage/fec_bufferedwriter.h"
#include "transport/fec/storage/fec_filereader.h"

namespace fdc::fec {

namespace {

struct step_tables
{
    std::mutex mutex;
    std::map<std::int32_t, std::uint32_t> resolve;
    std::map<std::int32_t, std::uint32_t> decode;

    static step_tables& instance()
    {
        static step_tables tables;
        return tables;
    }

    std::uint32_t find(const std::map<std::int32_t, std::uint32_t>& table, std::int32_t type)
    {
        // The setters write under this same mutex, since an insertion during the lookup would be a
        // data race.
        const std::lock_guard lock(mutex);
        const auto entry = table.find(type);
        // A type that was never set gets 1000 per mille, the whole; with 250 set, it gets 250.
        return entry == table.end() ? 1000 : entry->second;
    }
};

} // namespace

std::uint32_t resolve_step_per_mille(std::int32_t type)
{
    auto& tables = step_tables::instance();
    return tables.find(tables.resolve, type);
}

std::uint32_t decode_step_per_mille(std::int32_t type)
{
    auto& tables = step_tables::instance();
    return tables.find(tables.decode, type);
}

// The result points to a static object: it stays valid between calls and must not be deleted. An
// unknown type gives nullptr.
const DecoderFactoryInterface* find_decoder_factory(std::int32_t type)
{
    static const compact_no_fec::NoFECDecoderFactory no_code;
    static const raptor_fec::FECRaptorDecoderFactory raptor;
    static const raptor_q_fec::FECRaptorQDecoderFactory raptor_q;
    // The casts give the list one element type, which the loop cannot deduce from three different
    // pointer types.
    for (const DecoderFactoryInterface* factory :
         {static_cast<const DecoderFactoryInterface*>(&no_code), static_cast<const DecoderFactoryInterface*>(&raptor),
          static_cast<const DecoderFactoryInterface*>(&raptor_q)}) {
        if (factory->get_fec_type() == type)
            return factory;
    }
    return nullptr;
}

void AgentFactory::set_handles(agent_handles handles)
{
    const std::lock_guard lock(_mutex);
    _handles = std::move(handles);
}

void AgentFactory::set_resolve_step_per_mille(std::int32_t type, std::uint32_t step)
{
    auto& tables = step_tables::instance();
    const std::lock_guard lock(tables.mutex);
    tables.resolve[type] = step;
}

void AgentFactory::set_decode_step_per_mille(std::int32_t type, std::uint32_t step)
{
    auto& tables = step_tables::instance();
    const std::lock_guard lock(tables.mutex);
    tables.decode[type] = step;
}

void AgentFactory::set_max_write_block(std::uint32_t bytes)
{
    BufferedWriter::set_max_write_block(bytes);
}

void AgentFactory::set_max_read_block(std::uint32_t bytes)
{
    FileReader::set_max_read_block(bytes);
}

csw::base::shared_ptr<AgentInterface> AgentFactory::create(const el_id& element, std::uint32_t mount_type,
                                                           const std::string& directory,
                                                           AgentNotificationInterface* owner)
{
    agent_handles handles;
    {
        const std::lock_guard lock(_mutex);
        // Copied so that the lock is released before the registration and the agent's
        // construction.
        handles = _handles;
    }
    // A false result does not stop the creation: the agent is told of it instead.
    const bool registered = TaskManager::instance().add_element(element);
    return csw::base::make_shared<Agent>(element, mount_type, directory, owner, handles, registered);
}

} // namespace fdc::fec
