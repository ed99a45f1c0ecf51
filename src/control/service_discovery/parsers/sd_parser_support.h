#pragma once

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/parsers/sd_parser_interface.h"
#include "foundation/xml_binding/date_time.h"
#include "foundation/xml_binding/document.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

// What the parsers share.

namespace ozu {

/// How a refused document is reported. Standard output is never written: in the host it carries the messages.
enum class report_to
{
    log,
    /// Also the line "Unable to parse file" with the position, as its own ERROR line of the log.
    log_with_position
};

/// Logs a refused document, within the open `fault_budget`.
void report_refusal(const sd_mimeEntity& entity, const xml::parser::exception& refusal, report_to where);

/// Bounds the fault lines of the parsers while one container of documents from outside is read on this thread: one
/// document may hold many faulty values, and one container many faulty documents. Past `told` faults, the rest are
/// counted, and the count is logged once the container is read.
class fault_budget
{
public:
    static constexpr std::size_t told = 32;

    /// `source` names the container in the count's line.
    explicit fault_budget(std::string source);
    ~fault_budget();
    fault_budget(const fault_budget&) = delete;
    fault_budget& operator=(const fault_budget&) = delete;

private:
    friend bool may_tell_fault();

    std::string _source;
    std::size_t _faults = 0;
    fault_budget* _outer;
};

/// Whether a fault line may be written: always, unless a `fault_budget` of this thread is spent. Counts the fault.
bool may_tell_fault();

/// The entity's body as a document of that kind; null, after a report, if it is none.
template <typename Root>
std::unique_ptr<Root> read_document(const xml::document<Root>& kind, const sd_mimeEntity& entity,
                                    report_to where = report_to::log_with_position)
{
    try {
        return kind.parse(entity._body);
    } catch (const xml::parser::exception& refusal) {
        report_refusal(entity, refusal, where);
        return nullptr;
    }
}

/// `value` when it lies within `lowest` to `highest`; else the nearer end, after an error line that names `what`.
template <typename Number>
Number within_range(std::string_view what, Number value, Number lowest, Number highest)
{
    if (value >= lowest && value <= highest)
        return value;
    const Number used = value < lowest ? lowest : highest;
    if (may_tell_fault())
        OZU_ERROR(sd_logger(), what, ' ', value, " is outside ", lowest, " to ", highest, ", so ", used, " is used");
    return used;
}

/// A share in percent, within 0 to 100; NaN, which a document may write, is taken as `otherwise`.
double within_percent(std::string_view what, double value, double otherwise);

/// Seconds since 1970; years from 2038 on count as 2037.
std::uint64_t seconds_of(const xml::date_time& time);

template <typename From, typename To>
void append_all(const std::vector<From>& values, std::list<To>& list)
{
    list.insert(list.end(), values.begin(), values.end());
}

/// How the log introduces a fragment that has been parsed.
std::string describe_entity(const sd_mimeEntity& entity);

/// One kind of the files that are kept in the service discovery folder under a running number.
struct numbered_files
{
    const char* kind; ///< For the log.
    std::string_view prefix;
    std::string_view suffix;
    std::atomic<std::uint32_t>& counter;

    /// Writes the next file to the reliable storage and returns its path. A number whose file is still stored is
    /// passed over: a stored database that this start has not yet written over may name it. If there are no bytes or
    /// the write fails, it logs that, uses no number and returns the empty text.
    std::string store(const std::string& uri, std::string_view bytes) const;
};

} // namespace ozu
