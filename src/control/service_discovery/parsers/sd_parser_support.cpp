/*
 * Carries the parsers' fault reporting, value conversions and file storage. Faults in documents
 * are counted on the innermost `fault_budget` open on the current thread; budgets form a stack
 * through `_outer`, so they must end in the reverse order of their creation, on the thread that
 * opened them. `numbered_files::store` logs its failures outside that count.
 */
#include "control/service_discovery/parsers/sd_parser_support.h"

#include "control/service_discovery/interface/sd_folder.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/time_utils.h"

#include <utility>

namespace ozu {

using csw::base::concat;

namespace {
thread_local fault_budget* open_budget = nullptr;
} // namespace

fault_budget::fault_budget(std::string source) : _source(std::move(source)), _outer(std::exchange(open_budget, this)) {}

fault_budget::~fault_budget()
{
    open_budget = _outer;
    if (_faults > told)
        OZU_ERROR(sd_logger(), _faults - told, " more faults in ", csw::logging::excerpt(_source), " not logged");
}

bool may_tell_fault()
{
    // The count rises even when the answer is no, because the destructor reports the excess: 40
    // faults give 32 told and one closing line for 8 more.
    return !open_budget || ++open_budget->_faults <= fault_budget::told;
}

void report_refusal(const sd_mimeEntity& entity, const xml::parser::exception& refusal, report_to where)
{
    // Asked once for both lines below, so a refusal costs one fault.
    if (!may_tell_fault())
        return;
    OZU_ERROR(sd_logger(), "URI: ", csw::logging::excerpt(entity._contentLocation), " : ", refusal.line(), " : ",
              refusal.column(), " : ", refusal.text());
    if (where == report_to::log_with_position)
        OZU_ERROR(sd_logger(), "Unable to parse file ", refusal.line(), ' ', refusal.column(), ": ", refusal.text());
}

double within_percent(std::string_view what, double value, double otherwise)
{
    // False only for NaN, which would fail both comparisons in `within_range` and come out as 100.
    if (value == value)
        return within_range(what, value, 0.0, 100.0);
    if (may_tell_fault())
        OZU_ERROR(sd_logger(), what, " NaN is no percentage, so ", otherwise, " is used");
    return otherwise;
}

std::uint64_t seconds_of(const xml::date_time& time)
{
    std::uint64_t seconds = 0;
    ozu_utils::setVkosalTime(time, seconds);
    return seconds;
}

std::string describe_entity(const sd_mimeEntity& entity)
{
    return concat("\nType: ", csw::logging::excerpt(entity._contentType),
                  "\nURI: ", csw::logging::excerpt(entity._contentLocation));
}

std::string numbered_files::store(const std::string& uri, std::string_view bytes) const
{
    if (bytes.empty()) {
        OZU_ERROR(sd_logger(), "URI: ", uri, " , the ", kind, " file is empty.");
        return {};
    }

    const std::string folder = getServiceDiscoveryFolderPath();
    if (!csw::base::file::create_directory(folder))
        OZU_DEBUG(sd_logger(), "Unable to create the directory ", folder);

    csw::base::reliable_data_storage& storage = csw::base::reliable_data_storage::get_instance();
    std::uint32_t number = counter.load();
    const auto path_of = [&](std::uint32_t n) { return concat(folder, prefix, n, suffix); };
    // With the counter at 5 and files 5 and 6 still stored, 7 is written and the counter becomes
    // 8.
    while (storage.exists(path_of(number)))
        ++number;
    std::string path = path_of(number);
    if (!storage.store(path, bytes)) {
        OZU_ERROR(sd_logger(), "sd_parser_mpdXml::parse() Problem in writing ", kind, " file to RFS ", path);
        return {};
    }
    counter = number + 1;
    return path;
}

} // namespace ozu
