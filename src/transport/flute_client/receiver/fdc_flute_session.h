#pragma once

#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/flute_manager_interface.h"
#include "transport/flute_client/receiver/fdc_defragment_fdt.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace fdc::flute {

class fdt_document_parser;

/// One object download, installed under each TOI of its element.
struct flute_object
{
    el_id element;
    csw::base::shared_ptr<ALCCallbackInterface> handler;
};

/// The packets that wait for one TOI: until the end of their batch if it is registered, else until it is or they
/// expire.
struct queued_toi_packets
{
    std::vector<alc_header> headers;
    ozu::datagram_batch buffers;          ///< what the header of the same index points into
    std::vector<std::uint64_t> sequences; ///< of the same index: when the session queued it, in its count of packets
    std::size_t bytes = 0;                ///< of the datagrams
    csw::base::time_spec first_packet;    ///< on the monotonic clock, which nothing steps
};

/// One session that is being received. It turns each complete FDT instance into one call of its FDT callback, and holds
/// what the manager and the packet intake keep for the session. Used on the delivery client's loop only.
class FluteSession final : public fdt_fragment_callback_interface
{
public:
    FluteSession(session_key key, channel_list channels, csw::base::shared_ptr<FDTCallbackInterface> fdt_callback);
    FluteSession(const FluteSession&) = delete;
    FluteSession& operator=(const FluteSession&) = delete;
    ~FluteSession() override;

    bool is_valid() const { return _fdtCallback != nullptr; }
    const session_key& key() const { return _sessionKey; }
    const channel_list& channels() const { return _channels; }
    fdt_defragmenter& defragmenter() { return _fdtDefragmenter; }

    void process_fdt_fragments(const alc_header& instance) override;
    /// While a second's instances or bytes are parsed, a flood of instances costs no reassembly either.
    bool admits_new_instance(csw::base::time_spec came) override;

    /// Removes every entry of `_fluteObjects` that is of a flute object of the element (by its handle) and that `held`
    /// no longer holds: a stopped download leaves none behind, however many TOIs it took and however often it started.
    /// It looks at the element's entries alone.
    void remove_flute_object(const el_id& element, const std::function<bool(const flute_object&)>& held);

    /// At most this many packets of a session wait for their TOIs to be registered, at most so many bytes of them
    /// (as many packets of a usual size: datagrams may be more than twice as long), and at most so many TOIs; while as
    /// many wait, the next packets of unregistered TOIs, or of TOIs not waiting yet, are dropped. Objects that no FDT
    /// names cannot then fill the memory, nor the expiry pass, in the seconds that they wait.
    static constexpr std::size_t max_unregistered_packets = 32768;
    static constexpr std::size_t max_unregistered_bytes = max_unregistered_packets * 1500;
    static constexpr std::size_t max_unregistered_tois = 1024;
    /// At most so many FDT instances of a session are parsed a second on average, far more than a sender repeats or
    /// renews its FDT; the rest are dropped, with a log line a second, so that a flood of complete instances on one
    /// session cannot keep the loop from the others. Each is charged at the time that the packet completing it was
    /// taken off its socket (`alc_header::arrived`), not when the loop gets to it: a flood is held to the rate as it
    /// comes, and a loop that was held up, however long, drops none of the instances that came within it.
    static constexpr std::uint32_t max_fdt_instances_per_second = 64;
    /// And so many more may be parsed at once: a burst of the sender's, or of a receive thread that was held up for up
    /// to half a second. Instances that come within the rate are never dropped for that.
    static constexpr std::uint32_t fdt_instances_in_hand = 32;
    /// And at most so many of their bytes, on average, charged by the same time: a second's worth of parsing stays a
    /// small part of the loop's second however large the instances, each of which may be as large as an XML document
    /// can be.
    static constexpr std::uint32_t max_fdt_bytes_per_second = 4 << 20;

    /// Of each kind of packet or instance that the session cannot use, the lines that it may cause a second.
    struct malformed_lines
    {
        line_budget unreadable;  ///< an LCT header that cannot be read, on any of the session's channels
        line_budget foreign_tsi; ///< a TSI that no session of the channel has, told by the session started last there
        line_budget no_fti;      ///< a packet of the FDT without a usable EXT_FTI
        line_budget no_fdt;      ///< a packet of the FDT without EXT_FDT
        line_budget unparsed;    ///< an instance that no schema reads
        line_budget unsupported; ///< an instance of a schema generation that is not taken
    };
    malformed_lines lines;

    std::map<std::uint64_t, queued_toi_packets> unregisteredAlcPackets; ///< by the whole TOI; none is empty
    std::size_t unregisteredPacketCount = 0; ///< in all the queues of `unregisteredAlcPackets`
    std::size_t unregisteredBytes = 0;       ///< of their datagrams
    std::uint64_t queuedPackets = 0;         ///< ever, the sequence of the next packet queued
    /// The packets queued before the last packet of a new TOI that the full queues refused, by their sequence. They
    /// came while the sender sent more objects than it names, under TOIs that it may give again to the objects that it
    /// names next: they are no object's beginning, so none of them is handed over when an object takes their TOI, and
    /// a queue with nothing newer goes at the next expiry pass. A flood's queues are gone within a second of its end,
    /// and the objects named after it are not mixed with its packets.
    std::uint64_t refusedBefore = 0;
    drop_tally staleUnregisteredPackets;
    drop_tally droppedUnregisteredPackets;
    drop_tally refusedWideTois;
    drop_tally unreportedMissingFdts; ///< TOIs whose FDT never came, beyond those reported one by one
    /// By the handle of their element, each once for every TOI that it has taken, while it does.
    std::multimap<std::uint32_t, csw::base::shared_ptr<flute_object>> _fluteObjects;
    bool _transmissionStarted = false;
    /// The number of the last batch that the intake had taken when the session, or its transmission, last started:
    /// the session gets only the batches after it, and none that a flow it shares with others read before it listened.
    /// A batch that it read before its window ended it still gets.
    std::uint64_t _listeningAfter = 0;

private:
    void hand_over(const fdt_document_parser& parser, const ipaddressport& flow, std::uint32_t instance_id);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    const session_key _sessionKey;
    const csw::base::shared_ptr<FDTCallbackInterface> _fdtCallback;
    const channel_list _channels;
    fdt_defragmenter _fdtDefragmenter{*this};
    rate_budget _fdtBudget{max_fdt_instances_per_second, fdt_instances_in_hand};
    rate_budget _fdtBytes{max_fdt_bytes_per_second};
    drop_tally _droppedFdtInstances;
    drop_tally _droppedFdtBytes;
    drop_tally _unopenedFdtPackets;
};

} // namespace fdc::flute
