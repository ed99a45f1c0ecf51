/*
 * Maps an `sd_sdp` to its stored record and back, together with the connection, source, FEC, QoE
 * and download parts inside it. The outer pair at the end copies the plain values and calls the
 * pair of each part. The QoE metrics are the one optional part; the others are written and read
 * without a presence test. Many numbers are signed in memory and unsigned in the record, so the
 * casts on both sides have to match.
 */
#include "control/service_discovery/persistence/record_mapping.h"

namespace ozu::sd_persistence {

/// The only rate that is a text.
constexpr char rate_at_end[] = "End";

// The record's numbers are unsigned, so a negative value travels in its wrapped form: -1 is stored
// as 4,294,967,295, and the cast in `unpack` turns it back into -1.
void pack(stored::SDPConnectionDataType& out, const sdpConnectionData& connection)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack sdpConnectionData  entering ");
    out.NumberOfAddress(static_cast<std::uint32_t>(connection._numberOfAddress));
    out.BaseMulticastIP(connection._baseMulticastIp);
    out.TTL(static_cast<std::uint32_t>(connection._ttl));
    out.Protocol(static_cast<std::uint32_t>(connection._protocol));
}

void unpack(const stored::SDPConnectionDataType& in, sdpConnectionData& connection)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack sdpConnectionData  entering ");
    connection._numberOfAddress = static_cast<std::int32_t>(in.NumberOfAddress());
    connection._baseMulticastIp = in.BaseMulticastIP();
    connection._ttl = static_cast<std::int32_t>(in.TTL());
    connection._protocol = static_cast<std::int32_t>(in.Protocol());
}

void pack(stored::SDPNetworkDataType& out, const sdpNetworkData& source)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack aSDPNetworkData  entering ");
    out.IPAddress(source._ipAddress);
    out.Protocol(static_cast<std::uint32_t>(source._protocol));
}

void unpack(const stored::SDPNetworkDataType& in, sdpNetworkData& source)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack aSDPNetworkData  entering ");
    source._ipAddress = in.IPAddress();
    // This cast undoes the one in `pack`, so a negative protocol number survives the round trip as
    // well.
    source._protocol = static_cast<std::int32_t>(in.Protocol());
}

// Both values pass without a cast. This redundancy level is separate from the
// `_FECRedundancyLevel` of the download description, which is stored on its own.
void pack(stored::SDPFECDataType& out, const sdpFECData& fec)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack aSDPFECkData  entering ");
    out.EncodingID(fec._encodingID);
    out.RedundancyLevel(fec._redundancyLevel);
}

void unpack(const stored::SDPFECDataType& in, sdpFECData& fec)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack aSDPFECData  entering ");
    fec._encodingID = in.EncodingID();
    fec._redundancyLevel = in.RedundancyLevel();
}

void pack(stored::DownloadServiceDescriptionType& out, const download_service_description_type& download)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack() download_service_description_type entering ");
    // The seconds are cut to 32 bits, which is enough for times up to 4,294,967,295, in the year
    // 2106. The microseconds of a normalised time stay below 1,000,000.
    out.TimeSeconds(static_cast<std::uint32_t>(download._timestamp.tv_sec));
    out.TimeMicroSeconds(static_cast<std::uint32_t>(download._timestamp.tv_usec));
    // This TMGI list is stored in addition to the one of the `sd_sdp` itself. The two are not
    // compared, so code that changes one has to keep the other in step.
    copy_values(download._tmgi_list, out.TMGI());
    out.Protocol(static_cast<std::uint32_t>(download._protocol));
    out.SAServiceID(download._sa_serviceid);
    out.ServiceID(static_cast<std::uint32_t>(download._service_id));
    out.ServiceType(download._serviceType);
    pack(out.Session().SourceIPPort(), download._session.sourceIpPort);
    out.Session().TSI(static_cast<std::uint32_t>(download._session.tsi));
    out.FECRedundancyLevel(download._FECRedundancyLevel);
    pack_each(out.Channel(), download._channel_list);
}

void unpack(const stored::DownloadServiceDescriptionType& in, download_service_description_type& download)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack() download_service_description_type entering ");
    download._timestamp.tv_sec = in.TimeSeconds();
    download._timestamp.tv_usec = in.TimeMicroSeconds();
    copy_values(in.TMGI(), download._tmgi_list);
    // The narrowing matches the 16-bit field. A protocol of -1, stored as 4,294,967,295, becomes
    // -1 again because the low 16 bits are kept.
    download._protocol = static_cast<std::int16_t>(in.Protocol());
    download._sa_serviceid = in.SAServiceID();
    download._service_id = static_cast<std::int32_t>(in.ServiceID());
    download._serviceType = in.ServiceType();
    unpack(in.Session().SourceIPPort(), download._session.sourceIpPort);
    download._session.tsi = in.Session().TSI();
    download._FECRedundancyLevel = in.FECRedundancyLevel();
    unpack_each(in.Channel(), download._channel_list);
}

// The address is stored as text, with its type beside it as a number. `unpack` reads the text and
// the port but not the type, so the text alone has to identify the address.
void pack(stored::ChannelType& out, const ipaddressport& channel)
{
    out.Protocol(channel.get_ipaddress().get_type());
    out.IPAddress(channel.get_ipaddress().to_string());
    out.Port(channel.get_port());
}

void unpack(const stored::ChannelType& in, ipaddressport& channel)
{
    // `pack` took the number from a channel's port, so it fits 16 bits. A larger one in the record
    // would lose its upper bits: 65,537 would become 1.
    channel.set_port(static_cast<std::uint16_t>(in.Port()));
    channel.get_ipaddress().from_string(in.IPAddress()); // An unreadable one stays 0.0.0.0.
}

void pack(stored::SDPQoeMetricsType& out, const sdpQoeMetrics& metrics)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack SDPQoeMetricsType  entering ");
    copy_values(metrics.metricList, out.metric());
    out.resolution(metrics.resolution);
    // The rate can hold an int, a string or nothing. An int of 5 is stored as `intRate` 5. Any
    // string is stored as "End", whatever it says. Anything else writes neither element, and the
    // rate then stays unset in a fresh object on loading.
    if (int rate = 0; csw::base::any_cast(metrics.rate, rate))
        out.intRate(static_cast<std::uint32_t>(rate));
    else if (metrics.rate.type() == typeid(std::string))
        out.stringRate(rate_at_end);
}

void unpack(const stored::SDPQoeMetricsType& in, sdpQoeMetrics& metrics)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack SDPQoeMetricsType  entering ");
    copy_values(in.metric(), metrics.metricList);
    metrics.resolution = in.resolution();
    // The number is tried first, so it wins if a record has both elements. The cast to int
    // matters: `pack` looks for an int, and a rate kept as an unsigned number would be of another
    // type. The parser's limit of 2,147,483,647 is also the largest 32-bit int.
    if (in.intRate_present())
        metrics.rate = static_cast<int>(in.intRate());
    else if (in.stringRate_present())
        metrics.rate = in.stringRate();
}

void pack(stored::SDPType& out, const sd_sdp& sdp)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack()  sd_sdp entering ");
    out.SDPURI(sdp.getUri());
    out.SessionStartTime(sdp._sessionStartTime);
    out.SessionStopTime(sdp._sessionStopTime);
    out.Bandwidth(sdp._bandwidth);
    out.FluteTsi(sdp._fluteTsi);
    copy_values(sdp._tmgi_list, out.TMGI());
    out.Port(sdp._port);
    out.Version(sdp._version);
    out.Owner(sdp._owner);
    out.SessionName(sdp._sessionName);
    pack(out.SDPConnectionData(), sdp._connectionData);
    pack(out.SDPNetworkData(), sdp._sourceNetworkData);
    pack(out.SDPFECData(), sdp._fecData);
    // Without metrics the element is left out, so loading can tell an SDP that has none from one
    // whose metrics list is empty.
    if (sdp._qoeMetrics)
        out.SDPQoeMetrics(packed<stored::SDPQoeMetricsType>(*sdp._qoeMetrics));
    pack(out.DownloadServiceDescriptionType(), sdp._downloadSrvDesc);
}

// Fills `sdp` field by field and does not repeat the parser's checks, such as the port range or
// the limit on TMGIs. The values are taken as the record has them.
void unpack(const stored::SDPType& in, sd_sdp& sdp)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack()  sd_sdp entering ");
    sdp.setUri(in.SDPURI());
    sdp._sessionStartTime = in.SessionStartTime();
    sdp._sessionStopTime = in.SessionStopTime();
    sdp._bandwidth = in.Bandwidth();
    sdp._fluteTsi = in.FluteTsi();
    copy_values(in.TMGI(), sdp._tmgi_list);
    sdp._port = static_cast<std::uint16_t>(in.Port());
    sdp._version = in.Version();
    sdp._owner = in.Owner();
    sdp._sessionName = in.SessionName();
    unpack(in.SDPConnectionData(), sdp._connectionData);
    unpack(in.SDPNetworkData(), sdp._sourceNetworkData);
    unpack(in.SDPFECData(), sdp._fecData);
    // As the member may still be empty, the pointer itself is passed and not the metrics behind
    // it. An absent element leaves it untouched, so `sdp` should be a fresh object.
    if (in.SDPQoeMetrics_present())
        unpack(in.SDPQoeMetrics(), sdp._qoeMetrics);
    unpack(in.DownloadServiceDescriptionType(), sdp._downloadSrvDesc);
}

} // namespace ozu::sd_persistence
