#pragma once

#include "foundation/common/csw/io_service.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/fdt_callback_interface.h"
#include "transport/flute_client/interface/fdt_records.h"

#include <cstddef>
#include <memory>

namespace fdc::se {

/// The sync engine's FDT callback for one session. It turns an instance of any schema generation into an
/// `fdt_instance`, which keeps every File that fits its bound, and posts that to the engine.
class SessionMgr final : public flute::FDTCallbackInterface, public std::enable_shared_from_this<SessionMgr>
{
public:
    /// `loop` is the engine's. Made shared only: its session and the engine hold it while the session runs. An
    /// instance is dropped, with a DEBUG line, if the engine or this handler has gone before its turn: a session
    /// started later under the same key, with a handler of its own, gets nothing of what the stopped one read.
    static csw::base::shared_ptr<SessionMgr> make(std::weak_ptr<fdt_processor_interface> engine,
                                                  csw::base::shared_ptr<csw::base::io_service> loop);

    /// The memory that the record of one instance may take. A read document is at most 4 MiB, and one of plain Files
    /// converts to some five times that; what its Files copy from the instance is bounded below. The Files past it are
    /// left out.
    static constexpr std::size_t max_record_bytes = 32 * 1024 * 1024;
    /// The bytes of the instance's texts (its Content-Type, Content-Encoding and FEC scheme-specific information, and
    /// the base URLs that a File keeps) that its Files may copy in all, a document's worth: a File inherits a few
    /// bytes, and however many Files there are, the copies cost no more than one more document. The File past it is
    /// left out with those after.
    static constexpr std::size_t max_inherited_bytes = 4 * 1024 * 1024;

    void fdt_callback_main(const session_id& session, const ipaddressport& flow,
                           const csw::base::shared_ptr<FDT::FDT_InstanceType>& instance,
                           std::uint32_t instance_id) override;
    void fdt_callback_rfc3926(const session_id& session, const ipaddressport& flow,
                              const csw::base::shared_ptr<FDT3926::FDT_Instance>& instance,
                              std::uint32_t instance_id) override;
    void fdt_callback_r12(const session_id& session, const ipaddressport& flow,
                          const csw::base::shared_ptr<FDT_R12::FDT_InstanceType>& instance,
                          std::uint32_t instance_id) override;

private:
    SessionMgr(std::weak_ptr<fdt_processor_interface> engine, csw::base::shared_ptr<csw::base::io_service> loop);

    void post(const session_id& session, fdt_instance record) const;

    const std::weak_ptr<fdt_processor_interface> _engine;
    const csw::base::shared_ptr<csw::base::io_service> _loop;
    /// The files whose lines are written, some at FATAL: an instance may name many thousands, and come 64 times a
    /// second.
    flute::line_budget _file_lines;
};

} // namespace fdc::se
