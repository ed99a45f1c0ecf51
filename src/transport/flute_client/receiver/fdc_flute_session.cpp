/*
 * Takes each FDT instance that has been put together, charges it to two budgets, parses it, and
 * makes one call of the FDT callback, chosen by the schema that read it. The budgets are used in
 * two steps: admits_new_instance only asks whether anything is left, and process_fdt_fragments
 * takes from them once the instance is whole. Both go by the time of arrival that they are given,
 * not by a clock read here. The session also prunes its own list of object downloads, judging each
 * entry by a test that the caller passes in.
 */
#include "transport/flute_client/receiver/fdc_flute_session.h"

#include "transport/flute_client/receiver/fdc_flute_fdt.h"

#include <algorithm>

namespace fdc::flute {

FluteSession::FluteSession(session_key key, channel_list channels,
                           csw::base::shared_ptr<FDTCallbackInterface> fdt_callback)
    : _sessionKey(std::move(key)), _fdtCallback(std::move(fdt_callback)), _channels(std::move(channels))
{
    OZU_INFO(_logger, "FluteSession constructor started");
}

FluteSession::~FluteSession()
{
    OZU_ERROR(_logger, "FluteSession destructor called");
}

void FluteSession::process_fdt_fragments(const alc_header& instance)
{
    // Both were found good before the instance was collected.
    const std::optional<ext_fti> fti = read_ext_fti(instance);
    const std::optional<std::uint32_t> instance_id = read_ext_fdt(instance);
    if (!fti || !instance_id)
        return;
    // The count is charged before the bytes, so an instance refused below for its bytes has still
    // used one of the second's instances, while one refused here takes no bytes.
    if (!_fdtBudget.take(1, instance.arrived)) {
        if (const std::uint64_t dropped = _droppedFdtInstances.count())
            OZU_WARN(_logger, "Dropped ", dropped, " FDT instances of session ", _sessionKey,
                     ": they came faster than the ", max_fdt_instances_per_second, " a second that are parsed");
        return;
    }
    // The whole payload is charged, whatever its transfer length. At 4194304 bytes and 64
    // instances a second, instances averaging over 65536 bytes run into this limit before the
    // other.
    if (!_fdtBytes.take(instance.payload_size(), instance.arrived)) {
        if (const std::uint64_t dropped = _droppedFdtBytes.count())
            OZU_WARN(_logger, "Dropped ", dropped, " FDT instances of session ", _sessionKey,
                     ": their bytes came faster than the ", max_fdt_bytes_per_second, " a second that are parsed");
        return;
    }
    OZU_INFO(_logger, "process fdt fragments has been called");

    // The view borrows the instance's bytes, so it is good only while they are; the parser is done
    // with it within this call.
    const std::string_view payload(reinterpret_cast<const char*>(instance.payload_begin), instance.payload_size());
    fdt_document_parser parser;
    if (!parser.parse_fdt_document(payload, fti->transfer_length)) {
        OZU_SOME_LOG(lines.unparsed, _logger, error, "Could not parse the FDT instance ", *instance_id, " of session ",
                     _sessionKey, ": ", parser.fault());
        return;
    }
    OZU_DEBUG(_logger, "Got FDT!");
    OZU_DEBUG(_logger, "Instance ID: ", *instance_id);
    // A true result does not promise a document: the parser also gives it when there was no second
    // schema to try, and hand_over reports that in its last branch.
    hand_over(parser, instance.flow_address, *instance_id);
}

bool FluteSession::admits_new_instance(csw::base::time_spec came)
{
    // Kept in a variable so that the line logged below can name the budget that ran out; if both
    // did, the instance count is named.
    const bool instances_left = _fdtBudget.available(came);
    if (instances_left && _fdtBytes.available(came))
        return true;
    if (const std::uint64_t dropped = _unopenedFdtPackets.count()) {
        if (instances_left)
            OZU_WARN(_logger, "Dropped ", dropped, " packets of new FDT instances of session ", _sessionKey,
                     ": the instances parsed have taken the ", max_fdt_bytes_per_second, " bytes of a second");
        else
            OZU_WARN(_logger, "Dropped ", dropped, " packets of new FDT instances of session ", _sessionKey,
                     ": the instances came faster than the ", max_fdt_instances_per_second,
                     " a second that are parsed");
    }
    return false;
}

void FluteSession::hand_over(const fdt_document_parser& parser, const ipaddressport& flow, std::uint32_t instance_id)
{
    // At most one document is set, so the order of the tests decides nothing. The callback is not
    // checked for null here because start_session keeps no session without one.
    if (parser._mainDocument) {
        OZU_DEBUG(_logger, "Parsed the FDT usign New schema");
        _fdtCallback->fdt_callback_main(_sessionKey, flow, parser._mainDocument, instance_id);
    } else if (parser._rfc3926Document) {
        OZU_DEBUG(_logger, "Parsed the FDT usign Old schema");
        _fdtCallback->fdt_callback_rfc3926(_sessionKey, flow, parser._rfc3926Document, instance_id);
    } else if (parser._r12Document) {
        OZU_DEBUG(_logger, "Parsed the FDT usign NEW R12 Schema");
        _fdtCallback->fdt_callback_r12(_sessionKey, flow, parser._r12Document, instance_id);
    } else {
        OZU_SOME_LOG(lines.unsupported, _logger, error, "Parsed the FDT schema is not supported !!! ");
    }
}

void FluteSession::remove_flute_object(const el_id& element, const std::function<bool(const flute_object&)>& held)
{
    std::vector<csw::base::shared_ptr<flute_object>> removed; // Their handlers are released once the list is whole.
    // Erasing from a multimap invalidates only the erased entry's iterator, so end stays good
    // throughout the loop.
    auto [entry, end] = _fluteObjects.equal_range(element._handle);
    while (entry != end) {
        if (held(*entry->second)) {
            ++entry;
            continue;
        }
        removed.push_back(std::move(entry->second));
        entry = _fluteObjects.erase(entry);
    }
}

} // namespace fdc::flute
