/*
 * Reads a file once from start to end for its size, write time and MD5 digest, so that a caller
 * can recognise an unchanged file by comparing two fingerprints.
 */
#include "control/service_discovery/update/sd_file_fingerprint.h"

#include "foundation/common/csw/file.h"

#include <sys/stat.h>

#include <vector>

namespace ozu {

namespace file = csw::base::file;

namespace {

std::int64_t modified_time(const std::string& path)
{
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    // 2 s and 5 ns become 2,000,000,005.
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

} // namespace

std::optional<file_fingerprint> fingerprint_of(const std::string& path)
{
    const csw::base::scoped_file opened(file::open(path, "rb"));
    if (!opened)
        return std::nullopt;
    file_fingerprint seen;
    if (file::fsize(opened, &seen.size) != 0)
        return std::nullopt;
    seen.modified = modified_time(path);

    MD5_CTX digest;
    MD5Init(&digest);
    std::vector<char> chunk(fingerprint_chunk);
    std::uint64_t read = 0;
    for (;;) {
        const std::uint64_t got = file::read(chunk.data(), 1, chunk.size(), opened);
        if (got == 0)
            break;
        MD5Update(&digest, chunk.data(), static_cast<std::size_t>(got));
        read += got;
    }
    MD5Final(seen.digest.data(), &digest);
    // A file of 40,000 bytes is read as 16,384 + 16,384 + 7,232. A total that differs means the
    // file shrank or grew meanwhile, and any eof result but -1 counts as a broken read.
    if (read != seen.size || file::eof(opened) != -1)
        return std::nullopt;
    return seen;
}

} // namespace ozu
