#include "tools/broadcaster/flute/fdt.h"

#include "foundation/vkosal/md5.h"
#include "tools/broadcaster/announcement/markup.h"

namespace ozu::broadcaster {

namespace {

using namespace markup;

constexpr std::uint64_t ntp_seconds_at_1970 = 2208988800;
constexpr char delimiter[] = "<sv:delimiter>0</sv:delimiter>\n";

std::string announced_md5(const object& file)
{
    if (file.md5)
        return *file.md5;
    const md5_digest digest = md5_of(file.content);
    return {digest.begin(), digest.end()};
}

std::string file_attributes(const object& file)
{
    const object_layout layout(file);
    return attribute("Content-Location", file.uri) + attribute("TOI", file.toi) +
           attribute("Content-Length", file.content_length.value_or(layout.F)) +
           attribute("Transfer-Length", layout.F) + attribute("Content-Type", file.content_type) +
           attribute("Content-Encoding", file.content_encoding) +
           attribute("Content-MD5", base64(announced_md5(file))) + attribute("FEC-OTI-FEC-Encoding-ID", layout.scheme) +
           attribute("FEC-OTI-Maximum-Source-Block-Length", layout.B) +
           attribute("FEC-OTI-Encoding-Symbol-Length", layout.T) +
           attribute("FEC-OTI-Scheme-Specific-Info", base64(layout.scheme_specific_info()));
}

std::string cache_directive(const object& file)
{
    if (file.no_cache)
        return leaf("mbms2007:no-cache", "true");
    if (file.max_stale)
        return leaf("mbms2007:max-stale", "true");
    return file.cache_expires ? leaf("mbms2007:Expires", *file.cache_expires + ntp_seconds_at_1970) : "";
}

/// Nothing without children.
std::string group(std::string_view name, const std::string& children)
{
    return children.empty() ? children : element(name, "", children);
}

std::string file_element(const object& file, fdt_generation generation)
{
    std::string attributes = file_attributes(file);
    std::string children;
    if (generation != fdt_generation::rfc3926)
        children = group("mbms2007:Cache-Control", cache_directive(file)) + delimiter;
    if (generation == fdt_generation::rel12) {
        attributes += attribute("mbms2012:File-ETag", file.etag);
        children += group("mbms2012:Alternate-Content-Location-1",
                          leaves("mbms2012:Alternate-Content-Location", file.alternate_locations));
        children += delimiter;
    }
    return element("File", attributes, children);
}

} // namespace

std::string fdt_document(const fdt_options& fdt, const std::vector<object>& objects)
{
    std::string attributes = attribute("xmlns", "urn:IETF:metadata:2005:FLUTE:FDT") +
                             attribute("Expires", fdt.expires + ntp_seconds_at_1970) +
                             attribute("Complete", fdt.complete ? "true" : "");
    std::string children;
    for (const object& file : objects)
        children += file_element(file, fdt.generation);

    if (fdt.generation != fdt_generation::rfc3926) {
        attributes += attribute("xmlns:sv", "urn:3gpp:metadata:2009:MBMS:schemaVersion") +
                      attribute("xmlns:mbms2007", "urn:3GPP:metadata:2007:MBMS:FLUTE:FDT");
        children += leaf("sv:schemaVersion", fdt.generation == fdt_generation::rel12 ? 3 : 1);
    }
    if (fdt.generation == fdt_generation::rel12) {
        attributes += attribute("xmlns:mbms2012", "urn:3GPP:metadata:2012:MBMS:FLUTE:FDT");
        children += leaves("mbms2012:Base-URL-1", fdt.base_urls) + delimiter;
    }
    return declaration + element("FDT-Instance", attributes, children);
}

} // namespace ozu::broadcaster
