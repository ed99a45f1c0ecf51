/*
 * Converts parsed FDT instances of three schemas into one common record and passes it to the sync
 * engine. Each callback of SessionMgr runs read_instance, which takes the Files in order through
 * read_file and fills what a File lacks from its instance. The conversion ends within the
 * callback; post then moves the record into a task on the loop, which holds the engine and the
 * handler only weakly. Two byte limits, on inherited copies and on converted entries, may cut the
 * list of Files short, and those before the cut still go out.
 */
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/encoding_utils.h"
#include "foundation/common/utils/time_utils.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_main.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_r12.h"
#include "transport/flute_client/FDT_schema/fdt_rfc3926.h"

#include <type_traits>

namespace fdc::se {
namespace {

using csw::base::shared_ptr;
using FDT::inherited_attributes;

csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_se);

/// An alternate location without an availability time becomes available this long after it is seen.
constexpr std::uint64_t default_availability_delay = 999999;

/// What is logged of a FEC value, by where it came from. Null is no line.
struct origin_lines
{
    const char* file = nullptr;     ///< at DEBUG
    const char* instance = nullptr; ///< at FATAL
    const char* nowhere = nullptr;  ///< at FATAL
};

// One row of the table below: where a FEC number is read and where it is stored, both as pointers
// to members, so that one loop in read_fec_info can treat the numbers alike.
struct fec_number
{
    // Applied twice, to the File and to its instance, as both carry the same inherited_attributes.
    xml::optional_field<std::uint64_t> inherited_attributes::*attribute;
    std::uint64_t fec_info::*field;
    origin_lines for_3gpp;
    origin_lines for_rfc3926;
};

// The middle text is null, so an encoding ID taken from the instance is stored without a line.
constexpr origin_lines encoding_id_lines{"SE HDLR: FEC OTI FEC Encoding ID ", nullptr,
                                         "SE HDLR: no FEC_OTI_FEC_Encoding_ID set for file "};
constexpr char no_instance_id[] = "SE HDLR: no FEC_OTI_FEC_Instance_ID set for file ";
constexpr char inherited_symbol_length[] = "SE HDLR: FEC_OTI_ENCODING_SYMBOL_LENGTH set for file ";
constexpr char no_symbol_length[] = "SE HDLR: no FEC_OTI_ENCODING_SYMBOL_LENGTH set for file ";
constexpr char inherited_max_symbols[] = "SE HDLR: FEC_OTI_Max_Number_of_Encoding_Symbols set for file ";

// A missing text silences the line only, not the value: a 3GPP Maximum Source Block Length has
// none of the three texts, yet it is stored like the others.
constexpr fec_number fec_numbers[] = {
    {&inherited_attributes::_FEC_OTI_FEC_Encoding_ID, &fec_info::_Encoding_ID, encoding_id_lines, encoding_id_lines},
    {&inherited_attributes::_FEC_OTI_FEC_Instance_ID,
     &fec_info::_Instance_ID,
     {nullptr, nullptr, no_instance_id},
     {"SE HDLR: FEC OTI FEC Instance ID ", nullptr, no_instance_id}},
    {&inherited_attributes::_FEC_OTI_Maximum_Source_Block_Length,
     &fec_info::_Maximum_Source_Block_Length,
     {},
     {"SE HDLR: Maximum Source Block Length ", nullptr,
      "SE HDLR: no FEC_OTI_Maximum Source Block Length set for file "}},
    {&inherited_attributes::_FEC_OTI_Encoding_Symbol_Length,
     &fec_info::_Encoding_Symbol_Length,
     {nullptr, inherited_symbol_length, no_symbol_length},
     {"SE HDLR: Encoding Symbol Length ", inherited_symbol_length, no_symbol_length}},
    {&inherited_attributes::_FEC_OTI_Max_Number_of_Encoding_Symbols,
     &fec_info::_Max_Number_of_Encoding_Symbols,
     {nullptr, inherited_max_symbols, nullptr},
     {nullptr, inherited_max_symbols, "SE HDLR: no FEC_OTI_Max Number of Encoding Symbols set for file "}},
};

// Each number is settled on its own, from the File, else from the instance, else as 0. One File
// may so combine its own symbol length with the encoding ID of its instance.
fec_info read_fec_info(const inherited_attributes& file, const inherited_attributes& instance, bool is_3gpp,
                       const csw::logging::logger_iface* lines)
{
    fec_info info;
    for (const fec_number& number : fec_numbers) {
        const origin_lines& texts = is_3gpp ? number.for_3gpp : number.for_rfc3926;
        const auto& own = file.*number.attribute;
        const auto& inherited = instance.*number.attribute;
        // Presence decides, not the value: a File that states 0 keeps 0 even where the instance
        // says 64. With neither present the field is 0 too, which a reader of the record cannot
        // tell from a stated 0.
        const std::uint64_t value = own.present ? own.value : inherited.present ? inherited.value : 0;
        info.*number.field = value;
        // Tests in the same order as the value above, so that text and level match the origin. If
        // neither is present, the line ends in the stored 0.
        if (const char* line = own.present ? texts.file : inherited.present ? texts.instance : texts.nowhere)
            OZU_LOG(lines, own.present ? csw::logging::level::debug : csw::logging::level::fatal, line, value);
    }

    // The bytes are taken whole from one owner and never merged. If the File has none, the
    // instance is asked, and a null from it leaves the info as constructed.
    const inherited_attributes& owner = file.FEC_OTI_Scheme_Specific_Info_present() ? file : instance;
    if (const xml::buffer* bytes = owner.FEC_OTI_Scheme_Specific_Info()) {
        info._Scheme_Specific_Info.assign(bytes->begin(), bytes->end());
        OZU_DEBUG(lines, "SE HDLR: scheme specific info ", info._Scheme_Specific_Info);
    } else if (!is_3gpp) {
        // This is only logged: the entry is still made, without scheme specific info.
        OZU_FATAL(lines, "SE HDLR: no scheme specific info set for file ");
    }
    return info;
}

// The directive is a choice, so at most one of the three fields is set and the others keep their
// initial values.
void read_cache_control(const FDT::Cache_Control& directive, fdt_file_entry& entry,
                        const csw::logging::logger_iface* lines)
{
    OZU_DEBUG(lines, "SE HDLR: Cache directive is present");
    switch (directive.choice_arm()) {
    case FDT::Cache_Control::no_cache_tag:
        entry.no_cache = directive.no_cache();
        OZU_DEBUG(lines, "SE HDLR: no cache flag : ", entry.no_cache);
        break;
    case FDT::Cache_Control::max_stale_tag:
        entry.max_stale = directive.max_stale();
        OZU_DEBUG(lines, "SE HDLR: max stale flag : ", entry.max_stale);
        break;
    case FDT::Cache_Control::Expires_tag:
        entry.expires = directive.Expires();
        OZU_DEBUG(lines, "SE HDLR: Cache Expires : ", entry.expires);
        break;
    case FDT::Cache_Control::no_arm:
        break;
    }
}

// The content length must be read before the transfer length, which falls back on it.
void read_location_and_lengths(const FDT::file_attributes& file, fdt_file_entry& entry,
                               const csw::logging::logger_iface* lines)
{
    entry.content_location = file.Content_Location();
    if (!entry.content_location.empty())
        OZU_DEBUG(lines, "SE HDLR: content location ", entry.content_location);
    entry.toi = file.TOI();
    OZU_DEBUG(lines, "SE HDLR: TOI ", entry.toi);

    if (file.Content_Length_present()) {
        entry.content_length = file.Content_Length();
        OZU_DEBUG(lines, "SE HDLR: content length is present ", entry.content_length);
    }
    if (file.Transfer_Length_present()) {
        entry.transfer_length = file.Transfer_Length();
        OZU_DEBUG(lines, "SE HDLR: transfer length is present ", entry.transfer_length);
    } else {
        // A Content-Length of 5000 without a Transfer-Length gives 5000 for both. If both are
        // absent, this copies the initial value of content_length.
        entry.transfer_length = entry.content_length;
        OZU_DEBUG(lines, "SE HDLR: transfer length is not present using content length ", entry.transfer_length);
    }
}

void read_type_and_encoding(const inherited_attributes& file, const inherited_attributes& instance,
                            fdt_file_entry& entry, const csw::logging::logger_iface* lines)
{
    // The second test is for the case that neither has the attribute; the entry then keeps its
    // initial text. A File's attribute that is present but empty still hides that of the instance.
    if (const auto& owner = file.Content_Type_present() ? file : instance; owner.Content_Type_present()) {
        entry.content_type = owner.Content_Type();
        OZU_DEBUG(lines, "SE HDLR: content type ", entry.content_type);
    }
    if (const auto& owner = file.Content_Encoding_present() ? file : instance; owner.Content_Encoding_present()) {
        entry.content_encoding = owner.Content_Encoding();
        OZU_DEBUG(lines, "SE HDLR: content encoding ", entry.content_encoding);
    }
}

// Keeps the digest in two spellings: a 16-byte MD5 becomes 24 characters of Base64 and 32
// hexadecimal digits.
void read_md5(const xml::buffer& digest, fdt_file_entry& entry, const csw::logging::logger_iface* lines)
{
    // A failure costs only the Base64 form; the hexadecimal one is still made and the File is
    // kept.
    if (!ozu::ozu_utils::base64Encode(digest.data(), static_cast<std::uint32_t>(digest.size()), entry.md5_base64))
        OZU_ERROR(lines, "SE HDLR: content md5 Encode FAILED");
    for (const std::uint8_t byte : digest)
        csw::base::append(entry.md5, {csw::base::hex(byte, 2)});
    OZU_DEBUG(lines, "SE HDLR: content md5 ", entry.md5);
    OZU_DEBUG(lines, "SE HDLR: Content md5 size ", entry.md5.size());
}

// Gives one location for each group, in the order of the groups, also for a group without URIs.
// The label serves the log only, and `now` is in seconds.
std::vector<alternate_location>
read_alternate_locations(const std::vector<FDT::Alternative_Content_LocationType>& groups, const char* label,
                         std::uint64_t now, const csw::logging::logger_iface* lines)
{
    std::vector<alternate_location> locations;
    for (const auto& group : groups) {
        // The default is in place before the group's own time is looked for, so a group without
        // one keeps it. With `now` at 1000000 it is 1999999, about eleven and a half days later.
        alternate_location location{now + default_availability_delay, group.Alternate_Content_Location()};
        for (const std::string& uri : location.uris)
            OZU_DEBUG(lines, "\t ", label, " Alt_relative_url : ", uri);
        if (group.Availability_Time_present())
            ozu::ozu_utils::setVkosalTime(group.Availability_Time(), location.availability_time);
        OZU_DEBUG(lines, "\t ", label, " Availablity time  in sec : ", location.availability_time);
        locations.push_back(std::move(location));
    }
    return locations;
}

/// The base URLs of an instance that the sync engine keeps of each of its files, taken once for all its Files: each
/// File would otherwise copy the instance's whole lists, however long they are.
struct instance_urls
{
    std::vector<std::string> base_url_1;
    std::vector<std::string> base_url_2;
    // Counts over both lists together, for the single warning in read_instance.
    std::size_t left_out = 0;
};

/// The first `max_repair_uris` URIs within `max_uri_bytes`; the others are counted in `left_out`.
std::vector<std::string> first_usable(const std::vector<std::string>& uris, std::size_t& left_out)
{
    std::vector<std::string> kept;
    for (const std::string& uri : uris) {
        // A URI that is too long takes no place from a later one. If the limit were 2, a list of
        // short, long, short, short would keep the first and third and count 2 as left out.
        if (kept.size() < max_repair_uris && uri.size() <= max_uri_bytes)
            kept.push_back(uri);
        else
            ++left_out;
    }
    return kept;
}

instance_urls urls_of(const FDT_R12::FDT_InstanceType& instance)
{
    instance_urls urls;
    urls.base_url_1 = first_usable(instance.Base_URL_1(), urls.left_out);
    urls.base_url_2 = first_usable(instance.Base_URL_2(), urls.left_out);
    return urls;
}

void read_repair_locations(const FDT_R12::FileType& file, const instance_urls& urls, fdt_file_entry& entry,
                           const csw::logging::logger_iface* lines)
{
    // Read once, so that locations without a time of their own get the same default in both lists.
    const std::uint64_t now = ozu::CoordinatedTimeService::now().seconds;
    entry.alternate_location_1 =
        read_alternate_locations(file.Alternate_Content_Location_1(), "Alternate_Content_Location_1", now, lines);
    entry.alternate_location_2 =
        read_alternate_locations(file.Alternate_Content_Location_2(), "Alternate_Content_Location_2", now, lines);

    // This is a full copy for each File. read_instance adds up such copies with inherited_bytes
    // and stops before their sum passes its limit.
    entry.base_url_1 = urls.base_url_1;
    for (const std::string& url : entry.base_url_1)
        OZU_DEBUG(lines, "\tBaseURL1 baseurls : ", url);
    entry.base_url_2 = urls.base_url_2;
    for (const std::string& url : entry.base_url_2)
        OZU_DEBUG(lines, "\tBaseURL2 baseurls : ", url);

    if (file.File_ETag_present()) {
        entry.etag = file.File_ETag();
        OZU_DEBUG(lines, "SE HDLR: Etag value is ", entry.etag);
    } else {
        OZU_DEBUG(lines, "SE HDLR: Etag is not present ");
    }
}

// Counts capacity, not length, as that is what is allocated. With a 32-byte std::string, a vector
// with room for two that holds two texts of capacity 40 gives 64 + 80 = 144.
std::size_t size_of(const std::vector<std::string>& texts)
{
    std::size_t size = texts.capacity() * sizeof(std::string);
    for (const std::string& text : texts)
        size += text.capacity();
    return size;
}

// The vector object of the URIs already lies within sizeof(alternate_location), so only what it
// points to is added.
std::size_t size_of(const std::vector<alternate_location>& locations)
{
    std::size_t size = locations.capacity() * sizeof(alternate_location);
    for (const alternate_location& location : locations)
        size += size_of(location.uris);
    return size;
}

/// The memory that the entry holds, the record of itself included.
std::size_t size_of(const fdt_file_entry& entry)
{
    // A new field that owns memory needs its own term here, or it escapes the max_record_bytes
    // limit.
    return sizeof entry + entry.content_location.capacity() + entry.content_type.capacity() +
           entry.content_encoding.capacity() + entry.md5.capacity() + entry.md5_base64.capacity() +
           entry.fec_info._Scheme_Specific_Info.capacity() + entry.etag.capacity() + size_of(entry.base_url_1) +
           size_of(entry.base_url_2) + size_of(entry.alternate_location_1) + size_of(entry.alternate_location_2);
}

/// The bytes of the instance's texts that the File takes as its own.
std::size_t inherited_bytes(const inherited_attributes& file, const inherited_attributes& instance,
                            const instance_urls& urls)
{
    // Must match what read_file copies from the instance. If the lists hold 300 bytes and the File
    // inherits a content type of 10, this gives 310, and a thousand such Files add up to 310000.
    std::size_t bytes = 0;
    // Counted without asking the File, since its entry takes these lists whatever it contains
    // itself. For instances other than FDT_R12 they are empty.
    for (const auto* list : {&urls.base_url_1, &urls.base_url_2}) {
        for (const std::string& url : *list)
            bytes += url.size();
    }
    if (!file.Content_Type_present() && instance.Content_Type_present())
        bytes += instance.Content_Type().size();
    if (!file.Content_Encoding_present() && instance.Content_Encoding_present())
        bytes += instance.Content_Encoding().size();
    if (const xml::buffer* info = instance.FEC_OTI_Scheme_Specific_Info();
        info && !file.FEC_OTI_Scheme_Specific_Info_present())
        bytes += info->size();
    return bytes;
}

/// Of an RFC 3926 instance neither Complete nor Cache-Control is taken.
template <typename Instance>
constexpr bool is_3gpp = std::is_base_of_v<FDT::mbms_instance, Instance>;

// `lines` is null for a File beyond the line budget; the entry comes out the same.
template <typename File, typename Instance>
fdt_file_entry read_file(const File& file, const Instance& instance, const instance_urls& urls,
                         const ipaddressport& flow, const csw::logging::logger_iface* lines)
{
    fdt_file_entry entry;
    entry.channel = flow;
    // This is an ordinary `if`, so each File type must declare these accessors, even where the
    // first operand is false and they are not called.
    if (is_3gpp<Instance> && file.Cache_Control_present())
        read_cache_control(file.Cache_Control(), entry, lines);
    read_location_and_lengths(file, entry, lines);
    read_type_and_encoding(file, instance, entry, lines);
    if (file.Content_MD5_present())
        read_md5(*file.Content_MD5(), entry, lines);
    // Must be decided at compile time, because the call accepts only an FDT_R12::FileType. For
    // other Files the repair fields keep their initial values.
    if constexpr (std::is_same_v<File, FDT_R12::FileType>)
        read_repair_locations(file, urls, entry, lines);
    entry.fec_info = read_fec_info(file, instance, is_3gpp<Instance>, lines);
    return entry;
}

// Converts one instance as far as the two limits allow. `file_lines` outlives the call, so the
// Files of earlier instances count against the same budget.
template <typename Instance>
fdt_instance read_instance(const session_id& session, const ipaddressport& flow, const Instance& instance,
                           std::uint32_t instance_id, flute::line_budget& file_lines)
{
    OZU_DEBUG(logger, "FDT callback starts for session: ", session);
    OZU_DEBUG(logger, "Found an FDT instance with id: ", instance_id);
    fdt_instance record;
    record.instance_id = instance_id;
    // Stored as the instance gives it; the conversion to UTC is for the log line only.
    record.expires = instance.Expires();
    OZU_DEBUG(logger, "SE HDLR: expires is present ", record.expires, " UTC: ", expires_to_utc(record.expires));
    if (is_3gpp<Instance> && instance.Complete_present()) {
        record.complete = instance.Complete();
        OZU_DEBUG(logger, "Complete present", record.complete);
    }
    // Stays empty for the other instance types, so that left_out is 0 and the warning below is not
    // given.
    instance_urls urls;
    if constexpr (std::is_same_v<Instance, FDT_R12::FDT_InstanceType>)
        urls = urls_of(instance);
    if (urls.left_out != 0)
        OZU_WARN(logger, "FDT instance ", instance_id, " of session ", session, " names ", urls.left_out,
                 " base URLs past the first ", max_repair_uris, " within ", max_uri_bytes,
                 " bytes of each list: they are left out");
    // The two sums bound different costs: copied_bytes the copying, which can be tested
    // beforehand, and record_bytes the memory of the result, which is known only after a File is
    // converted.
    std::size_t record_bytes = 0;
    std::size_t copied_bytes = 0;
    for (const auto& file : instance.File()) {
        copied_bytes += inherited_bytes(file, instance, urls);
        // Tested before read_file, so the File that would pass the limit is not converted at all.
        // A sum equal to the limit still passes.
        if (copied_bytes > SessionMgr::max_inherited_bytes) {
            OZU_WARN(logger, "FDT instance ", instance_id, " of session ", session, " makes its Files copy more than ",
                     SessionMgr::max_inherited_bytes, " bytes of its attributes: only its first ", record.files.size(),
                     " of ", instance.File().size(), " files are taken");
            // Ends the Files, not the instance: if the 401st File passes the limit, the record
            // goes out with the first 400.
            break;
        }
        // An empty result means that this File is converted without log lines. Otherwise it also
        // tells how many Files went unlogged before this one.
        const std::optional<flute::left_out> told = file_lines.take();
        if (told && told->lines != 0)
            OZU_DEBUG(logger, "SE HDLR: the lines of ", told->lines, " files before this one were left out");
        fdt_file_entry entry = read_file(file, instance, urls, flow, told ? logger : nullptr);
        record_bytes += size_of(entry);
        // The entry that crosses the limit is dropped, so the record's counted bytes stay within
        // it.
        if (record_bytes > SessionMgr::max_record_bytes) {
            OZU_WARN(logger, "FDT instance ", instance_id, " of session ", session, " converts to more than ",
                     SessionMgr::max_record_bytes, " bytes: only its first ", record.files.size(), " of ",
                     instance.File().size(), " files are taken");
            break;
        }
        record.files.push_back(std::move(entry));
    }
    return record;
}

} // namespace

// The object must be owned by a shared_ptr, because post calls weak_from_this. Without such an
// owner that reference would be empty, and the task would drop each instance as if the session had
// stopped.
shared_ptr<SessionMgr> SessionMgr::make(std::weak_ptr<fdt_processor_interface> engine,
                                        shared_ptr<csw::base::io_service> loop)
{
    return shared_ptr<SessionMgr>(new SessionMgr(std::move(engine), std::move(loop)));
}

SessionMgr::SessionMgr(std::weak_ptr<fdt_processor_interface> engine, shared_ptr<csw::base::io_service> loop)
    : _engine(std::move(engine)), _loop(std::move(loop))
{}

// `instance` must not be null. It is read completely before this returns, so the posted task does
// not need it.
void SessionMgr::fdt_callback_main(const session_id& session, const ipaddressport& flow,
                                   const shared_ptr<FDT::FDT_InstanceType>& instance, std::uint32_t instance_id)
{
    post(session, read_instance(session, flow, *instance, instance_id, _file_lines));
}

// The schema is chosen by the type of the instance alone: here it also selects the RFC 3926 log
// texts.
void SessionMgr::fdt_callback_rfc3926(const session_id& session, const ipaddressport& flow,
                                      const shared_ptr<FDT3926::FDT_Instance>& instance, std::uint32_t instance_id)
{
    post(session, read_instance(session, flow, *instance, instance_id, _file_lines));
}

// The only one of the three callbacks whose instances supply base URLs.
void SessionMgr::fdt_callback_r12(const session_id& session, const ipaddressport& flow,
                                  const shared_ptr<FDT_R12::FDT_InstanceType>& instance, std::uint32_t instance_id)
{
    post(session, read_instance(session, flow, *instance, instance_id, _file_lines));
}

// Takes the record by value and moves it into the task, so nothing is shared with the caller
// afterwards.
void SessionMgr::post(const session_id& session, fdt_instance record) const
{
    // The engine takes a list, so the one record is wrapped in a list of one; the task may
    // therefore call front() on it.
    std::vector<fdt_instance> records;
    records.push_back(std::move(record));
    OZU_DEBUG(logger, "sync engine FDT list size ", records.size(), " entries");
    // The task captures no `this`, so it can run after the handler is gone. The session is copied,
    // as the caller's reference need not last until then.
    _loop->post(csw::base::make_runnable(
        "FDTEventRunnable", [engine = _engine, handler = weak_from_this(), session, records = std::move(records)] {
            // Holds the engine alive for the whole call below; if it is already gone, the record
            // is dropped silently.
            const auto processor = engine.lock();
            if (!processor)
                return;
            // Tested when the task runs, not when it is posted, so an instance still waiting as
            // its handler goes away does not reach the engine.
            if (handler.expired()) {
                OZU_DEBUG(logger, "Dropped FDT instance ", records.front().instance_id, " of session ", session,
                          ": the session stopped before its turn");
                return;
            }
            processor->process_fdt(session, records);
        }));
}

} // namespace fdc::se
