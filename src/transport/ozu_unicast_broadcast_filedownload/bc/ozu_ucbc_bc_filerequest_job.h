#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/bc/fd_client_callback_registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozu {

class ozu_ucbc_bc_filerequest_job;

/// One broadcast request: the capture path given to the gateway, the service, the caller's options and whether the
/// gateway reports progress. A plain value; the options take part in equality only.
class ozu_ucbc_bc_request_data
{
public:
    virtual ~ozu_ucbc_bc_request_data() = default;

    std::string getBroadCastURI() const { return theBroadCastURI; }
    /// The path itself, valid while this request lives and is not set again.
    const std::string& broadCastURI() const { return theBroadCastURI; }
    void setBroadCastURI(const std::string& uri) { theBroadCastURI = uri; }
    std::uint32_t getServiceID() const { return theServiceID; }
    void setServiceID(std::uint32_t id) { theServiceID = id; }
    std::uint32_t getOptions() const { return theOptions; }
    void setOptions(std::uint32_t options) { theOptions = options; }
    bool getReportingFileDownloadProgressEnableFlag() const { return theReportingFileDownloadProgressEnableFlag; }
    void setReportingFileDownloadProgressEnableFlag(const bool& flag)
    {
        theReportingFileDownloadProgressEnableFlag = flag;
    }

    /// All four fields byte for byte; the first that differs is logged.
    bool operator==(const ozu_ucbc_bc_request_data& other) const;

private:
    std::string theBroadCastURI;
    std::uint32_t theServiceID = 0;
    std::uint32_t theOptions = 0;
    bool theReportingFileDownloadProgressEnableFlag = false;
};

/// Processes a broadcast job. The request agent is the one handler of the component.
class ozu_ucbc_bc_request_handler_interface
{
public:
    virtual ~ozu_ucbc_bc_request_handler_interface() = default;

    virtual void processRequest(csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job> job) = 0;
};

/// One capture that the component has asked of the gateway: its request, its state, the handlers still to process it
/// and the callers that wait for its files. Only the callers are locked (by their registry): the rest is written while
/// the capture is started or stopped, under the request manager's lock, and the request is not changed after it was
/// set. The callers of a job that the manager keeps are added and removed through the manager, whose index of them
/// views their names here.
class ozu_ucbc_bc_filerequest_job
{
public:
    enum state : std::uint32_t
    {
        BCInitial = 0,
        BCFILEDOWNLOADING = 1, ///< started at the gateway
        BCFILEDOWNLOADINGCOMPLETE = 2,
    };

    virtual ~ozu_ucbc_bc_filerequest_job();

    /// Hands out and drops the first handler; false, leaving `handler` as it was, when there is none.
    virtual bool getNextRequestHandler(csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface>& handler);
    virtual void setFileRequestJobState(std::uint32_t newState);
    virtual std::uint32_t getFileRequestJobState() const { return _state; }
    virtual void addRequestHandler(csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> handler);
    virtual void setTheBcRequestData(csw::base::shared_ptr<ozu_ucbc_bc_request_data> data) { _data = std::move(data); }
    virtual csw::base::shared_ptr<ozu_ucbc_bc_request_data> getTheBcRequestData() const { return _data; }

    /// Replaces the caller's callback if it has one on the job already.
    virtual void addFDClientCallback(const std::string& app, csw::base::shared_ptr<fd_callback_interface> callback);
    virtual void removeFDClientCallback(const std::string& app);
    virtual void getFDClientCallbacks(fd_client_callback_registry::callback_map& callbacks) const;
    /// Whether `app` waits for this job's files.
    bool hasFDClient(const std::string& app) const { return _clients.find(app).first; }
    /// The job's own text of the name of `app`, valid until `app` is removed; null when it does not wait here.
    const std::string* clientName(const std::string& app) const { return _clients.name_of(app); }
    bool hasFDClients() const { return !_clients.empty(); }

    virtual bool isNextRequestHandlerAvailable() const;
    // The three below expect a handler to be there.
    virtual csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> takeNextRequestHandler();
    virtual csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> getFrontRequestHandler() const;
    virtual void removeFrontRequestHandler();
    virtual std::uint32_t getRequestHandlerCount() const { return static_cast<std::uint32_t>(_handlers.size()); }

    /// The lock of every job's callers, for the life of the process.
    static csw::base::mutex& callersLock();

    /// Equal requests; state, handlers and callers do not count. Both jobs hold a request.
    bool operator==(const ozu_ucbc_bc_filerequest_job& other) const;

private:
    std::uint32_t _state = BCInitial;
    /// In the order they are to run. A job has one or two, so a vector, which takes nothing while it is empty (a
    /// deque takes over 500 bytes even then), serves.
    std::vector<csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface>> _handlers;
    csw::base::shared_ptr<ozu_ucbc_bc_request_data> _data;
    /// Under one lock for the callers of every job.
    fd_client_callback_registry _clients{callersLock()};
};

} // namespace ozu
