#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"

namespace ozu {

/// Says where an announced DASH initialisation segment is kept.
class sd_initSegment : public sd_parsedObject_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_BASE64; }
    void print(std::ostream& out) const override;
    void accept(const sd_visitor_ptr& visitor) const;

    bool operator==(const sd_initSegment& other) const;
    bool operator!=(const sd_initSegment& other) const;

    /// A full path in the service discovery folder. It is the segment's name in the reliable storage.
    std::string _physical_location;
};

} // namespace ozu
