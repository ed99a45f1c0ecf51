/*
 * Turns a service description or a whole database into text, so that a test can compare two of
 * them as strings and a mismatch shows the field that differs. The two fields_of functions each
 * start a field_printer, give it one outer record and take its text. From there record and the add
 * overloads call each other down through lists, pairs and pointers, all appending to the one
 * stream _out. Output follows the order of the arguments, so two texts match only if both values
 * were printed by the same code.
 */
#include "fields.h"

#include <iomanip>
#include <sstream>

namespace ozu::test {
namespace {

class field_printer
{
public:
    // Seventeen significant digits are enough to tell any two different doubles apart. The default
    // of six would print 33.0078125 as 33.0078 and hide a small loss.
    field_printer() { _out << std::setprecision(17); }
    std::string text() const { return _out.str() + '\n'; }

    // The fold over the comma operator runs add from left to right. A nested record begins with
    // its own line break, so an outer record's later fields follow on the line where the inner one
    // closed.
    template <typename... Fields>
    void record(const char* name, const Fields&... fields)
    {
        _out << '\n' << name << " { ";
        (add(fields), ...);
        _out << "} ";
    }

private:
    // Takes whatever has no overload of its own: a scalar, or else something that can be iterated.
    // A new record type without an overload therefore fails to compile here unless it has begin
    // and end.
    template <typename Value>
    void add(const Value& value)
    {
        if constexpr (std::is_scalar_v<Value>) {
            // The unary plus promotes bool, character types and unscoped enumerations to integers,
            // so a byte of 65 prints as 65 and not as a letter.
            _out << +value << ' ';
        } else {
            // The brackets keep an empty list visible and show where one list ends and the next
            // begins.
            _out << "[ ";
            for (const auto& item : value)
                add(item);
            _out << "] ";
        }
    }

    // Prints what the pointer refers to and not its address, so separately allocated but equal
    // fragments give equal text. A null pointer prints as null, which differs from a default
    // record.
    template <typename Record>
    void add(const std::shared_ptr<Record>& pointer)
    {
        pointer ? add(*pointer) : void(_out << "null ");
    }

    // Needed for the entries of maps, which are pairs and can't be iterated.
    template <typename First, typename Second>
    void add(const std::pair<First, Second>& pair)
    {
        record("pair", pair.first, pair.second);
    }

    // Quoting escapes inner quotes and backslashes and shows an empty string as a pair of quotes,
    // so neighbouring strings can't run together.
    void add(const std::string& text) { _out << std::quoted(text) << ' '; }

    // An empty rate prints nothing, an int prints bare and a string prints quoted, so the number 5
    // and the text "5" stay distinct. A rate of another type makes any_cast throw
    // std::bad_any_cast.
    void add(const std::any& rate)
    {
        if (rate.has_value())
            rate.type() == typeid(int) ? add(std::any_cast<int>(rate)) : add(std::any_cast<std::string>(rate));
    }

    void add(const ipaddressport& r)
    {
        const ipaddress& address = r.get_ipaddress();
        record("address", address.get_type(), address.to_string(), address.get_ipv4(), address.get_ipv6(),
               r.get_port());
    }

    // The session and the timestamp have no overload of their own, so their members are passed one
    // by one.
    void add(const download_service_description_type& r)
    {
        record("download", r._service_id, r._session.sourceIpPort, r._session.tsi, r._channel_list, r._tmgi_list,
               r._sa_serviceid, r._serviceType, r._timestamp.tv_sec, r._timestamp.tv_usec, r._protocol,
               r._FECRedundancyLevel);
    }

    void add(const sdpConnectionData& r)
    {
        record("connection", r._protocol, r._ttl, r._baseMulticastIp, r._numberOfAddress);
    }
    void add(const sdpNetworkData& r) { record("source", r._protocol, r._ipAddress); }
    void add(const sdpQoeMetrics& r) { record("QoE", r.metricList, r.resolution, r.rate); }
    void add(const sdpFECData& r) { record("FEC", r._redundancyLevel, r._encodingID); }

    void add(const sd_sdp& r)
    {
        record("SDP", r._uri, r._version, r._owner, r._sessionName, r._port, r._tmgi_list, r._fluteTsi, r._bandwidth,
               r._sessionStartTime, r._sessionStopTime, r._connectionData, r._sourceNetworkData, r._qoeMetrics,
               r._fecData, r._downloadSrvDesc);
    }

    void add(const postFileRepair& r) { record("repair", r._offsetTime, r._randomTimePeriod, r._serviceUriList); }

    void add(const PostReceptionReporting& r)
    {
        record("reception", r._offsetTime, r._randomTimePeriod, r._samplePercentage, r._forceTimeIndependence,
               r._reportType, r._serviceUriList);
    }

    void add(const ConsumptionReport& r)
    {
        record("consumption", r._serviceUriList, r._locationValue, r._samplePercentage, r._reportIntervalInSeconds,
               r._offsetTime, r._randomTimePeriod, r._reportClientId);
    }

    void add(const sd_adp& r) { record("ADP", r._uri, r._fileRepair, r._receptionReporting, r._consumptionReport); }
    void add(const ParsedDeliveryInfo& r) { record("window", r.startTime, r.stopTime); }
    void add(const ParsedFileSchedule& r) { record("file", r.contentMD5, r.fileUri, r.cancelled, r.deliveryInfoList); }
    void add(const ParsedSessionScheduleOverride& r)
    {
        record("override", r.index, r.cancelled, r.startTime, r.stopTime);
    }

    void add(const ParsedSessionSchedule& r)
    {
        record("session", r.startTime, r.stopTime, r.numberOfTimes, r.reoccurenceStopTime, r.index, r.mode,
               r.intervalInSeconds, r._reoccurencePattern, r._reoccurencePatternStr);
    }

    void add(const ParsedServiceSchedule& r)
    {
        record("service schedule", r.sessionScheduleList, r.sessionScheduleOverrideList, r.fileScheduleList);
    }

    void add(const sd_schedule& r) { record("schedule", r._uri, r._serviceScheduleList); }
    // The last two fields are not stored. DropsWhatIsNotStored sets both and can see them vanish
    // only because they are printed here.
    void add(const sd_mpd& r) { record("MPD", r._uri, r._physical_location, r._mpdInitSegUriList, r._baseURL); }
    void add(const sd_initSegment& r) { record("init segment", r._uri, r._physical_location); }
    void add(const InfoBinding& r) { record("binding", r._serviceAreaList, r._radioFrequencyList); }

    void add(const deliveryMethodType& r)
    {
        record("method", r._apn, r._broadcastAppServices, r._unicastAppServices, r._sdp, r._adp);
    }

    void add(const sd_serviceDescription& r)
    {
        record("service", r._serviceId, r._serviceClass, r._usdUri, r._serviceLangList, r._validFrom, r._validUntil,
               r._streamingType, r._usdVersion, r._startTime, r._stopTime, r._fileUriList, r._SAIdSet, r._TMGISet,
               r._radioFrequencySet, r._FECRedundancyLevel, r._nameLangList, r._deliveryMethodList, r._mpd, r._mpdR12,
               r._schedule, r._consumptionReportAdp, r._initSegList, r._infoBindingList);
    }

    void add(const sd_envelopeItem& r)
    {
        record("item", r._content_type, r._metadata_uri, r._validFrom, r._validUntil, r._version, r._metadataFragment);
    }

    std::ostringstream _out;
};

} // namespace

std::string fields_of(const sd_serviceDescription& service)
{
    field_printer printer;
    printer.record("copy", service);
    return printer.text();
}

std::string fields_of(const sd_database_content& database)
{
    sd_service_map services;
    // The services are copied into a local map first, and it is this copy that is printed.
    database.getServiceMapRef().copyServiceMap(services);
    field_printer printer;
    printer.record("database", database.getMPDCounter(), database.getISCounter(), database.getServiceHandleCounter(),
                   database.getUnusedFileListRef(), services, database.getPersistedListRef(),
                   database.getCurrentURIEnvelopeItemMap());
    return printer.text();
}

} // namespace ozu::test
