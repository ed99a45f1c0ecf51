#pragma once

namespace fdc::fec {

/// Hears whether a sub-block was read.
class FECRODReaderResponseInterface
{
public:
    virtual ~FECRODReaderResponseInterface() = default;

    virtual void file_reader_response(bool success) = 0;
};

} // namespace fdc::fec
