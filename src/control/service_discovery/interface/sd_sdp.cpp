/*
 * Compares, prints and shows to a visitor a session description with its nested records for
 * connection, source, FEC, quality metrics and download profile. Equality checks one field after
 * another and stops at the first difference; the nested records are compared by value, each with
 * its own operators. Two parts need more care: the metrics are optional and held by pointer, and
 * their rate is a csw::base::any that may hold a number or a text. The helpers at the top deal
 * with both for the comparison and for print.
 */
#include "control/service_discovery/interface/sd_sdp.h"

#include "control/service_discovery/interface/sd_accept.h"

#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;

// The left value chooses how to compare. A number never equals a text: 5 and "5" are different.
bool same_rate(const csw::base::any& left, const csw::base::any& right)
{
    // The pointer form of any_cast returns null on another type instead of throwing, so it both
    // tests the type and fetches the value. The type must match exactly: a long would not be found
    // as int.
    if (const int* number = std::any_cast<int>(&left)) {
        const int* other = std::any_cast<int>(&right);
        // The null test must stay on the left of the &&, since the right side dereferences the
        // pointer.
        return SD_SAME(other, "sdpQoeMetrics::operator == csw::base::any_cast< int>(s2.rate, aRate2) is false") &&
               SD_SAME(*number == *other, "sdpQoeMetrics::operator == aRate1 != aRate2");
    }
    if (const auto* text = std::any_cast<std::string>(&left)) {
        const auto* other = std::any_cast<std::string>(&right);
        return SD_SAME(other, "sdpQoeMetrics::operator == s2.rate is not a text") &&
               SD_SAME(*text == *other, "sdpQoeMetrics::operator == rateStr1 != rateStr2");
    }
    return true;
}

// Takes plain pointers because either side may have no metrics; ownership stays with the two
// descriptions. Two without metrics are equal, and one with metrics never equals one without.
bool same_metrics(const sdpQoeMetrics* left, const sdpQoeMetrics* right)
{
    if (!left)
        return SD_SAME(!right, "sd_sdp::operator == (_qoeMetrics == 0) && (aSDPData._qoeMetrics != 0)");
    // Only reached with a left record, so once the right one is known to exist both can be
    // dereferenced. Separate records with the same contents are equal.
    return SD_SAME(right, "sd_sdp::operator == (_qoeMetrics != 0) && (aSDPData._qoeMetrics == 0)") &&
           SD_SAME(!(*left != *right), "sd_sdp::operator == *_qoeMetrics != *(aSDPData._qoeMetrics)");
}

template <typename Value>
void print_line(std::ostream& out, const char* label, const Value& value)
{
    // The line is put together before it reaches the stream, so number formats set on the stream,
    // such as std::hex, do not alter the values.
    out << concat(label, value, '\n');
}

void print_metrics(std::ostream& out, const sdpQoeMetrics& metrics)
{
    out << "\tQoE Metrics  (a line): \n\t\tMetrics: ";
    // The names share one line, each followed by a space; the line break that ends it is at the
    // start of the Resolution label.
    for (const std::string& name : metrics.metricList)
        out << name << ' ';
    print_line(out, "\n\t\tResolution: ", metrics.resolution);
    // A rate that holds neither an int nor a string is left out, label included.
    if (const int* number = std::any_cast<int>(&metrics.rate))
        print_line(out, "\t\tRate: ", *number);
    else if (const auto* text = std::any_cast<std::string>(&metrics.rate))
        print_line(out, "\t\tRate: ", *text);
}

// Writes the source, the session's TSI, the TMGIs and the first channel of the profile. These
// TMGIs are the profile's own list, apart from the one that sd_sdp prints for itself.
void print_download_profile(std::ostream& out, const download_service_description_type& profile)
{
    const ipaddressport& source = profile._session.sourceIpPort;
    out << "\tDownload Profile: \n";
    print_line(out, "\t\tSource IP Address: ", source.get_ipaddress().to_string());
    print_line(out, "\t\tSource Port: ", source.get_port());
    print_line(out, "\t\tSession TSI: ", profile._session.tsi);
    for (const std::uint64_t tmgi : profile._tmgi_list)
        print_line(out, "\t\tTMGI: ", tmgi);
    // Must come before front(), which is undefined on an empty list. A profile without channels
    // ends here, without channel labels.
    if (profile._channel_list.empty())
        return;
    // Only the first channel is shown: of three channels, the other two do not appear in the
    // output.
    const ipaddressport& channel = profile._channel_list.front();
    print_line(out, "\t\tChannel Ip Address: ", channel.get_ipaddress().to_string());
    print_line(out, "\t\tChannel Port: ", channel.get_port());
}

} // namespace

// Equal only when protocol, TTL, base address and number of addresses all agree, so a range of two
// addresses differs from a single one at the same base.
bool sdpConnectionData::operator==(const sdpConnectionData& other) const
{
    OZU_TRACE(sd_logger(), "sdpConnectionData::operator ==() entering ");
    return SD_SAME(_protocol == other._protocol,
                   "sdpConnectionData::operator == _protocol != aSDPConnectionData._protocol ") &&
           SD_SAME(_ttl == other._ttl, "sdpConnectionData::operator == _ttl != aSDPConnectionData._ttl") &&
           SD_SAME(_baseMulticastIp == other._baseMulticastIp,
                   "sdpConnectionData::operator == _baseMulticastIp != aSDPConnectionData._baseMulticastIp") &&
           SD_SAME(_numberOfAddress == other._numberOfAddress,
                   "sdpConnectionData::operator == _numberOfAddress != aSDPConnectionData._numberOfAddress");
}

bool sdpConnectionData::operator!=(const sdpConnectionData& other) const
{
    OZU_TRACE(sd_logger(), "sdpConnectionData::operator !=() entering ");
    return !SD_SAME(*this == other, "sdpConnectionData::operator != *this == aSDPConnectionData ");
}

bool sdpNetworkData::operator==(const sdpNetworkData& other) const
{
    OZU_TRACE(sd_logger(), "sdpNetworkData::operator ==() entering ");
    // The protocol is checked before the address, so when both differ the log names only the
    // protocol.
    return SD_SAME(_protocol == other._protocol,
                   "sdpNetworkData::operator == _protocol != aSDPNetworkData._protocol ") &&
           SD_SAME(_ipAddress == other._ipAddress,
                   "sdpNetworkData::operator == _ipAddress != aSDPNetworkData._ipAddress");
}

bool sdpNetworkData::operator!=(const sdpNetworkData& other) const
{
    OZU_TRACE(sd_logger(), "sdpNetworkData::operator !=() entering ");
    return !SD_SAME(*this == other, "sdpNetworkData::operator != *this == aSDPNetworkData ");
}

bool sdpQoeMetrics::operator==(const sdpQoeMetrics& other) const
{
    OZU_TRACE(sd_logger(), "sdpQoeMetrics::operator ==() entering ");
    // The list comparison would find a different count by itself; the separate size test gives
    // that case its own message. The rate comes last because its type has to be found out first,
    // in same_rate.
    return SD_SAME(metricList.size() == other.metricList.size(),
                   "sdpQoeMetrics::operator == s1.metricList.size() != s2.metricList.size() ") &&
           SD_SAME(metricList == other.metricList, "sdpQoeMetrics::operator == myStr1 != myStr2 ") &&
           SD_SAME(resolution == other.resolution, "sdpQoeMetrics::operator == s1.resolution != s2.resolution") &&
           same_rate(rate, other.rate);
}

bool sdpQoeMetrics::operator!=(const sdpQoeMetrics& other) const
{
    OZU_TRACE(sd_logger(), "sdpQoeMetrics::operator !=() entering ");
    return !SD_SAME(*this == other, "sdpQoeMetrics::operator != *this == s2 ");
}

bool sdpFECData::operator==(const sdpFECData& other) const
{
    OZU_TRACE(sd_logger(), "sdpFECData::operator ==() entering ");
    // Both values must agree: the same encoding with another redundancy level is a different
    // record.
    return SD_SAME(_encodingID == other._encodingID,
                   "sdpFECData::operator == _encodingID != aSDPFECData._encodingID ") &&
           SD_SAME(_redundancyLevel == other._redundancyLevel,
                   "sdpFECData::operator == _redundancyLevel != aSDPFECData._redundancyLevel");
}

bool sdpFECData::operator!=(const sdpFECData& other) const
{
    OZU_TRACE(sd_logger(), "sdpFECData::operator !=() entering ");
    return !SD_SAME(*this == other, "sdpFECData::operator != *this == aSDPFECData ");
}

void sd_sdp::print(std::ostream& out) const
{
    // Fields are written whether or not they were announced, so a default value looks like an
    // announced one. Labels name the SDP line that a value belongs to, except in the download
    // profile. The URI is not written.
    out << "Parsed SDP object: \n";
    print_line(out, "\tVersion (v line): ", _version);
    print_line(out, "\tOwner (o line): ", _owner);
    print_line(out, "\tSession Name (s line): ", _sessionName);
    print_line(out, "\tPort (m line): ", _port);
    for (const std::uint64_t tmgi : _tmgi_list)
        print_line(out, "\tTMGI (a line): ", tmgi);
    print_line(out, "\tFlute TSI (a line): ", _fluteTsi);
    print_line(out, "\tBandwidth (b line): ", _bandwidth);
    print_line(out, "\tSession Start Time (t line): ", _sessionStartTime);
    print_line(out, "\tSession Stop Time (t line): ", _sessionStopTime);

    out << "\tConnection Data (c line): \n";
    print_line(out, "\t\tBase multicast Ip Address: ", _connectionData._baseMulticastIp);
    print_line(out, "\t\tProtocol: ", _connectionData._protocol);
    print_line(out, "\t\tTTL: ", _connectionData._ttl);
    print_line(out, "\t\tNumber of Addresses ", _connectionData._numberOfAddress);

    out << "\tSource Data filter (a line): \n";
    print_line(out, "\t\tIp Address: ", _sourceNetworkData._ipAddress);
    print_line(out, "\t\tProtocol: ", _sourceNetworkData._protocol);

    // The metrics pointer may be null; the whole block is then missing from the output.
    if (_qoeMetrics)
        print_metrics(out, *_qoeMetrics);
    print_download_profile(out, _downloadSrvDesc);

    out << "\tFEC Data:  (a line): \n";
    print_line(out, "\t\tEncoding ID: ", _fecData._encodingID);
    print_line(out, "\t\tRedundancy level: ", _fecData._redundancyLevel);
}

void sd_sdp::accept(const sd_visitor_ptr& visitor) const
{
    // As accept is not virtual and not part of the base class, the caller needs the fragment as
    // sd_sdp.
    show_to_visitor("sd_sdp", *this, visitor);
}

// Nested records are compared with their operator!=, which adds its own line to the log.
bool sd_sdp::operator==(const sd_sdp& other) const
{
    OZU_SCOPE_TRACE(sd_logger(), "operator==");
    // The URI counts, so the same description under two URIs is two different fragments. The size
    // of the source body does not, so one restored from storage can equal one just parsed.
    return SD_SAME(_uri == other._uri, "sd_sdp::operator == getUri() != aSDPData.getUri() ") &&
           SD_SAME(_version == other._version, "sd_sdp::operator == _version != aSDPData._version ") &&
           SD_SAME(_owner == other._owner, "sd_sdp::operator == _owner != aSDPData._owner ") &&
           SD_SAME(_sessionName == other._sessionName, "sd_sdp::operator == _sessionName != aSDPData._sessionName ") &&
           SD_SAME(_port == other._port, "sd_sdp::operator == _port != aSDPData._port ") &&
           SD_SAME(_tmgi_list == other._tmgi_list, "sd_sdp::operator == _tmgi_list != aSDPData._tmgi_list ") &&
           SD_SAME(_fluteTsi == other._fluteTsi, "sd_sdp::operator == _fluteTsi != aSDPData._fluteTsi ") &&
           SD_SAME(_bandwidth == other._bandwidth, "sd_sdp::operator == _bandwidth != aSDPData._bandwidth ") &&
           SD_SAME(!(_connectionData != other._connectionData),
                   "sd_sdp::operator == _connectionData != aSDPData._connectionData ") &&
           SD_SAME(!(_sourceNetworkData != other._sourceNetworkData),
                   "sd_sdp::operator == _sourceNetworkData != aSDPData._sourceNetworkData") &&
           SD_SAME(!(_fecData != other._fecData), "sd_sdp::operator == _fecData != aSDPData._fecData") &&
           SD_SAME(_sessionStartTime == other._sessionStartTime,
                   "sd_sdp::operator == _sessionStartTime != aSDPData._sessionStartTime") &&
           SD_SAME(_sessionStopTime == other._sessionStopTime,
                   "sd_sdp::operator == _sessionStopTime != aSDPData._sessionStopTime") &&
           same_metrics(_qoeMetrics.get(), other._qoeMetrics.get()) &&
           SD_SAME(!(_downloadSrvDesc != other._downloadSrvDesc),
                   "sd_sdp::operator == _downloadSrvDesc != aSDPData._downloadSrvDesc");
}

bool sd_sdp::operator!=(const sd_sdp& other) const
{
    OZU_SCOPE_TRACE(sd_logger(), "operator!=");
    // Negates operator==, so a new field needs to be added there alone. When the descriptions
    // differ, this adds a line after the one that names the field.
    return !SD_SAME(*this == other, "sd_sdp::operator != *this == aSDPData ");
}

} // namespace ozu
