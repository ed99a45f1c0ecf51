// Inflates the input as gzip in memory, from file to file as the announcement does, and as a file that the FDT
// announces with a content encoding is copied for its application; and checks that all three agree.

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/zlib_inflate.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_zipfile_converter_impl.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace file = csw::base::file;
using csw::base::zlib_inflate;

// Files below "/ramfs" live in memory, so that no input touches the disk.
const std::string input_path = "/ramfs/fuzz/input.gz";
const std::string output_path = "/ramfs/fuzz/output";
constexpr std::uint64_t max_output = 1 << 20;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string inflated;
    const int in_memory = zlib_inflate::uncompress(input, inflated);

    file::remove(input_path);
    file::remove(output_path);
    check(file::write_whole_file(input_path, input) == 0);
    const int to_file = zlib_inflate::file_uncompress(input_path, output_path, max_output);

    std::string written;
    if (to_file != 0) {
        std::uint64_t left = 0;
        check(file::size(output_path, &left) != 0);
    } else {
        check(zlib_inflate::read_file(output_path, written, max_output) == 0);
        check(in_memory == 0 && written == inflated && written.size() <= max_output);
    }
    if (in_memory == 0 && !inflated.empty() && inflated.size() <= max_output)
        check(to_file == 0);

    // The private copy of a delivered file is the inflated content, or else the file as it came.
    static ozu::ozu_ucbc_downloadedfile_handler handler(std::make_shared<ozu::ozu_ucbc_zipfile_converter_impl>());
    std::string copy_path;
    file::remove(input_path + "_temp");
    if (handler.createAnCopyOfTheDownloadedFile(input_path, copy_path)) {
        std::string copy;
        check(copy_path == input_path + "_temp" && zlib_inflate::read_file(copy_path, copy, UINT64_MAX) == 0);
        check(copy == (in_memory == 0 && !inflated.empty() ? inflated : std::string(input)));
    }
    return 0;
}
