#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"

#include <list>

namespace ozu {

/// Says where an announced MPD is kept.
class sd_mpd : public sd_parsedObject_interface
{
public:
    CONTENT_TYPE_ENUM getType() const override { return MBMS_MPD; }
    void print(std::ostream& out) const override;
    void accept(const sd_visitor_ptr& visitor) const;

    bool operator==(const sd_mpd& other) const;
    bool operator!=(const sd_mpd& other) const;

    /// A full path in the service discovery folder. It is the MPD's name in the reliable storage.
    std::string _physical_location;
    std::list<std::string> _mpdInitSegUriList; ///< The parser leaves it empty.
    std::string _baseURL;                      ///< The parser leaves it empty.
};

} // namespace ozu
