/*
 * Turns a base64 text file into its decoded bytes and keeps the MD5 of the output. Characters are
 * gathered into pieces that end at a line end or at the length limit, and each piece is decoded
 * and written on its own, so memory use does not grow with the line length. The digest changes
 * only when a whole decoding succeeds.
 */
#include "transport/file_repair/responses/file_repair_base64_decoder.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/encoding_utils.h"
#include "transport/file_repair/responses/body_io.h"

namespace ozu {
namespace {

// Being a multiple of 4, this never cuts through a base64 group: a line of 240 characters is
// decoded as 100, 100 and 40.
constexpr std::size_t piece_length = 100;

} // namespace

FileRepairBase64Decoder::FileRepairBase64Decoder() : _logger(csw::logging::get_logger(log_tag::ozu_fr)) {}

bool FileRepairBase64Decoder::decode(csw::base::file_handle in_file, csw::base::file_handle out_file)
{
    file_repair_io::body_reader in(in_file);
    file_repair_io::body_writer out(out_file, _pair_guard);
    std::string piece;
    std::string bytes;
    const auto decode_piece = [&] {
        if (piece.empty())
            return true;
        const bool decoded = ozu_utils::base64Decode(piece, bytes);
        piece.clear();
        return decoded && out.write(bytes);
    };
    char byte = 0;
    while (in.get(byte)) {
        if (byte == '\n') {
            if (!piece.empty() && piece.back() == '\r')
                piece.pop_back();
            if (!decode_piece())
                return false;
            continue;
        }
        // A CR that no LF follows is no base64 character.
        if (piece.size() > piece_length)
            return false;
        // A full piece waits for the next byte. A CR is still appended, making 101 characters,
        // because an LF may follow and remove it; anything else after that CR is refused above.
        if (piece.size() == piece_length && byte != '\r' && !decode_piece())
            return false;
        piece += byte;
    }
    if (!piece.empty() && piece.back() == '\r')
        return false;
    // The order matters: the last piece may have no line end and must be written before the flush,
    // and the digest is taken only after both have succeeded.
    return !in.failed() && decode_piece() && out.finish() && (_md5 = out.md5_hex(), true);
}

bool FileRepairBase64Decoder::decodeBase64File(const std::string& inputPath, const std::string& outputPath,
                                               csw::base::file_handle inFile, csw::base::file_handle outFile)
{
    csw::base::scoped_file own_in;
    csw::base::scoped_file own_out;
    // A single handle is not enough: it is then ignored and both paths are opened.
    if (inFile && outFile) {
        OZU_ERROR(_logger, "Platform manager code directly assign file pointers", outputPath);
    } else {
        own_in.reset(csw::base::file::open(inputPath, "rb"));
        if (!own_in) {
            OZU_ERROR(_logger, "Unable to open file ", inputPath);
            return false;
        }
        own_out.reset(csw::base::file::open(outputPath, "wb"));
        if (!own_out) {
            OZU_ERROR(_logger, "Unable to open file ", outputPath);
            return false;
        }
        inFile = own_in;
        outFile = own_out;
    }
    // `decode` sets the digest before the output is closed, so a failing close has to put the
    // earlier one back.
    const std::string earlier = _md5;
    const bool decoded = decode(inFile, outFile);
    own_in.close();
    const bool closed = own_out.close() == 0;
    if (!closed)
        OZU_ERROR(_logger, "File close failed for base64 decoder");
    if (!decoded)
        OZU_ERROR(_logger, "File repair base64 decoding is not completed correctly");
    if (!decoded || !closed) {
        _md5 = earlier;
        return false;
    }
    OZU_INFO(_logger, "Calculated MD5 of the File Repair Base64 decoder is ", _md5);
    return true;
}

} // namespace ozu
