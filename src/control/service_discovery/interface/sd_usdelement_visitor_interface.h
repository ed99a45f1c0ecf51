#pragma once

#include "foundation/common/csw/shared_ptr.h"

namespace ozu {

class sd_adp;
class sd_initSegment;
class sd_mpd;
class sd_schedule;
class sd_sdp;
class sd_serviceDescription;
struct deliveryMethodType;

/// Is shown the elements of a user service by their `accept`. An element is valid only during its visit.
class sd_usdelement_visitor_interface
{
public:
    virtual ~sd_usdelement_visitor_interface() = default;

    virtual void visit(const sd_serviceDescription& service) = 0;
    virtual void visit(const sd_mpd& mpd) = 0;
    virtual void visit(const deliveryMethodType& method) = 0;
    virtual void visit(const sd_sdp& sdp) = 0;
    virtual void visit(const sd_adp& adp) = 0;
    virtual void visit(const sd_schedule& schedule) = 0;
    virtual void visit(const sd_initSegment& segment) = 0;
};

/// What `accept` takes. An empty pointer costs an ERROR line and visits nothing.
using sd_visitor_ptr = csw::base::shared_ptr<sd_usdelement_visitor_interface>;

} // namespace ozu
