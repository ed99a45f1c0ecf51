#pragma once

// How file delivery follows one download without touching its FEC agent.

#include "foundation/common/csw/observer.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <string>

namespace ozu {

enum class file_download_state : std::uint32_t
{
    in_progress = 0, ///< repair included
    suspended = 1,   ///< failed, or waiting for repair
    complete = 2,
    none = 4 ///< nothing has been published yet
};

using file_download_state_subject = csw::patterns::Subject<file_download_state>;

enum class symbol_collection_method : std::uint32_t
{
    unicast = 0,
    broadcast = 1
};

/// The figures of one download at the moment of each call, for any thread. It may outlive the download, and then
/// answers an empty MD5, `broadcast` and zeros. Byte counts are modulo 2^32.
class file_download_progress_data_interface
{
public:
    virtual ~file_download_progress_data_interface() = default;

    /// As the FDT announces it.
    virtual std::string get_file_md5sum() const = 0;
    virtual symbol_collection_method get_symbol_collection_method() const = 0;
    virtual std::uint32_t get_collected_symbols_inBytes() const = 0;
    /// What must be collected before decoding starts.
    virtual std::uint32_t get_total_needed_symbols_inBytes() const = 0;
    virtual std::uint32_t get_decoded_data_inBytes() const = 0;
    virtual std::uint32_t get_total_file_size_inBytes() const = 0;
    /// Whether the download has gone, which it does once and for good: figures read before an answer of false were
    /// all read of the download, and none of them is a zero that stands for its absence.
    virtual bool download_gone() const = 0;
};

/// Is handed a download's progress data and then its state subject, on the delivery client's loop.
class file_download_progress_monitor_visitor_interface
{
public:
    virtual ~file_download_progress_monitor_visitor_interface() = default;

    virtual void visit(csw::base::shared_ptr<file_download_progress_data_interface> progress) = 0;
    virtual void visit(csw::base::shared_ptr<file_download_state_subject> subject) = 0;
};

/// A visit on its way to the download's agent.
struct FileDownloadProgressStruct
{
    csw::base::shared_ptr<file_download_progress_monitor_visitor_interface> visitor;
    fdc::el_id element;
};

} // namespace ozu
