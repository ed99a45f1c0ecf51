#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// What the three notices of a failed delivery share: the envelope that the server writes for the gateway's report
/// is read, nothing is carried out, and 30 is the notice.
class fd_failure_notification : public base_message
{
public:
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// False: nothing to carry out.
    bool process(ozu_interface& gateway) override;

protected:
    explicit fd_failure_notification(std::int32_t typeId);

    /// Reads the body's own members; false when one does not convert.
    virtual bool read_body(const Json::Value& body) = 0;
    /// The notice, after which its event is recorded.
    virtual csw::base::shared_ptr<std::string> notice() = 0;

    std::int32_t _handle = 0;
    std::string _fileUri;

private:
    const std::int32_t _ownTypeId;
};

/// typeId 39 "fileDownloadFailure": a file of the app's service will not be delivered.
class notify_file_unavailable_msg : public fd_failure_notification
{
public:
    notify_file_unavailable_msg();

private:
    bool read_body(const Json::Value& body) override;
    csw::base::shared_ptr<std::string> notice() override;
};

/// typeId 45 "insufficientStorage": a file does not fit. The reason and the storage needed travel as texts.
class notify_insufficient_storage_msg : public fd_failure_notification
{
public:
    notify_insufficient_storage_msg();

private:
    bool read_body(const Json::Value& body) override;
    csw::base::shared_ptr<std::string> notice() override;
};

/// typeId 46 "inaccessibleLocation": the app's storage cannot be reached.
class notify_inaccessible_location_msg : public fd_failure_notification
{
public:
    notify_inaccessible_location_msg();

private:
    bool read_body(const Json::Value& body) override;
    csw::base::shared_ptr<std::string> notice() override;
};

} // namespace adp
