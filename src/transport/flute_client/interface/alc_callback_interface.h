#pragma once

#include "transport/flute_client/interface/alc_header.h"
#include "transport/flute_client/interface/datagram.h"
#include "transport/flute_client/interface/element_id.h"

#include <vector>

namespace fdc::flute {

/// Receives the packets of one object, on the delivery client's loop.
class ALCCallbackInterface
{
public:
    virtual ~ALCCallbackInterface() = default;

    /// Packets of one TOI in the order of their arrival; `headers[i]` describes `packets[i]`. Each packet is handed
    /// over once, so its bytes may be rewritten. Its payload is unchecked: it may be too short for a FEC payload ID.
    ///
    /// Called only while `fec::TaskManager` has the element. It may call the FLUTE manager, even to stop this download.
    virtual void process_alc_packets(const el_id& element, const ozu::datagram_batch& packets,
                                     const std::vector<alc_header>& headers) = 0;
};

} // namespace fdc::flute
