#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"

namespace ozu::test {

/// Has every field that is stored and no other, each with a value that its neighbours do not have.
sd_serviceDescription full_service();

/// That service under handle 7, a bare one under handle 0, and some of everything else. `full_database.xml` is its
/// stored form, written by hand.
void fill(sd_database_content& database);

} // namespace ozu::test
