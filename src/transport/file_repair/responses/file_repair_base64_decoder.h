#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"

#include <string>

namespace fdc {
class pair_writes;
}

namespace ozu {

/// Decodes base64 text line by line: a line, or each piece of 100 characters of a longer one, has a length that is
/// a multiple of 4 and ends its decoding at its first "=". Lines may end in CR LF or LF alone.
class FileRepairBase64Decoder
{
public:
    FileRepairBase64Decoder();
    virtual ~FileRepairBase64Decoder() = default;

    /// With both handles, reads the one and writes the other from their positions, then flushes the output and
    /// leaves both open; else opens the two paths itself and closes them. True when the whole input was decoded
    /// and every write, the flush and any close of its own succeeded; `md5()` is then the digest of the output.
    bool decodeBase64File(const std::string& inputPath, const std::string& outputPath, csw::base::file_handle inFile,
                          csw::base::file_handle outFile);

    /// As the parser's (`FileRepairMultipartMimeParser::guard_writes`), for the output.
    void guard_writes(const fdc::pair_writes* guard) { _pair_guard = guard; }

    /// 32 lower-case hexadecimal digits; empty until a decoding succeeds.
    const std::string& md5() const { return _md5; }

private:
    bool decode(csw::base::file_handle in, csw::base::file_handle out);

    csw::logging::logger_iface* const _logger;
    std::string _md5;
    const fdc::pair_writes* _pair_guard = nullptr;
};

} // namespace ozu
