#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/xml_binding/errors.h"
#include "transport/flute_client/interface/fdt_callback_interface.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fdc::flute {

/// Reads one complete FDT instance, and finds out its schema generation on the way.
///
/// Rel-12 is tried first. A document that its schema refuses is tried as the 3GPP main schema if it has a `delimiter`
/// element, and otherwise as RFC 3926, provided that the parameter isOldFdtSchemaEnabled is on. A document that is not
/// well-formed or exceeds the bounds of a document is refused at once: each generation would read it to the same fault,
/// and a sender's instance of several megabytes would cost a read for each.
class fdt_document_parser
{
public:
    /// The document ends at the first zero byte from `transfer_length` on, if there is one. False when its form or its
    /// size was refused, or when a second schema was tried and refused it too; when there was none to try, true
    /// without a document.
    bool parse_fdt_document(std::string_view payload, std::uint64_t transfer_length);

    /// Why the document was refused, for a log line: where, and what; empty after success.
    const std::string& fault() const { return _fault; }

    // At most one of the three is set.
    csw::base::shared_ptr<FDT::FDT_InstanceType> _mainDocument;
    csw::base::shared_ptr<FDT3926::FDT_Instance> _rfc3926Document;
    csw::base::shared_ptr<FDT_R12::FDT_InstanceType> _r12Document;

private:
    bool parse_as_r12(const std::string& text, std::uint64_t transfer_length);
    bool parse_as_older(const std::string& text, std::uint64_t transfer_length);
    void parse_as_rfc3926(const std::string& text, std::uint64_t transfer_length);
    void refused(const xml::parser::exception& error);

    std::string _fault;
};

} // namespace fdc::flute
