#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_filerequest_job.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

bool ozu_ucbc_bc_request_data::operator==(const ozu_ucbc_bc_request_data& other) const
{
    if (theBroadCastURI != other.theBroadCastURI) {
        OZU_DEBUG(logger, "operator==  theBroadCastURI does not match");
        return false;
    }
    if (theServiceID != other.theServiceID) {
        OZU_DEBUG(logger, "operator==  theServiceID does not match");
        return false;
    }
    if (theOptions != other.theOptions) {
        OZU_DEBUG(logger, "operator==  theOptions does not match");
        return false;
    }
    if (theReportingFileDownloadProgressEnableFlag != other.theReportingFileDownloadProgressEnableFlag) {
        OZU_DEBUG(logger, "operator==  theReportingFileDownloadProgressEnableFlag does not match");
        return false;
    }
    OZU_DEBUG(logger, "operator==  Both Objects matches");
    return true;
}

csw::base::mutex& ozu_ucbc_bc_filerequest_job::callersLock()
{
    // Never destroyed, so that a job that outlives the others' statics still locks a live mutex.
    static csw::base::mutex* const lock = new csw::base::mutex();
    return *lock;
}

namespace {
// Made as the library loads rather than by the first job.
[[maybe_unused]] csw::base::mutex& callers_lock_made = ozu_ucbc_bc_filerequest_job::callersLock();
} // namespace

ozu_ucbc_bc_filerequest_job::~ozu_ucbc_bc_filerequest_job()
{
    _handlers.clear();
}

bool ozu_ucbc_bc_filerequest_job::getNextRequestHandler(
    csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface>& handler)
{
    OZU_DEBUG(logger, "getNextRequestHandler() Invoked  ");
    if (!isNextRequestHandlerAvailable()) {
        OZU_DEBUG(logger, "getNextRequestHandler() No Next handler Available  ");
        return false;
    }
    handler = takeNextRequestHandler();
    return true;
}

void ozu_ucbc_bc_filerequest_job::setFileRequestJobState(std::uint32_t newState)
{
    OZU_DEBUG(logger, "setFileRequestJobState() Invoked   with state ", newState);
    _state = newState;
}

void ozu_ucbc_bc_filerequest_job::addRequestHandler(
    csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> handler)
{
    _handlers.push_back(std::move(handler));
}

void ozu_ucbc_bc_filerequest_job::addFDClientCallback(const std::string& app,
                                                      csw::base::shared_ptr<fd_callback_interface> callback)
{
    OZU_DEBUG(logger, "addFDClientCallback() Invoked");
    _clients.insert(app, std::move(callback));
}

void ozu_ucbc_bc_filerequest_job::removeFDClientCallback(const std::string& app)
{
    OZU_DEBUG(logger, "removeFDClientCallback() Invoked");
    _clients.erase(app);
}

void ozu_ucbc_bc_filerequest_job::getFDClientCallbacks(fd_client_callback_registry::callback_map& callbacks) const
{
    _clients.copy_to(callbacks);
}

bool ozu_ucbc_bc_filerequest_job::isNextRequestHandlerAvailable() const
{
    if (_handlers.empty()) {
        OZU_DEBUG(logger, "isNextRequestHandlerAvailable() - Requesthandler container is empty");
        return false;
    }
    return true;
}

csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> ozu_ucbc_bc_filerequest_job::takeNextRequestHandler()
{
    auto handler = getFrontRequestHandler();
    removeFrontRequestHandler();
    return handler;
}

csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> ozu_ucbc_bc_filerequest_job::getFrontRequestHandler() const
{
    return _handlers.front();
}

void ozu_ucbc_bc_filerequest_job::removeFrontRequestHandler()
{
    _handlers.erase(_handlers.begin());
}

bool ozu_ucbc_bc_filerequest_job::operator==(const ozu_ucbc_bc_filerequest_job& other) const
{
    const auto mine = getTheBcRequestData();
    const auto theirs = other.getTheBcRequestData();
    if (mine && theirs && *mine == *theirs) {
        return true;
    }
    OZU_ERROR(logger, "operator==() The BCRequestdata objects are not same ");
    return false;
}

} // namespace ozu
