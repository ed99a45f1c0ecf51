// What the unicast download's stored response cache costs to read by its shape: the records that a restart reads
// back, each with the heads of its answer.
#include "bench/cost/cost.h"
#include "foundation/xml_binding/bounds.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <string>

namespace {

using ozu::bench::cost::reader;

const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                         "\n<UnicastResponseDataCollection>\n";
const std::string tail = "</UnicastResponseDataCollection>\n";

std::string header(const std::string& name, const std::string& value)
{
    return "<headerData><headerName>" + name + "</headerName><headerValue>" + value + "</headerValue></headerData>";
}

std::string record(const std::string& uri, const std::string& headers, const std::string& entity = "etag-1")
{
    return "<UnicastResponseData><URI>" + uri + "</URI><EntityData>" + entity +
           "</EntityData><statusCode>200</statusCode><FileDownloadedTime>3900000000</FileDownloadedTime>" + headers +
           "</UnicastResponseData>\n";
}

/// A cache of about `bytes` bytes whose `n`th record is `pick(n)`, each at most `longest` bytes.
template <typename Pick>
std::string cache(std::size_t bytes, std::size_t longest, Pick pick)
{
    std::string text = head;
    for (std::size_t n = 0; text.size() + longest + tail.size() <= bytes; ++n)
        text += pick(n);
    return text + tail;
}

const std::string ordinary_headers = header("Content-Type", "application/octet-stream") +
                                     header("Last-Modified", "Tue, 29 Dec 2026 10:00:00 GMT") +
                                     header("ETag", "\"5f0c2a9e\"");

reader cache_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    r.plain = [](std::size_t bytes) {
        return cache(bytes, 400, [](std::size_t n) {
            return record("http://files.example.net/service/file_" + std::to_string(n) + ".bin", ordinary_headers);
        });
    };
    r.hostile = {
        {"one_uri_repeated",
         [](std::size_t bytes) {
             return cache(bytes, 400, [](std::size_t) { return record("http://s/f", ordinary_headers); });
         }},
        {"many_headers_in_one_record",
         [](std::size_t bytes) {
             std::string headers;
             while (head.size() + headers.size() + 300 + tail.size() <= bytes)
                 headers += header("X-A", "1");
             return head + record("http://s/f", headers) + tail;
         }},
        {"one_long_entity",
         [](std::size_t bytes) {
             return head + record("http://s/f", "", std::string(bytes - head.size() - tail.size() - 200, 'e')) + tail;
         }},
        {"long_uris",
         [](std::size_t bytes) {
             return cache(bytes, 70'000, [](std::size_t n) {
                 return record("http://s/" + std::string(65'000, 'u') + std::to_string(n), "");
             });
         }},
    };
    r.read = [](const std::string& input) { (void)ozu::unpackTheUCResponseData(input); };
    return r;
}

} // namespace

OZU_COST_READER(unicast_response_cache, cache_reader);
