// A restored report keeps its stored text and cuts cancelled files out of it: what it writes back, reports and counts
// must be what the report read into an object model and written anew from it would give, for every report and every
// order of removals, and it must cost what the text holds and what each removal cuts.
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "services/reception_reporting/reception_report_document.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <utility>

namespace ozu::test {
namespace {

constexpr std::uint64_t stop_time = 3'900'000'100;

std::string record_of(const std::string& document, std::uint32_t mode)
{
    std::string out;
    csw::base::record_writer(out)
        .u64(document.size())
        .bytes(document)
        .u64(stop_time)
        .u8(static_cast<std::uint8_t>(mode));
    return out;
}

std::string text_of(rr_parser_receptionReportRequest& report)
{
    const auto [ok, text] = report.createXmlString();
    EXPECT_TRUE(ok) << text;
    return text;
}

bool restore(rr_parser_receptionReportRequest& report, const std::string& record)
{
    csw::base::byte_stream_reader reader{record};
    return report.unpack(reader) && reader.remaining() == 0;
}

/// The URIs that the reports draw from: some that the text must escape, some with blanks that the schema collapses.
const std::vector<std::string> uris = {"http://f/1",      "http://f/2?a=1&b=2", "http://f/<3>", "http://f/\"4\"",
                                       "http://f/five",   "http://f/6 7",       "urn:x:8",      "http://f/\xC3\xBC",
                                       "http://f/'nine'", "http://f/10"};

/// A report of the component's own making, of files drawn from `uris`.
std::string own_document(std::mt19937& random, std::uint32_t mode, std::size_t files)
{
    rr_parser_receptionReportRequest report;
    report.setReportMode(mode);
    report.setServiceId("urn:svc");
    report.setClientId("client-1");
    report.setStartTime(3'900'000'000);
    report.setStopTime(stop_time);
    for (std::size_t n = 0; n < files; ++n) {
        const std::string& uri = uris[random() % uris.size()];
        const bool digest = random() % 2 == 0;
        if (mode == 0)
            report.addRackFileUri(uri, digest, "00ff", "client-1");
        else
            report.addStarFileUri(uri, random() % 3 != 0, digest, "d41d8cd98f00b204e9800998ecf8427e");
    }
    report.addNetworkResourceCellId("310410");
    report.addNumberOfReceivedObjects(files);
    return text_of(report);
}

/// The statistical reports of the other documents put after those of the first, as a document may hold several.
std::string with_more_reports(std::string document, const std::vector<std::string>& others)
{
    constexpr std::string_view end_tag = "</g1:statisticalReport>";
    std::string more;
    for (const std::string& other : others) {
        const std::size_t begin = other.find("\n  <g1:statisticalReport");
        const std::size_t end = other.rfind(end_tag) + end_tag.size();
        more += other.substr(begin, end - begin);
    }
    const std::size_t last = document.rfind(end_tag) + end_tag.size();
    return document.insert(last, more);
}

TEST(rr_restored, cuts_out_of_its_text_what_a_new_writing_would_leave_out)
{
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    std::mt19937 random(38);
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t mode = random() % 3;
        std::string document = own_document(random, mode, random() % 12);
        if (mode != 0 && random() % 3 == 0)
            document = with_more_reports(
                document, {own_document(random, mode, random() % 6), own_document(random, mode, random() % 3)});
        SCOPED_TRACE(document);
        rr_parser_receptionReportRequest kept;
        ASSERT_TRUE(restore(kept, record_of(document, mode)));
        // The document's object model, from which a new writing serializes what stays of it.
        rr_parser_receptionReportRequest parsed;
        ASSERT_TRUE(parsed.parseXml(document));
        parsed.setStopTime(stop_time);
        parsed.setReportMode(mode);

        EXPECT_EQ(text_of(kept), document) << "written back as it was read";
        EXPECT_EQ(text_of(parsed), document) << "the component's text is what a new writing gives";
        for (int removal = 0; removal < 8; ++removal) {
            const std::string& uri = uris[random() % uris.size()];
            SCOPED_TRACE(uri);
            EXPECT_EQ(kept.removeFileUri(uri), parsed.removeFileUri(uri));
            EXPECT_EQ(kept.hasFileUris(), parsed.hasFileUris());
            if (random() % 2 == 0)
                continue; // several removals between two writings
            EXPECT_EQ(text_of(kept), text_of(parsed));
            EXPECT_EQ(kept.packed(), parsed.packed());
            EXPECT_EQ(kept.packed_tally().elements, parsed.packed_tally().elements);
            EXPECT_EQ(kept.packed_tally().attributes, parsed.packed_tally().attributes);
        }
        EXPECT_EQ(kept.packed(), parsed.packed());
        // What it writes is read back as it stands.
        rr_parser_receptionReportRequest again;
        ASSERT_TRUE(restore(again, kept.packed()));
        EXPECT_EQ(text_of(again), text_of(kept));
        EXPECT_EQ(again.hasFileUris(), kept.hasFileUris());
    }
}

/// A report of as many files as fit in `bytes`, each URI its own, as the component writes it.
std::string large_document(std::size_t bytes, std::size_t* files = nullptr)
{
    rr_parser_receptionReportRequest report;
    report.setReportMode(2);
    std::size_t n = 0;
    for (; n * 100 < bytes; ++n)
        report.addStarFileUri("http://example.com/files/f" + std::to_string(n) + ".bin", true, n % 2 == 0,
                              "d41d8cd98f00b204e9800998ecf8427e");
    for (std::size_t cell = 0; cell < bytes / 64; ++cell)
        report.addNetworkResourceCellId("31041" + std::to_string(cell % 9));
    if (files)
        *files = n;
    return text_of(report);
}

TEST(rr_restored, holds_its_stored_text_once_and_reads_it_in_little_more)
{
    // An object model of the document took five to eleven bytes for each of its bytes, and held them: a cell id of
    // seven bytes was a string of 32.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    rr_parser_receptionReportRequest cells;
    cells.setReportMode(2);
    cells.addStarFileUri("http://example.com/files/f.bin", true, true, "d41d8cd98f00b204e9800998ecf8427e");
    for (std::size_t cell = 0; cell < (std::size_t{2} << 20) / 7; ++cell)
        cells.addNetworkResourceCellId("31041" + std::to_string(cell % 9));
    const std::string record = record_of(text_of(cells), 2);
    const std::size_t held_before = bytes_in_use();
    forget_peak_bytes();
    auto report = std::make_unique<rr_parser_receptionReportRequest>();
    ASSERT_TRUE(restore(*report, record));
    const std::size_t peak = peak_bytes() - held_before;
    const std::size_t held = bytes_in_use() - held_before;
    EXPECT_LT(peak, 3 * record.size()) << peak << " bytes at the peak for a record of " << record.size();
    EXPECT_LT(held, record.size() + record.size() / 8) << held << " bytes held for a record of " << record.size();
    EXPECT_EQ(report->packed(), record);
}

TEST(rr_restored, its_entries_are_indexed_in_the_pass_that_reads_it)
{
    // The index of a restored report's entries was made by a second pass over its text when the start filed the report
    // among those that wait, by then long after its read: a start of thousands read every text again from memory.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    std::mt19937 random(5);
    rr_parser_receptionReportRequest report;
    ASSERT_TRUE(restore(report, record_of(own_document(random, 2, 40), 2)));
    std::multiset<std::uint64_t> expected;
    for (const std::string& uri : uris)
        expected.insert(std::hash<std::string_view>{}(uri));
    std::vector<std::uint64_t> seen;
    seen.reserve(64);
    const std::size_t before = allocations();
    EXPECT_TRUE(report.eachEntryUriHash([&](std::uint64_t hash) { seen.push_back(hash); }));
    EXPECT_EQ(allocations(), before);
    ASSERT_EQ(seen.size(), 40u);
    for (const std::uint64_t hash : seen)
        EXPECT_EQ(expected.count(hash), std::size_t{1}) << hash;
}

TEST(rr_restored, a_removal_costs_what_it_cuts_not_a_new_writing)
{
    // Each file taken out wrote the whole report anew, every entry allocated again: the files of one report cost the
    // square of their number. Now the first removal indexes the entries once, and each writing back copies the text.
    // A report stored in another layout (here a comment) is written anew once, when it is read, and then costs the
    // same.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const auto removing_each = [](const std::string& stored, const std::string& written, std::size_t files) {
        SCOPED_TRACE(stored.substr(0, 200));
        rr_parser_receptionReportRequest report;
        ASSERT_TRUE(restore(report, record_of(stored, 2)));
        EXPECT_EQ(text_of(report), written);
        ASSERT_TRUE(report.removeFileUri("http://example.com/files/f0.bin"));
        report.packed();
        const std::size_t before = allocations();
        for (std::size_t n = 1; n < files; ++n) {
            ASSERT_TRUE(report.removeFileUri("http://example.com/files/f" + std::to_string(n) + ".bin"));
            ASSERT_FALSE(report.removeFileUri("http://example.com/files/f" + std::to_string(n) + ".bin"));
            report.packed();
        }
        const std::size_t spent = allocations() - before;
        EXPECT_LT(spent, 8 * files) << spent << " allocations for " << files << " files";
        EXPECT_FALSE(report.hasFileUris());
        EXPECT_EQ(text_of(report).find("fileURI"), std::string::npos);
    };
    std::size_t files = 0;
    const std::string document = large_document(std::size_t{1} << 19, &files);
    removing_each(document, document, files);
    const std::string smaller = large_document(std::size_t{1} << 17, &files);
    std::string commented = smaller;
    commented.insert(commented.find('>') + 1, "<!-- -->");
    removing_each(commented, smaller, files);
}

TEST(rr_restored, reads_the_entries_of_a_namespace_spelled_with_references_as_a_new_reading_does)
{
    // A reference in a declaration bound the report namespace to the default namespace or to another prefix, which no
    // search for the namespace's text saw: the entries of those names were neither counted nor taken out.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const std::vector<std::string> documents = {
        "<g1:receptionReport xmlns=\"urn:3gpp:metadata:2008:MBMS:receptionrepor&#116;\" "
        "xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\">\n  <receptionAcknowledgement>\n    "
        "<fileURI clientId=\"c\">http://f/1</fileURI>\n  </receptionAcknowledgement>\n</g1:receptionReport>",
        "<g1:receptionReport xmlns:x=\"urn:3gpp:metadata:2008:MBMS:receptionrepor&#x74;\" "
        "xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\">\n  <g1:statisticalReport>\n    "
        "<x:fileURI>http://f/1</x:fileURI>\n    <g1:fileURI>http://f/2</g1:fileURI>\n  </g1:statisticalReport>\n"
        "</g1:receptionReport>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        rr_parser_receptionReportRequest kept;
        ASSERT_TRUE(restore(kept, record_of(document, 2)));
        std::string commented = document;
        commented.insert(commented.find('>') + 1, "<!-- -->");
        rr_parser_receptionReportRequest parsed;
        ASSERT_TRUE(restore(parsed, record_of(commented, 2)));
        EXPECT_TRUE(kept.hasFileUris());
        EXPECT_TRUE(kept.removeFileUri("http://f/1"));
        EXPECT_TRUE(parsed.removeFileUri("http://f/1"));
        EXPECT_EQ(kept.hasFileUris(), parsed.hasFileUris());
        EXPECT_EQ(text_of(kept), text_of(parsed));
        EXPECT_EQ(text_of(kept).find("http://f/1"), std::string::npos);
    }
}

/// The URIs of each statistical report, or of the acknowledgement, as the schema reads them.
std::vector<std::vector<std::string>> entries_of(const std::string& document)
{
    std::vector<std::vector<std::string>> out;
    const auto report = receptionreport::receptionReport_paggr.parse(document);
    if (report->choice_arm() == receptionreport::receptionReportType::receptionAcknowledgement_tag) {
        out.emplace_back();
        for (const auto& file : report->receptionAcknowledgement().fileURI())
            out.back().push_back(file);
    } else if (report->choice_arm() == receptionreport::receptionReportType::statisticalReport_tag) {
        for (const auto& star : report->statisticalReport()) {
            out.emplace_back();
            for (const auto& file : star.fileURI())
                out.back().push_back(file);
        }
    }
    return out;
}

/// `uri` as an entry's text may hold it: references where the component writes characters, blanks that collapse.
std::string laid_out(std::mt19937& random, const std::string& uri)
{
    std::string out;
    if (random() % 4 == 0)
        out += random() % 2 ? " " : "\n\t";
    for (const char c : uri) {
        const int r = static_cast<int>(random() % 6);
        if (c == '&')
            out += r < 3 ? "&amp;" : "&#38;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += r < 3 ? "&gt;" : ">";
        else if (c == '/' && r == 0)
            out += "&#x2F;";
        else if (c == ' ' && r == 1)
            out += "&#9;";
        else
            out += c;
    }
    if (random() % 4 == 0)
        out += " ";
    return out;
}

TEST(rr_restored, kept_as_stored_in_any_layout_it_counts_and_cuts_what_a_new_reading_would)
{
    // The stored text is kept as it stands in any layout of its tags that the component's own prefix allows: blanks or
    // none between tags, empty elements, attributes in any order and of any name, references in an entry's text,
    // foreign elements and entries inside them. Its entries must be those that the schema reads, before and after
    // each removal, and what it writes must be read back.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const std::vector<std::string> pool = {"http://f/1", "http://f/2?a=1&b=2", "http://f/<3>", "http://f/6 7", "", "u"};
    const std::vector<std::string> gaps = {"", " ", "\n    ", "\t", "\n"};
    std::mt19937 random(7);
    for (int round = 0; round < 1000; ++round) {
        const bool rack = random() % 3 == 0;
        std::string document = "<g1:receptionReport xmlns=\"urn:3gpp:ns:metadata\"";
        document += random() % 2 ? " " : "\n   ";
        document += "xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\" xmlns:x=\"urn:other\">";
        const auto gap = [&] { return gaps[random() % gaps.size()]; };
        const auto entry = [&] {
            const std::string& uri = pool[random() % pool.size()];
            std::string e = gap() + "<g1:fileURI";
            if (random() % 2)
                e += " receptionSuccess=\"false\"";
            if (random() % 3 == 0)
                e += " foo='a>b\"'";
            if (random() % 3 == 0)
                e += " Content-MD5=\"AP8=\"";
            if (uri.empty() && random() % 2)
                return e + "/>";
            return e + ">" + laid_out(random, uri) + "</g1:fileURI" + (random() % 2 ? " " : "") + ">";
        };
        if (rack) {
            document += gap() + "<g1:receptionAcknowledgement>";
            for (int n = static_cast<int>(random() % 5); n > 0; --n)
                document += entry();
            document += gap() + "</g1:receptionAcknowledgement>";
        } else {
            for (int s = 1 + static_cast<int>(random() % 3); s > 0; --s) {
                document += gap() + "<g1:statisticalReport serviceId=\"s\" clientId=\"c\">";
                for (int n = static_cast<int>(random() % 5); n > 0; --n)
                    document += entry();
                const int tail = static_cast<int>(random() % 4);
                if (tail == 1)
                    document += gap() + "<g1:qoeMetrics sessionStartTime=\"1\"/>";
                if (tail == 2)
                    document += gap() + "<g1:qoeMetrics sessionStartTime=\"1\"></g1:qoeMetrics>" + gap() +
                                "<x:e><g1:fileURI>u</g1:fileURI></x:e>";
                if (tail == 3)
                    document += gap() + "<x:e/>";
                document += gap() + "</g1:statisticalReport>";
            }
        }
        document += gap() + "</g1:receptionReport>";
        SCOPED_TRACE(document);
        rr_parser_receptionReportRequest kept;
        ASSERT_TRUE(restore(kept, record_of(document, rack ? 0 : 2)));
        std::string commented = document;
        commented.insert(commented.find('>') + 1, "<!-- -->");
        rr_parser_receptionReportRequest parsed;
        ASSERT_TRUE(restore(parsed, record_of(commented, rack ? 0 : 2)));
        EXPECT_EQ(text_of(kept), document) << "kept as it was stored";
        // Both records cut their text, the second that of its new writing: what the schema reads of the stored
        // document, less the URIs taken out, is what they must hold, and the first list is what they count.
        std::vector<std::vector<std::string>> model = entries_of(document);
        const auto counted = [&] { return !model.empty() && !model.front().empty(); };
        EXPECT_EQ(kept.hasFileUris(), counted());
        EXPECT_EQ(parsed.hasFileUris(), counted());
        for (int removal = 0; removal < 4; ++removal) {
            const std::string& uri = pool[random() % pool.size()];
            bool listed = false;
            for (auto& files : model) {
                const auto gone = std::remove(files.begin(), files.end(), uri);
                listed = listed || gone != files.end();
                files.erase(gone, files.end());
            }
            EXPECT_EQ(kept.removeFileUri(uri), listed) << uri;
            EXPECT_EQ(parsed.removeFileUri(uri), listed) << uri;
            EXPECT_EQ(kept.hasFileUris(), counted());
            EXPECT_EQ(parsed.hasFileUris(), counted());
            if (random() % 2) {
                EXPECT_EQ(entries_of(text_of(kept)), model);
                EXPECT_EQ(entries_of(text_of(parsed)), model);
            }
        }
        EXPECT_EQ(entries_of(text_of(kept)), model);
        EXPECT_EQ(entries_of(text_of(parsed)), model);
        rr_parser_receptionReportRequest again;
        ASSERT_TRUE(restore(again, kept.packed()));
        EXPECT_EQ(again.hasFileUris(), kept.hasFileUris());
        if (HasFailure())
            break;
    }
}

TEST(rr_restored, a_file_taken_out_costs_a_look_up_however_many_entries_it_had)
{
    // The entries cut out stayed in the index of their URI, and each later removal of that URI, which a schedule
    // sends once a window and which then cuts nothing, went through all of them again.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    rr_parser_receptionReportRequest many;
    many.setReportMode(2);
    for (int n = 0; n < 1 << 15; ++n)
        many.addStarFileUri("u", true, false, "");
    many.addStarFileUri("v", true, false, "");
    const std::string record = record_of(text_of(many), 2);
    // Each round on a report restored anew: the first removal, then the removals of nothing.
    const auto round = [&] {
        rr_parser_receptionReportRequest report;
        EXPECT_TRUE(restore(report, record));
        double begin = thread_processor_seconds();
        EXPECT_TRUE(report.removeFileUri("u"));
        report.packed();
        const double first = thread_processor_seconds() - begin;
        begin = thread_processor_seconds();
        for (int n = 0; n < 4000; ++n)
            EXPECT_FALSE(report.removeFileUri("u"));
        const double again = thread_processor_seconds() - begin;
        EXPECT_TRUE(report.hasFileUris());
        return std::pair{first, again};
    };
    // The cheapest of three rounds, at one of three tries.
    double first = 0;
    double again = 0;
    EXPECT_TRUE(holds_at_one_of(3,
                                [&] {
                                    std::tie(first, again) = least_of_pairs(3, round);
                                    return again < first;
                                }))
        << again << " s for 4,000 removals of nothing, " << first << " s for the first";
}

} // namespace
} // namespace ozu::test
