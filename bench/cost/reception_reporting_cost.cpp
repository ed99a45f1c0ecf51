// What the stored reception reports of one service cost, by their shape: each report's document is read back at
// start, the file that a schedule cancels is taken out of it, and it is written again, as a restart keeps it. The
// file of one service is read within 16 MiB, each report in it within the bound of an XML document.
#include "bench/cost/cost.h"
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/record.h"
#include "foundation/xml_binding/bounds.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace ozu::bench::cost {
namespace {

constexpr std::size_t service_file_bound = std::size_t{16} << 20;
/// A document a little below the bound of one, so that a file of the largest ones stays within its own.
constexpr std::size_t largest_report = xml::bounds::size - 4096;

constexpr std::uint32_t rack = 0;
constexpr std::uint32_t star_all = 2;
const std::string digest = "0123456789abcdef0123456789abcdef";

/// The stored form of a report: its document, its stop time and its mode.
std::string record_of(const std::string& document, std::uint32_t mode)
{
    std::string out;
    csw::base::record_writer(out)
        .u64(document.size())
        .bytes(document)
        .u64(3'900'000'100)
        .u8(static_cast<std::uint8_t>(mode));
    return out;
}

/// The document of a report of `files` files, as the component writes it.
std::string written(std::uint32_t mode, std::size_t files, std::size_t cells = 1)
{
    rr_parser_receptionReportRequest report;
    report.setReportMode(mode);
    report.setServiceId("urn:example:files");
    report.setClientId("client-1");
    report.setStartTime(3'900'000'000);
    report.setStopTime(3'900'000'100);
    for (std::size_t n = 0; n < files; ++n) {
        const std::string uri = "http://example.com/files/f" + std::to_string(n) + ".bin";
        if (mode == rack)
            report.addRackFileUri(uri, true, digest, "client-1");
        else
            report.addStarFileUri(uri, n % 7 != 0, true, digest);
    }
    for (std::size_t n = 0; n < cells; ++n)
        report.addNetworkResourceCellId("31041" + std::to_string(n % 9));
    report.addNumberOfReceivedObjects(files);
    report.addNumberOfLostObjects(0);
    const auto [ok, text] = report.createXmlString();
    if (!ok)
        std::abort();
    return text;
}

/// Records made by `next` for as long as they fit `bytes`.
template <typename Next>
std::string records_within(std::size_t bytes, Next next)
{
    std::string file;
    for (std::size_t n = 0;; ++n) {
        std::string record = next(n, bytes - std::min(bytes, file.size()));
        if (record.empty() || file.size() + record.size() > bytes)
            return file;
        file += record;
    }
}

/// The document of one report, of about `bytes`, whose first `<g1:fileURI` line gives way to `line(n)` over and over.
template <typename Line>
std::string one_report(std::uint32_t mode, std::size_t bytes, Line line)
{
    const std::string text = written(mode, 1);
    const std::size_t begin = text.find("    <g1:fileURI");
    const std::size_t end = text.find('\n', begin) + 1;
    std::string lines = line(0);
    for (std::size_t n = 1;; ++n) {
        std::string next = line(n);
        if (text.size() + lines.size() + next.size() > bytes)
            break;
        lines += next;
    }
    return text.substr(0, begin) + lines + text.substr(end);
}

std::string star_line(const std::string& uri)
{
    return "    <g1:fileURI Content-MD5=\"ASNFZ4mrze8BI0VniavN7w==\" receptionSuccess=\"true\">" + uri +
           "</g1:fileURI>\n";
}

/// Reports of the largest documents that `make(bytes)` makes, then one to fill the rest.
template <typename Make>
std::string largest_reports(std::size_t bytes, std::uint32_t mode, Make make)
{
    return records_within(bytes, [&](std::size_t, std::size_t room) -> std::string {
        if (room < 4096)
            return {};
        return record_of(make(std::min(room - 64, largest_report)), mode);
    });
}

reader stored_reports()
{
    reader r;
    r.bound = service_file_bound;
    // Sessions of a few dozen files each, with their digests, as a file service's reports are.
    r.plain = [](std::size_t bytes) {
        const std::string record = record_of(written(star_all, 24), star_all);
        return records_within(bytes, [&](std::size_t, std::size_t) { return record; });
    };
    r.hostile = {
        // Reports of as many files as their documents hold, each with its digest.
        {"many_files_a_report",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) {
                 return one_report(star_all, size, [](std::size_t n) {
                     return star_line("http://example.com/files/f" + std::to_string(n) + ".bin");
                 });
             });
         }},
        {"many_acknowledged_files_a_report",
         [](std::size_t bytes) {
             return largest_reports(bytes, rack, [](std::size_t size) {
                 return one_report(rack, size, [](std::size_t n) {
                     return "    <g1:fileURI Content-MD5=\"ASNFZ4mrze8BI0VniavN7w==\" clientId=\"client-1\">"
                            "http://example.com/files/f" +
                            std::to_string(n) + ".bin</g1:fileURI>\n";
                 });
             });
         }},
        // The file that is cancelled, over and over in one report.
        {"the_cancelled_file_repeated",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) {
                 return one_report(star_all, size,
                                   [](std::size_t) { return star_line("http://example.com/files/gone.bin"); });
             });
         }},
        {"long_file_uri",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) {
                 return one_report(star_all, size, [size](std::size_t) {
                     return star_line("http://example.com/" +
                                      std::string(size - std::min<std::size_t>(size, 2048), 'a'));
                 });
             });
         }},
        // Files without a digest, whose documents need nothing taken out.
        {"many_files_without_digests",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) {
                 return one_report(star_all, size, [](std::size_t n) {
                     return "    <g1:fileURI receptionSuccess=\"true\">http://example.com/files/f" + std::to_string(n) +
                            ".bin</g1:fileURI>\n";
                 });
             });
         }},
        // One long digest, whose text has a line feed every 76 characters.
        {"one_long_digest",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) {
                 return one_report(star_all, size, [size](std::size_t) {
                     std::string value;
                     while (value.size() + 2048 < size)
                         value += std::string(76, 'A') + "&#xA;";
                     return "    <g1:fileURI Content-MD5=\"" + value + "\" receptionSuccess=\"true\">u</g1:fileURI>\n";
                 });
             });
         }},
        // Many cells in the quality metrics of one report.
        {"many_cells",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) { return written(star_all, 1, size / 8); });
         }},
        // Many statistical reports in one document, each of one file.
        {"many_reports_a_document",
         [](std::size_t bytes) {
             return largest_reports(bytes, star_all, [](std::size_t size) {
                 const std::string text = written(star_all, 1);
                 const std::size_t begin = text.find("  <g1:statisticalReport");
                 const std::size_t end = text.find("</g1:statisticalReport>") + 24;
                 const std::string star = text.substr(begin, end - begin);
                 std::string stars;
                 while (text.size() + stars.size() + star.size() < size)
                     stars += star;
                 return text.substr(0, begin) + stars + text.substr(begin);
             });
         }},
        // Reports of no file at all, as many as fit.
        {"many_empty_reports",
         [](std::size_t bytes) {
             const std::string record = record_of(written(star_all, 0), star_all);
             return records_within(bytes, [&](std::size_t, std::size_t) { return record; });
         }},
    };
    r.read = [](const std::string& input) {
        csw::base::byte_stream_reader reader(input);
        while (reader.remaining() > 0) {
            rr_parser_receptionReportRequest report;
            if (!report.unpack(reader))
                std::abort();
            report.removeFileUri("http://example.com/files/gone.bin");
            std::string kept;
            report.pack(kept);
            if (kept.empty())
                std::abort();
        }
    };
    return r;
}

} // namespace

OZU_COST_READER(reception_reports_rewritten, stored_reports);

} // namespace ozu::bench::cost
