/*
 * Guards the requester map of a download, so that requesters can be added and removed while the
 * download runs. Each method that takes a callback out moves it into a local that outlives the
 * lock, because dropping the last reference may run a destructor that comes back to this map.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_request_data.h"

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/logging/logger.h"

namespace ozu {

void ozu_ucbc_uc_request_data::getCallbackMap(ucbc_callback_map& out)
{
    const csw::base::scope_lock lock(_callbacksMutex);
    out = _callbacks;
}

void ozu_ucbc_uc_request_data::setCallbackMap(const ucbc_callback_map& callbacks)
{
    // Declared outside the locked block: the old map is destroyed at the end of the method, with
    // the mutex already free.
    ucbc_callback_map released;
    {
        const csw::base::scope_lock lock(_callbacksMutex);
        released.swap(_callbacks);
        _callbacks = callbacks;
    }
}

void ozu_ucbc_uc_request_data::addCallbackToMap(std::uint32_t messageId,
                                                const csw::base::shared_ptr<http_client_callback_interface>& callback)
{
    // Locals are destroyed in reverse order, so declaring this before the lock lets the replaced
    // callback go after the unlock.
    csw::base::shared_ptr<http_client_callback_interface> released;
    const csw::base::scope_lock lock(_callbacksMutex);
    auto& slot = _callbacks[messageId];
    released.swap(slot);
    slot = callback;
}

void ozu_ucbc_uc_request_data::removeCallbackFromMap(std::uint32_t messageId)
{
    csw::base::shared_ptr<http_client_callback_interface> released;
    {
        const csw::base::scope_lock lock(_callbacksMutex);
        const auto found = _callbacks.find(messageId);
        if (found == _callbacks.end()) {
            // An unknown id changes nothing.
            return;
        }
        released = std::move(found->second);
        _callbacks.erase(found);
    }
}

bool ozu_ucbc_uc_request_data::isSameUCRequestData(const ozu_ucbc_uc_request_data& other) const
{
    if (other.getURI() == _uri) {
        return true;
    }
    OZU_DEBUG(csw::logging::get_logger(log_tag::ozu_sd), "The URI for the both the objects are different");
    return false;
}

} // namespace ozu
