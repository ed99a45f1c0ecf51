#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"

namespace ozu::test {

// One line for each record, with all of its fields. Unlike the records' `operator==`, this passes over nothing.
std::string fields_of(const sd_serviceDescription& service);
/// With the process-wide counters as they are now.
std::string fields_of(const sd_database_content& database);

} // namespace ozu::test
