#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

/// Logs why the fragment is rejected, and is false.
#define REJECT(...) (OZU_ERROR(sd_logger(), __VA_ARGS__), false)

namespace ozu {
namespace {

using std::string_view;

/// An SDP names no source port. This one stands in for it in the identity of every session, stored ones included.
constexpr std::uint16_t session_source_port = 4567;

constexpr std::uint64_t highest_tmgi = (std::uint64_t{1} << 48) - 1;

// Each TMGI and each metric name is kept apart, at many times the bytes of its text, so their numbers are bounded.
constexpr std::size_t most_tmgis = sd_parser_sdp::most_tmgis;
constexpr std::size_t most_qoe_metrics = sd_parser_sdp::most_qoe_metrics;

/// Cuts a text at single separators, so that two in a row enclose an empty token.
class tokenizer
{
public:
    tokenizer(string_view text, char separator) : _rest(text), _separator(separator) {}

    /// Once the last token has been reached, it is given again.
    string_view getToken()
    {
        const std::size_t end = _rest.find(_separator);
        const string_view token = _rest.substr(0, end);
        _more = end != string_view::npos;
        if (_more)
            _rest.remove_prefix(end + 1);
        return token;
    }

    /// False once the last token has been taken.
    bool more() const { return _more; }

    /// What follows the last separator that was passed.
    string_view rest() const { return _rest; }

private:
    string_view _rest;
    char _separator;
    bool _more = true;
};

/// A text of nothing but those characters stays as it is.
string_view trimChars(string_view text, string_view characters)
{
    const std::size_t first = text.find_first_not_of(characters);
    return first == string_view::npos ? text : text.substr(first, text.find_last_not_of(characters) - first + 1);
}

string_view trimBlanks(string_view text)
{
    return trimChars(text, " ");
}

/// What precedes the first separator, and what follows it, trimmed. Without a separator the text is both.
std::pair<string_view, string_view> name_and_value(string_view text, char separator)
{
    tokenizer tokens(text, separator);
    const string_view name = tokens.getToken();
    return {name, trimBlanks(tokens.rest())};
}

/// Reads the whole number that the text begins with, after blanks, into `number`: 0 when it begins with none, and a
/// blank text leaves `number` alone. A number outside `lowest` to `highest`, however long, is taken as the nearer end,
/// after an error line that names `what`, within the open `fault_budget`; the result is whether it was inside.
template <typename Number>
bool read_number(string_view text, Number& number, string_view what,
                 Number lowest = std::numeric_limits<Number>::lowest(),
                 Number highest = std::numeric_limits<Number>::max())
{
    text = trimBlanks(text);
    if (text.find_first_not_of(' ') == string_view::npos)
        return true;
    const bool negative = text.front() == '-';
    const string_view digits = text.substr(negative || text.front() == '+' ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error == std::errc::result_out_of_range)
        magnitude = std::numeric_limits<std::uint64_t>::max();
    else if (error != std::errc{})
        magnitude = 0;
    // Every number that fits a field and every end of a range is exact in a long double of 64 bits or more, and a
    // larger one compares right even where it rounds.
    const long double value = negative ? -static_cast<long double>(magnitude) : static_cast<long double>(magnitude);
    const bool inside = error != std::errc::result_out_of_range && value >= static_cast<long double>(lowest) &&
                        value <= static_cast<long double>(highest);
    if (inside) {
        number = static_cast<Number>(value);
        return true;
    }
    number = value < static_cast<long double>(lowest) ? lowest : highest;
    if (may_tell_fault())
        OZU_ERROR(sd_logger(), "SDP ", what, ' ', text.substr(0, static_cast<std::size_t>(end - text.data())),
                  " is outside ", +lowest, " to ", +highest, ", so ", +number, " is used");
    return false;
}

bool read_ip_version(string_view token, std::int32_t& version)
{
    if (token != "IP4" && token != "IP6")
        return REJECT("Invalid protocol ", token);
    version = token == "IP4" ? 4 : 6;
    return true;
}

/// Takes only the plain decimal form: no sign, blank or leading zero.
std::optional<std::uint64_t> parseTmgi(string_view text)
{
    // All of it digits, the first no zero: the text that the number's own would be, without making that text.
    std::uint64_t tmgi = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), tmgi);
    if (error == std::errc() && end == text.data() + text.size() && text.front() != '0' && tmgi <= highest_tmgi)
        return tmgi;
    OZU_ERROR(sd_logger(), "Invalid TMGI: <", text, ">");
    return std::nullopt;
}

/// True when names of metrics were left out, past `most_qoe_metrics`: the caller tells it once for the attribute.
bool processQoeMetric(string_view part, sdpQoeMetrics& metrics)
{
    OZU_DEBUG(sd_logger(), "Metric line ", part);
    const auto [key, value] = name_and_value(part, '=');
    if (key == "metrics") {
        for (tokenizer names(trimChars(value, "{}"), '|'); names.more();) {
            const string_view name = trimBlanks(names.getToken());
            if (metrics.metricList.size() == most_qoe_metrics)
                return true;
            metrics.metricList.emplace_back(name);
        }
    } else if (key == "rate" && value == "End") {
        metrics.rate = std::string(value);
    } else if (key == "rate") {
        read_number(value, metrics.rate.emplace<int>(0), "QoE rate", 0);
    } else if (key == "resolution") {
        read_number(value, metrics.resolution, "QoE resolution", 0U, longest_announced_interval);
    } else {
        OZU_INFO(sd_logger(), "Metric ", key, " is not processed.");
    }
    return false;
}

/// An address that cannot be read becomes 0.0.0.0.
ipaddressport endpoint(const std::string& address_text, std::uint16_t port)
{
    ipaddress address;
    address.from_string(address_text);
    return {address, port};
}

download_service_description_type describe_download(const sd_sdp& sdp)
{
    download_service_description_type download;
    download._session = {endpoint(sdp._sourceNetworkData._ipAddress, session_source_port), sdp._fluteTsi};
    download._channel_list = {endpoint(sdp._connectionData._baseMulticastIp, sdp._port)};
    download._tmgi_list = sdp._tmgi_list;
    download._FECRedundancyLevel = sdp._fecData._redundancyLevel;
    return download;
}

/// Fills one `sd_sdp` from one text. A step that returns false has logged why the fragment is rejected.
class sdp_reader
{
public:
    explicit sdp_reader(sd_sdp& sdp) : _sdp(sdp) {}

    bool read(string_view body);

private:
    bool processLine(string_view line);
    bool processConnection(string_view text);
    bool processMedia(string_view text);
    bool processBandwidth(string_view text);
    void processTime(string_view text);
    bool processAttribute(string_view text);
    bool processSourceFilter(string_view value);
    bool processMbmsMode(string_view value);
    bool processAlternativeTmgi(string_view value);
    void processQoeMetrics(string_view value);
    void processFecDeclaration(string_view value, string_view whole_attribute);
    void processFecRedundancyLevel(string_view value);
    /// False, the SDP refused, past `most_tmgis` distinct TMGIs.
    bool addTmgi(std::uint64_t tmgi);
    /// As `addTmgi` for each, at the cost of one sort of them; `tmgis` is left empty.
    bool addTmgis(std::vector<std::uint64_t>& tmgis);
    bool withinTmgiBound() const;
    bool checkMandatoryLines() const;

    /// Returns whether this is the first such line. `key` is a literal.
    bool setLineFound(string_view key) { return _found_lines.insert(key).second; }

    sd_sdp& _sdp;
    std::set<string_view> _found_lines;
};

bool sdp_reader::read(string_view body)
{
    for (tokenizer lines(body, '\n'); lines.more();) {
        string_view line = lines.getToken();
        // A line ends in CR LF, as a multipart envelope has it, or in LF alone: the CR is no part of its last value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && !processLine(line))
            return false;
    }
    return checkMandatoryLines();
}

bool sdp_reader::processLine(string_view line)
{
    const string_view text = line.substr(std::min(line.size(), string_view("v=").size()));
    switch (line.front()) {
    case 'v':
        _sdp._version = text;
        return true;
    case 'o':
        _sdp._owner = text;
        return true;
    case 's':
        _sdp._sessionName = text;
        return true;
    case 't':
        processTime(text);
        return true;
    case 'c':
        return processConnection(text);
    case 'm':
        return processMedia(text);
    case 'b':
        return processBandwidth(text);
    case 'a':
        return processAttribute(text);
    default:
        return true;
    }
}

// IN IP4 233.252.0.1/127/3
bool sdp_reader::processConnection(string_view text)
{
    OZU_SCOPE_TRACE(sd_logger(), "processConnection");
    setLineFound("c");
    sdpConnectionData& connection = _sdp._connectionData;
    tokenizer words(text, ' ');
    if (words.getToken() != "IN")
        return REJECT("Invalid filter in c line in SDP");
    if (!read_ip_version(words.getToken(), connection._protocol))
        return false;
    if (!words.more())
        return true;

    tokenizer parts(words.rest(), '/');
    connection._baseMulticastIp = parts.getToken();
    if (parts.more())
        read_number(parts.getToken(), connection._ttl, "c= TTL");
    if (parts.more())
        read_number(parts.getToken(), connection._numberOfAddress, "c= address count");
    return true;
}

// application 4000 FLUTE/UDP 0
bool sdp_reader::processMedia(string_view text)
{
    OZU_SCOPE_TRACE(sd_logger(), "processMedia");
    setLineFound("m");
    tokenizer words(text, ' ');
    if (const string_view media = words.getToken(); media != "application")
        return REJECT("processAttribute: Invalid media type ", media, " . Must be application.");
    // A blank port would keep the default 0, which no number of the line may give.
    if (!read_number(words.getToken(), _sdp._port, "m= port", std::uint16_t{1}) || _sdp._port == 0)
        return REJECT("sd_parser_sdp: a session on no port cannot be received");
    if (const string_view transport = words.getToken(); transport != "FLUTE/UDP")
        return REJECT("processAttribute: Invalid media transport ", transport, " . Must be FLUTE/UDP.");
    return true;
}

// AS:384
bool sdp_reader::processBandwidth(string_view text)
{
    OZU_SCOPE_TRACE(sd_logger(), "processBandwidth");
    const auto [modifier, value] = name_and_value(text, ':');
    if (modifier != "AS")
        return REJECT("processAttribute: Invalid bandwidth modifier ", modifier, " . Must be AS.");
    read_number(value, _sdp._bandwidth, "b=AS");
    return true;
}

void sdp_reader::processTime(string_view text)
{
    OZU_SCOPE_TRACE(sd_logger(), "processTime");
    setLineFound("t");
    tokenizer words(text, ' ');
    _sdp._sessionStartTime = words.getToken();
    _sdp._sessionStopTime = words.rest();
}

bool sdp_reader::processAttribute(string_view text)
{
    OZU_SCOPE_TRACE(sd_logger(), "processAttribute");
    const auto [name, value] = name_and_value(text, ':');
    if (name == "source-filter")
        return processSourceFilter(value);
    if (name == "mbms-mode")
        return processMbmsMode(value);
    if (name == "alternative-tmgi")
        return processAlternativeTmgi(value);

    if (name == "flute-tsi") {
        setLineFound("a=flute-tsi");
        if (!read_number(tokenizer(value, ' ').getToken(), _sdp._fluteTsi, "a=flute-tsi"))
            return REJECT("sd_parser_sdp: a session whose TSI does not fit cannot be told apart");
    } else if (name == "3GPP-QoE-Metrics") {
        processQoeMetrics(value);
    } else if (name == "FEC-declaration") {
        OZU_DEBUG(sd_logger(), "Higher level token = ", name);
        processFecDeclaration(value, text);
    } else if (name == "FEC-redundancy-level") {
        OZU_DEBUG(sd_logger(), "Higher level token = ", name);
        processFecRedundancyLevel(value);
    } else if (name == "FEC") {
        OZU_DEBUG(sd_logger(), "Higher level token = ", name);
    } else {
        OZU_INFO(sd_logger(), "Attribute ", name, " is not processed.");
    }
    return true;
}

// incl IN IP4 * 198.51.100.7
bool sdp_reader::processSourceFilter(string_view value)
{
    setLineFound("a=source-filter");
    tokenizer words(value, ' ');
    if (const string_view mode = words.getToken(); mode != "incl")
        return REJECT("processAttribute: Invalid mode ", mode, " in source-filter. Must be incl.");
    if (const string_view network = words.getToken(); network != "IN")
        return REJECT("Invalid filter ", network);
    if (!read_ip_version(words.getToken(), _sdp._sourceNetworkData._protocol))
        return false;
    if (const string_view destination = words.getToken(); destination != "*")
        return REJECT("processAttribute: Invalid filter ", destination, " in source-filter. Must be *.");
    _sdp._sourceNetworkData._ipAddress = words.getToken();
    return true;
}

// broadcast-mbsfn 101
bool sdp_reader::processMbmsMode(string_view value)
{
    if (!setLineFound("a=mbms-mode"))
        return REJECT("a=mbms-mode present in multiple lines");
    tokenizer words(value, ' ');
    const string_view mode = words.getToken();
    if (mode != "broadcast-sfn" && mode != "broadcast-mbsfn" && mode != "broadcast")
        return REJECT("processAttribute: Invalid mode ", mode,
                      " in mbms-mode. Must be either broadcast-sfn or broadcast-mbsfn.");
    if (!words.more())
        return REJECT("processAttribute: mbms-mode is empty ");

    const string_view tmgi_text = words.getToken();
    if (mode == "broadcast" && words.more()) {
        const string_view counting = words.getToken();
        OZU_DEBUG(sd_logger(), "processAttribute: mbms-mode:broadcast counting-info = ", counting);
    }
    const std::optional<std::uint64_t> tmgi = words.more() ? std::nullopt : parseTmgi(tmgi_text);
    if (!tmgi)
        return REJECT("processAttribute: mbms-mode:broadcast-* has invalid entries");
    return addTmgi(*tmgi);
}

// 101,102
bool sdp_reader::processAlternativeTmgi(string_view value)
{
    if (!setLineFound("a=alternative-tmgi"))
        return REJECT("alternative-tmgi present in multiple lines");
    OZU_DEBUG(sd_logger(), "value = ", value);
    // Gathered first and added at once, whatever their order: the line may hold millions.
    std::vector<std::uint64_t> alternatives;
    for (tokenizer entries(value, ','); entries.more();) {
        const std::optional<std::uint64_t> tmgi = parseTmgi(entries.getToken());
        if (!tmgi)
            return REJECT("processAttribute: alternative-tmgi has invalid entries");
        OZU_DEBUG(sd_logger(), "Adding alternative-tmgi=", *tmgi);
        alternatives.push_back(*tmgi);
        // Added a share at a time, so that a line of one TMGI repeated is refused as soon as it passes the bound.
        if (alternatives.size() == 2 * most_tmgis && !addTmgis(alternatives))
            return false;
    }
    return addTmgis(alternatives);
}

// metrics={Object_Loss|Network_Resource};rate=End;resolution=5
void sdp_reader::processQoeMetrics(string_view value)
{
    _sdp._qoeMetrics = csw::base::make_shared<sdpQoeMetrics>();
    bool left_out = false;
    for (tokenizer parts(value, ';'); parts.more();) {
        // Separators with nothing but blanks between them say nothing.
        if (const string_view part = trimBlanks(parts.getToken()); part.find_first_not_of(' ') != string_view::npos)
            left_out = processQoeMetric(part, *_sdp._qoeMetrics) || left_out;
    }
    // However many parts of the attribute name metrics past the bound, it is told once.
    if (left_out && may_tell_fault())
        OZU_ERROR(sd_logger(), "SDP QoE metrics name more than ", most_qoe_metrics, " metrics: the rest are left out");
}

/// Both FEC attributes begin with a reference, which is only logged. Returns the word after it.
string_view word_after_fec_reference(string_view value)
{
    const auto [reference, rest] = name_and_value(value, ' ');
    OZU_DEBUG(sd_logger(), "FEC used is = ", reference);
    return tokenizer(rest, ' ').getToken();
}

// 0 encoding-id=1
void sdp_reader::processFecDeclaration(string_view value, string_view whole_attribute)
{
    const string_view parameter = word_after_fec_reference(value);
    OZU_DEBUG(sd_logger(), "token = ", parameter);
    const string_view encoding_id = name_and_value(whole_attribute, '=').second;
    OZU_DEBUG(sd_logger(), "Encoding-Id = ", encoding_id);
    read_number(encoding_id, _sdp._fecData._encodingID, "FEC encoding-id");
}

// 0 0.25
void sdp_reader::processFecRedundancyLevel(string_view value)
{
    const string_view text = word_after_fec_reference(value);
    OZU_DEBUG(sd_logger(), "Redundancy level = ", text);
    double level = std::numeric_limits<double>::infinity();
    // A text that begins with no number is a level of 0, and a blank one declares none.
    if (const string_view number = trimBlanks(text);
        number.find_first_not_of(' ') != string_view::npos &&
        std::from_chars(number.data(), number.data() + number.size(), level).ec == std::errc::invalid_argument)
        level = 0;
    const double percent = std::round(level * 100);
    if (std::fabs(percent) <= std::numeric_limits<std::int32_t>::max())
        _sdp._fecData._redundancyLevel = static_cast<std::int32_t>(percent);
}

bool sdp_reader::addTmgi(std::uint64_t tmgi)
{
    _sdp._tmgi_list.insert(tmgi);
    return withinTmgiBound();
}

bool sdp_reader::addTmgis(std::vector<std::uint64_t>& tmgis)
{
    _sdp._tmgi_list.insert(tmgis.begin(), tmgis.end());
    tmgis.clear();
    return withinTmgiBound();
}

bool sdp_reader::withinTmgiBound() const
{
    if (_sdp._tmgi_list.size() > most_tmgis)
        return REJECT("sd_parser_sdp: the session names more than ", most_tmgis, " TMGIs");
    return true;
}

bool sdp_reader::checkMandatoryLines() const
{
    for (const string_view key : {"a=flute-tsi", "a=mbms-mode", "a=source-filter", "c", "m", "t"}) {
        if (_found_lines.count(key) == 0)
            return REJECT("sd_parser_sdp: Mandatory line is missing ", key);
    }
    return true;
}

} // namespace

sd_parsed_ptr sd_parser_sdp::parse(const sd_mimeEntity& entity) const
{
    OZU_SCOPE_TRACE(sd_logger(), "parse");
    const auto sdp = csw::base::make_shared<sd_sdp>();
    if (!sdp_reader(*sdp).read(entity._body)) {
        OZU_INFO(sd_logger(), "sd_parser_sdp::parse failed.");
        return nullptr;
    }
    sdp->_downloadSrvDesc = describe_download(*sdp);
    sdp->setUri(entity._contentLocation);
    OZU_DEBUG(sd_logger(), describe_entity(entity), '\n', *sdp);
    return sdp;
}

} // namespace ozu
