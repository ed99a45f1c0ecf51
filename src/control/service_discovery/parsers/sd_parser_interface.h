#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"

#include <string>

namespace ozu {

/// One fragment as it arrived: a part of a multipart announcement, or the content of an envelope item.
struct sd_mimeEntity
{
    std::string _contentType;
    std::string _contentLocation;         ///< The fragment's URI.
    std::string _contentTransferEncoding; ///< "base64", in lower case, for an initialisation segment.
    std::string _body;
};

using sd_parsed_ptr = csw::base::shared_ptr<sd_parsedObject_interface>;

/// Reads one kind of fragment. A parser keeps nothing between calls. Those that store files number them without a
/// lock, so all parsing happens on the service discovery manager's loop.
class sd_parser_interface
{
public:
    virtual ~sd_parser_interface() = default;

    virtual CONTENT_TYPE_ENUM getType() const = 0;
    virtual std::string getContentType() const = 0;

    /// Returns a new, complete object whose URI is the entity's location, or logs why not and returns an empty
    /// pointer. No fault of the fragment raises an exception.
    virtual sd_parsed_ptr parse(const sd_mimeEntity& entity) const = 0;
};

} // namespace ozu
