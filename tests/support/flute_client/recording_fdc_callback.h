#pragma once

#include "foundation/common/csw/concat.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"

#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// A user of the delivery client. It writes each notice as a line that begins with the handle it came for, as in
/// "0 file a.txt 1" (monitor 0, element 1) or "1 error 4 tsi 7 toi 10", and keeps the elements it was offered and
/// those it was told were captured, with where.
struct recording_fdc_callback : fdc::fdc_notification_interface
{
    std::vector<std::string> notes;
    std::vector<fdc::el_id> offered;
    std::vector<fdc::el_id> completed;
    std::vector<std::string> completed_at; ///< the location that each completion named
    const void* of_store = nullptr;        ///< what `store` answers

    void monitor_callback(const std::string& location, std::uint64_t, std::uint32_t, const std::string&,
                          const fdc::el_id& element, std::uint32_t handle) override
    {
        offered.push_back(element);
        notes.push_back(csw::base::concat(handle, " file ", location, ' ', element));
    }
    void capture_complete(const std::string& location, std::uint64_t size, const std::string&, const std::string&,
                          const std::string& md5, const fdc::el_id& element, std::uint32_t handle, bool repaired,
                          std::uint32_t) override
    {
        completed.push_back(element);
        completed_at.push_back(location);
        notes.push_back(csw::base::concat(handle, " complete ", location, ' ', size, ' ', md5, ' ', element,
                                          repaired ? " repaired" : ""));
    }
    void content_description_update(const fdc::el_id& element, std::uint64_t object_size, std::uint64_t symbol_size,
                                    std::uint32_t handle) override
    {
        notes.push_back(csw::base::concat(handle, " sizes ", element, ' ', object_size, ' ', symbol_size));
    }
    void error(std::uint32_t code, std::uint32_t handle, bool, std::uint32_t tsi, std::uint32_t toi) override
    {
        notes.push_back(csw::base::concat(handle, " error ", code, " tsi ", tsi, " toi ", toi));
    }
    void decoding_started(std::uint32_t handle) override { notes.push_back(csw::base::concat(handle, " decoding")); }
    void fdt_expired(std::uint32_t handle, const fdc::el_id& element) override
    {
        notes.push_back(csw::base::concat(handle, " expired ", element));
    }
    const void* store() const override { return of_store; }

    /// Returns the notes so far, and forgets them.
    std::vector<std::string> take() { return std::exchange(notes, {}); }
};

} // namespace ozu::test
