#include "control/service_discovery/update/timeout_counter.h"

#include "control/service_discovery/interface/sd_log.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"

#include <charconv>
#include <limits>
#include <string>

namespace ozu {
namespace {

/// The stored counter is a decimal count of at most ten digits; a larger file is not read.
constexpr std::uint64_t max_counter_bytes = 64;

/// Whether `text` is a whole count from 0 to one below the largest, which it then sets `count` to.
bool parse_count(const std::string& text, std::int32_t& count)
{
    std::int32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 0 || value == std::numeric_limits<std::int32_t>::max())
        return false;
    count = value;
    return true;
}

} // namespace

std::int32_t timeout_counter::get()
{
    if (_value < 0) {
        std::string text;
        const auto retrieved = csw::base::reliable_data_storage::get_instance().retrieve(
            persisted::timeout_counter_file, text, max_counter_bytes);
        if (retrieved == csw::base::retrieve_result::corrupt) {
            // The storage layer's own line shows only at its debug levels: the counter says so itself, once.
            OZU_ERROR(sd_logger(), "The stored timeout counter ", persisted::timeout_counter_file,
                      " is damaged: its MD5 does not match; counting from 0");
            _value = 0;
        } else if (retrieved != csw::base::retrieve_result::ok) {
            OZU_ERROR(sd_logger(), "timeout_counter::get: Unable to read timeout counter ");
            _value = 0;
        } else if (!parse_count(text, _value)) {
            // A negative count would read as one not yet loaded, and the largest cannot be counted up from.
            OZU_ERROR(sd_logger(), "timeout_counter::get: the stored timeout counter \"",
                      std::string_view(text).substr(0, 64), "\" is not a count: counting from 0");
            _value = 0;
        } else {
            OZU_DEBUG(sd_logger(), "timeout_counter::get load timeout counter: ", text);
        }
    }
    OZU_DEBUG(sd_logger(), "timeout_counter::get return: ", _value);
    return _value;
}

void timeout_counter::update(const std::int32_t& value)
{
    OZU_DEBUG(sd_logger(), "timeout_counter::update newTimeOutCounterValue: ", value);
    _value = value;
    const std::string text = std::to_string(value);
    OZU_DEBUG(sd_logger(), "timeout_counter::update try to persistent time out counter: ", text);
    if (!csw::base::reliable_data_storage::get_instance().store(persisted::timeout_counter_file, text))
        OZU_ERROR(sd_logger(), "timeout_counter::update cannot write timeout counter into file ERROR ...");
}

} // namespace ozu
