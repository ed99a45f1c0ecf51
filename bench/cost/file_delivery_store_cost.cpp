// What the files that a session delivers cost the file-delivery store's table of elements, by their shape: each file
// of an FDT instance, once received, becomes an element of the table, or a path or an app of one, as the file
// delivery manager adds it, and the table is kept in reliable storage. The files of one instance are added as one
// batch, which the table writes once.
//
// An input is the files of one FDT instance, a line each, of about the bytes that their entries take in it:
//   OBJECT PATH MD5 APP
// where OBJECT stands for the element id that the sync engine gives each object.
// Its bound is that of the FDT document.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "foundation/xml_binding/bounds.h"
#include "services/file_delivery/store/met.h"

#include <sstream>
#include <string>

namespace ozu::bench::cost {
namespace {

const std::string md5 = "00112233445566778899aabbccddeeff";

std::string line(std::size_t toi, const std::string& path, const std::string& app = "com.example.app")
{
    return std::to_string(toi) + ' ' + path + ' ' + md5 + ' ' + app + '\n';
}

std::string files(std::size_t bytes, std::string (*pick)(std::size_t))
{
    return repeated_between("", "", bytes, pick);
}

reader deliveries_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // Files of their own, for one app.
    r.plain = [](std::size_t bytes) {
        return files(bytes, [](std::size_t n) {
            return line(n + 1, "http://example.com/files/f" + std::to_string(n) + ".bin");
        });
    };
    r.hostile = {
        // One file sent again and again under new TOIs, as a carousel does.
        {"one_path_many_tois",
         [](std::size_t bytes) {
             return files(bytes, [](std::size_t n) { return line(n + 1, "http://example.com/files/f.bin"); });
         }},
        // One object named by many paths, and one file asked for by many apps.
        {"one_toi_many_paths",
         [](std::size_t bytes) {
             return files(bytes,
                          [](std::size_t n) { return line(1, "http://example.com/f/" + std::to_string(n) + ".bin"); });
         }},
        {"one_toi_many_apps",
         [](std::size_t bytes) {
             return files(bytes, [](std::size_t n) {
                 return line(1, "http://example.com/files/f.bin", "com.example.app" + std::to_string(n));
             });
         }},
        {"long_path",
         [](std::size_t bytes) {
             return line(1, "http://example.com/" + std::string(bytes - std::min<std::size_t>(bytes, 128), 'a'));
         }},
    };
    r.read = [](const std::string& input) {
        storage_root();
        met elements(true);
        elements.setFileDeliveryStorage(true);
        elements.buildPersistanceFilePath("bench_deliveries");
        std::istringstream lines(input);
        std::uint64_t toi = 0;
        add_element_params params;
        const met_batch batch(&elements);
        while (lines >> toi >> params.path >> params.calculated_md5 >> params.app_instance_id) {
            params.eid = {};
            params.eid._handle = static_cast<std::uint32_t>(toi); // the sync engine's, one an object
            params.eid._tsi = 1;
            params.eid.toi_list = {toi};
            params.eid._md5 = params.calculated_md5;
            params.storage_location = "files/" + std::to_string(toi);
            params.file_size = 1000;
            params.content_type = "application/octet-stream";
            elements.add_element(params);
        }
    };
    return r;
}

} // namespace

OZU_COST_READER(element_table_deliveries, deliveries_reader);

} // namespace ozu::bench::cost
