/*
 * Snapshots the registered mount points, then has a thread swap them for an empty map and back
 * until the destructor clears a flag and joins.
 */
#include "tests/support/foundation/flapping_mounts.h"

namespace ozu::test {

namespace {

csw::base::file::mount_map registered_now()
{
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    return mounts;
}

} // namespace

// The thread member is declared last, so the map, flag and counter exist before it starts.
flapping_mounts::flapping_mounts()
    : _registered(registered_now()), _platform([this] {
          while (_flapping) {
              csw::base::file::update_mount_points({});
              csw::base::file::update_mount_points(_registered);
              ++_flaps;
          }
      })
{}

flapping_mounts::~flapping_mounts()
{
    _flapping = false;
    _platform.join();
}

} // namespace ozu::test
