#pragma once

#include "control/platform_services/interface/http_messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozu {

/// One unicast answer, and the unit of the response cache. Copied freely; nothing is checked.
class ozu_ucbc_uc_response_data
{
public:
    virtual ~ozu_ucbc_uc_response_data() = default;

    /// For a status-200 answer, the name in the reliable data storage that holds the body. For any other, whatever
    /// the HTTP client delivered: never a path to act on.
    virtual std::string getEntityData() const { return _entityData; }
    virtual void setEntityData(const std::string& value) { _entityData = value; }
    virtual std::string getRawData() const { return _rawData; }
    virtual void setRawData(const std::string& value) { _rawData = value; }
    virtual std::vector<std::string> getHeaderNames() const { return _headerNames; }
    virtual void setHeaderNames(const std::vector<std::string>& value) { _headerNames = value; }
    virtual std::vector<std::string> getHeaderValues() const { return _headerValues; }
    virtual void setHeaderValues(const std::vector<std::string>& value) { _headerValues = value; }
    virtual std::uint32_t getMessageID() const { return _messageId; }
    virtual void setMessageID(std::uint32_t value) { _messageId = value; }
    virtual std::uint32_t getStatusCode() const { return _statusCode; }
    virtual void setStatusCode(std::uint32_t value) { _statusCode = value; }
    virtual void setURI(const std::string& value) { _uri = value; }
    virtual std::string getURI() const { return _uri; }

    /// Compares entity data, URI, status and headers; raw data, message id, time and the initiated flag never take
    /// part. A mismatch is told at DEBUG.
    virtual bool operator==(const ozu_ucbc_uc_response_data& other) const;

    std::uint64_t getFileDownloadedTime() const { return _fileDownloadedTime; }
    void setFileDownloadedTime(std::uint64_t seconds) { _fileDownloadedTime = seconds; }
    /// False for the record that stands for a request the HTTP client never sent.
    bool isInitiatedRequest() const { return _initiatedRequest; }
    void setInitiatedRequest(bool value) { _initiatedRequest = value; }

private:
    std::uint32_t _statusCode = http_response::not_found;
    std::string _entityData;
    std::string _rawData;
    std::vector<std::string> _headerNames;
    std::vector<std::string> _headerValues;
    std::uint32_t _messageId = 0;
    std::string _uri;
    std::uint64_t _fileDownloadedTime = 0;
    bool _initiatedRequest = true;
};

} // namespace ozu
