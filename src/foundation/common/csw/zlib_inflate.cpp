/*
 * Inflates one gzip member, from a string or a file, in steps of 16 KiB. A single loop drives zlib
 * for both; it pulls input and pushes output through two callables, which alone know where the
 * bytes come from and go. The file route fills a side file next to the target and renames it into
 * place only once it is complete and closed.
 */
#include "foundation/common/csw/zlib_inflate.h"

#include "foundation/common/csw/file.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>
#include <memory>

namespace csw::base {
namespace {

constexpr std::size_t chunk_size = 16384;
// With zlib's usual MAX_WBITS of 15 this is 31, which accepts a gzip header only: zlib-wrapped or
// raw deflate data fails.
constexpr int gzip_only_window_bits = MAX_WBITS + 16;

using chunk = std::array<char, chunk_size>;

/// `read()` gives the next chunk of input, empty at its end. `write(bytes)` takes output and says whether it could.
template <typename Read, typename Write>
int inflate_gzip(Read read, Write write)
{
    z_stream stream{};
    if (const int result = inflateInit2(&stream, gzip_only_window_bits); result != Z_OK)
        return result == Z_MEM_ERROR || result == Z_BUF_ERROR ? result : Z_STREAM_ERROR;
    // Made only after a successful init; it frees zlib's state on each way out, also when `write`
    // throws.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&stream, inflateEnd);

    chunk output;
    int result = Z_OK;
    while (result == Z_OK) {
        // zlib reads straight from the caller's chunk, which must stay unchanged until the next
        // `read()`.
        if (stream.avail_in == 0) {
            const std::string_view input = read();
            stream.next_in = reinterpret_cast<const Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(input.size());
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = chunk_size;
        // With the input at its end and nothing left to put out, this gives Z_BUF_ERROR: the stream is cut short.
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            return Z_DATA_ERROR;
        if (!write(std::string_view(output.data(), chunk_size - stream.avail_out)))
            return Z_STREAM_ERROR;
    }
    // Reached only through Z_STREAM_END, so the member's checksum and length have matched.
    return Z_OK;
}

int inflate_into(file_handle in, const std::string& out_path, std::uint64_t max_output)
{
    scoped_file out(file::open(out_path, "wb"));
    if (!out)
        return Z_STREAM_ERROR;
    chunk input;
    bool empty = true;
    std::uint64_t written = 0;
    const int result =
        inflate_gzip([&] { return std::string_view(input.data(), file::read(input.data(), 1, input.size(), in)); },
                     [&](std::string_view bytes) {
                         empty = empty && bytes.empty();
                         written += bytes.size();
                         // Checked before the write: with a limit of 20000, a first 16384 bytes
                         // are written and a second full chunk is refused.
                         if (max_output != 0 && written > max_output)
                             return false;
                         return bytes.empty() || file::write_all(out, bytes) == 0;
                     });
    if (result != Z_OK)
        return result;
    // Buffered bytes may fail only at the close, so its result counts too.
    return empty || out.close() != 0 ? Z_STREAM_ERROR : Z_OK;
}

} // namespace

int zlib_inflate::uncompress(std::string_view in, std::string& out)
{
    // 40000 bytes come as 16384, 16384 and 7232, then an empty view marks the end.
    const auto next_chunk = [&in] {
        const std::string_view next = in.substr(0, chunk_size);
        in.remove_prefix(next.size());
        return next;
    };
    try {
        return inflate_gzip(next_chunk, [&out](std::string_view bytes) {
            out += bytes;
            return true;
        });
    } catch (const std::bad_alloc&) {
        return Z_MEM_ERROR;
    }
}

int zlib_inflate::file_uncompress(const std::string& in_path, const std::string& out_path, std::uint64_t max_output)
{
    const scoped_file in(file::open(in_path, "rb"));
    if (!in)
        return Z_DATA_ERROR;
    const std::string aside = out_path + ".inflating";
    int result = inflate_into(in, aside, max_output);
    if (result == Z_OK && file::rename(aside, out_path) != 0)
        result = Z_STREAM_ERROR;
    if (result != Z_OK)
        file::remove(aside);
    return result;
}

int zlib_inflate::read_file(const std::string& path, std::string& out, std::uint64_t most)
{
    return file::read_whole_file(path, out, most);
}

int zlib_inflate::write_file(const std::string& path, std::string_view data)
{
    return data.empty() ? -1 : file::write_whole_file(path, data);
}

} // namespace csw::base
