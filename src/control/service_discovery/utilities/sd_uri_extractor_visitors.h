#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"

#include <map>
#include <set>
#include <string>

namespace ozu {

/// Reads the URI of whatever it visits; that of a service is its USD's. A delivery method has none.
class sd_uri_visitor : public sd_usdelement_visitor_interface
{
public:
    void visit(const sd_serviceDescription& service) final;
    void visit(const sd_mpd& mpd) final;
    void visit(const deliveryMethodType& method) final;
    void visit(const sd_sdp& sdp) final;
    void visit(const sd_adp& adp) final;
    void visit(const sd_schedule& schedule) final;
    void visit(const sd_initSegment& segment) final;

protected:
    /// `log_prefix`, a literal, opens the lines of each visit.
    explicit sd_uri_visitor(const char* log_prefix) : _log_prefix(log_prefix) {}

private:
    virtual void take(CONTENT_TYPE_ENUM kind, const std::string& uri) = 0;
    void visit_uri(const char* element, CONTENT_TYPE_ENUM kind, const std::string& uri);

    const char* _log_prefix;
};

/// Keeps the last URI of each kind: for one service, the Rel-12 MPD and the last delivery method's SDP and ADP.
/// A kind that was not visited has the empty URI.
class sd_USD_uri_extractor_visitor : public sd_uri_visitor
{
public:
    sd_USD_uri_extractor_visitor();

    std::string getADPURI() const { return uri_of(MBMS_ADPD); }
    std::string getMPDURI() const { return uri_of(MBMS_MPD); }
    std::string getSDPURI() const { return uri_of(MBMS_SDP); }
    std::string getScheduleURI() const { return uri_of(MBMS_SCHEDULE); }
    std::string getUSDURI() const { return uri_of(MBMS_USD); }

private:
    void take(CONTENT_TYPE_ENUM kind, const std::string& uri) override { _uris[kind] = uri; }
    std::string uri_of(CONTENT_TYPE_ENUM kind) const;

    std::map<CONTENT_TYPE_ENUM, std::string> _uris;
};

/// Collects every URI, the empty one included.
class sd_USDDatabase_uri_fragment_extractor_visitor : public sd_uri_visitor
{
public:
    sd_USDDatabase_uri_fragment_extractor_visitor();

    std::set<std::string> getURISet() const { return _uris; }

private:
    void take(CONTENT_TYPE_ENUM, const std::string& uri) override { _uris.insert(uri); }

    std::set<std::string> _uris;
};

} // namespace ozu
