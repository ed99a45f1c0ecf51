#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Writes service announcements. The texts are made by hand, not with the middleware's schemas, so that they can test
/// those. Times are seconds since 1970.
///
///     service news = file_service("news", 1);
///     news.schedule->sessions = {{start, stop}};
///     std::vector<fragment> fragments = fragments_of({news, dash_service("tv", 2)});
///     const std::string file = multipart(fragments);
namespace ozu::broadcaster {

/// One document of an announcement, and what the envelope says of it.
struct fragment
{
    std::string content_type;
    std::string uri;
    std::string body; ///< As its parser gets it: lines end in a line feed, and a segment is in base64.
    std::string transfer_encoding{};
    std::uint64_t version = 1;
    std::optional<std::uint64_t> valid_from{};
    std::optional<std::uint64_t> valid_until{};
};

/// A FLUTE session, as its SDP describes it. An address with a colon is IPv6.
struct session_description
{
    std::string name = "session";
    std::string source = "127.0.0.1";
    std::string group = "239.1.0.1";
    std::uint16_t port = 5000;
    std::uint32_t tsi = 1;
    std::vector<std::uint64_t> tmgis = {1}; ///< The bearer's, then any alternatives.
    std::uint32_t bandwidth_kbps = 2000;
    std::uint32_t fec_encoding_id = 0;
    std::optional<std::uint32_t> redundancy_percent;
    std::string qoe_metrics; ///< Such as "metrics={Object_Loss};rate=End;resolution=5".
};

struct time_window
{
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
};

struct scheduled_session
{
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
    std::optional<std::uint32_t> index{};
    std::string recurrence{}; ///< "daily" or "weekly".
    std::optional<std::uint32_t> number_of_times{};
    std::optional<std::uint64_t> recurrence_stop{};
    std::optional<std::uint32_t> monitoring_interval{}; ///< In seconds.
    bool monitoring_mode = true;
};

struct session_override
{
    std::uint32_t index = 0;
    bool cancelled = false;
    std::optional<time_window> moved_to{};
};

struct scheduled_file
{
    std::string uri;
    std::vector<time_window> windows{};
    bool cancelled = false;
    std::string md5{}; ///< The digest's 16 bytes, or none.
};

struct schedule_description
{
    std::vector<scheduled_session> sessions;
    std::vector<session_override> overrides;
    std::vector<scheduled_file> files;
};

/// A procedure is announced if it has a server.
struct procedure
{
    std::vector<std::string> servers;
    std::uint64_t offset_time = 0;
    std::uint64_t random_time_period = 0;
};

struct reception_reporting : procedure
{
    std::string report_type = "RAck";
    double sample_percentage = 100;
    bool force_time_independence = false;
};

struct consumption_reporting : procedure
{
    std::string location; ///< "CGI", "ECGI" or "MBMS SAI".
    double sample_percentage = 100;
    std::uint32_t interval = 300; ///< In seconds.
    bool report_client_id = false;
};

struct procedure_description
{
    procedure file_repair;
    reception_reporting reception;
    consumption_reporting consumption;
};

/// One user service with one delivery method. Its USD names the fragments that it has, under `base_uri`.
struct service
{
    std::string usd_uri() const { return base_uri + "usd.xml"; }
    std::string sdp_uri() const { return base_uri + "session.sdp"; }
    std::string schedule_uri() const { return base_uri + "schedule.xml"; }
    std::string adpd_uri() const { return base_uri + "adpd.xml"; }
    std::string mpd_uri() const { return base_uri + "manifest.mpd"; }
    std::string init_segment_uri() const { return base_uri + "init.mp4"; }

    std::string id;
    std::string base_uri; ///< Ends in "/".
    std::string service_class;
    std::string name;
    std::string language = "en";
    std::string access_point_name;
    std::vector<std::uint16_t> service_areas; ///< Announced only with at least one frequency.
    std::vector<std::uint32_t> frequencies;

    session_description session;
    std::optional<schedule_description> schedule;
    std::optional<procedure_description> procedures;
    std::string mpd;          ///< Makes it a streaming service.
    std::string init_segment; ///< Its bytes.

    /// With a broadcast pattern the MPD is that of a Rel-12 application service, and otherwise a Rel-9 one.
    std::vector<std::string> broadcast_patterns;
    std::vector<std::string> unicast_patterns;

    // Of every fragment of the service.
    std::uint64_t version = 1;
    std::optional<std::uint64_t> valid_from;
    std::optional<std::uint64_t> valid_until;
};

/// The service "urn:example:`name`" of class "urn:example:class:files", below "http://example.com/`name`/", with one
/// session from 2020 to 2036. `number`, from 1 to 60000, is its TMGI and TSI, and gives it a group and a port of its
/// own.
service file_service(const std::string& name, std::uint16_t number);

/// The same of class "urn:example:class:streaming", with a small live MPD and an initialisation segment that is no
/// real media.
service dash_service(const std::string& name, std::uint16_t number);

// Single fragments. The XML is that of Release 12.
fragment usd_fragment(const service& described);
fragment sdp_fragment(const std::string& uri, const session_description& session);
fragment schedule_fragment(const std::string& uri, const schedule_description& schedule);
fragment adpd_fragment(const std::string& uri, const procedure_description& procedures);
fragment mpd_fragment(const std::string& uri, const std::string& mpd);
fragment init_segment_fragment(const std::string& uri, const std::string& bytes);

/// Every fragment of the services, each USD first, but no envelope.
std::vector<fragment> fragments_of(const std::vector<service>& services);

/// The envelope that lists the fragments.
fragment envelope_of(const std::vector<fragment>& fragments);

/// The envelope that embeds the fragments: an in-band update.
fragment inband_envelope_of(const std::vector<fragment>& fragments);

/// An announcement or bootstrap file: the fragments, after their envelope, as one multipart/related body.
std::string multipart(const std::vector<fragment>& fragments);

/// The same without adding an envelope, for a file that is to have a wrong one or none.
std::string multipart_of_parts(const std::vector<fragment>& parts);

} // namespace ozu::broadcaster
