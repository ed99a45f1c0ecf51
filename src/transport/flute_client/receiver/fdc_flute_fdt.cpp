#include "transport/flute_client/receiver/fdc_flute_fdt.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/text_utils.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_main.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_r12.h"
#include "transport/flute_client/FDT_schema/fdt_rfc3926.h"

namespace fdc::flute {
namespace {

using ozu::ozu_utils::startsWith;

csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view name_end = " \t\r\n/<>=";

/// Of a document, a line shows so many bytes at most: a sender's instance may be megabytes long.
constexpr std::size_t dumped_bytes = 256;

void dump(std::string_view text)
{
    OZU_DEBUG(logger, "FDT  DUMP: ", text.substr(0, dumped_bytes), text.size() > dumped_bytes ? "..." : "", " (",
              text.size(), " bytes)");
}

/// The text less the zero bytes that fill up its last symbol.
std::string_view without_padding(std::string_view text, std::uint64_t transfer_length)
{
    return transfer_length < text.size() ? text.substr(0, text.find('\0', transfer_length)) : text;
}

/// Where the name of the first start tag from `position` on begins, or `npos`. The text need not be well-formed.
std::size_t find_start_tag(std::string_view text, std::size_t position)
{
    while ((position = text.find('<', position)) != npos) {
        const std::string_view markup = text.substr(++position);
        if (startsWith(markup, "!--"))
            position = text.find("-->", position);
        else if (startsWith(markup, "![CDATA["))
            position = text.find("]]>", position);
        else if (startsWith(markup, "?"))
            position = text.find("?>", position);
        else if (!startsWith(markup, "!") && !startsWith(markup, "/"))
            break;
    }
    return position;
}

std::string_view name_at(std::string_view text, std::size_t position)
{
    const std::string_view rest = text.substr(position);
    return rest.substr(0, rest.find_first_of(name_end));
}

bool has_delimiter_element(std::string_view text)
{
    for (std::size_t tag = find_start_tag(text, 0); tag != npos; tag = find_start_tag(text, tag)) {
        const std::string_view name = name_at(text, tag);
        const std::size_t colon = name.find(':');
        if (name.substr(colon == npos ? 0 : colon + 1) == "delimiter")
            return true;
    }
    return false;
}

/// The text, with the RFC 3926 schema's own namespace wherever the root element declares the FDT namespace.
std::string with_rfc3926_namespace(std::string_view text)
{
    std::size_t position = find_start_tag(text, 0);
    if (position == npos)
        return std::string(text);
    position += name_at(text, position).size();

    std::string rewritten;
    std::size_t copied = 0;
    for (;;) {
        ozu::ozu_utils::skipWhitespace(text, position);
        const std::string_view attribute = name_at(text, position);
        const std::size_t open = attribute.empty() ? npos : text.find_first_of("\"'", position);
        const std::size_t close = open == npos ? npos : text.find(text[open], open + 1);
        if (close == npos)
            return rewritten.append(text.substr(copied));

        const bool declares = attribute == "xmlns" || startsWith(attribute, "xmlns:");
        if (declares && text.substr(open + 1, close - open - 1) == FDT::fdt_namespace) {
            rewritten.append(text.substr(copied, open + 1 - copied)).append(FDT3926::rfc3926_namespace);
            copied = close;
        }
        position = close + 1;
    }
}

} // namespace

bool fdt_document_parser::parse_fdt_document(std::string_view payload, std::uint64_t transfer_length)
{
    const std::string text = csw::base::concat(payload, '\n');
    // A fault of form or of the bounds is the text's own, met again by every schema: only a schema's refusal leaves
    // another generation to try.
    const bool parsed =
        parse_as_r12(text, transfer_length) || (_fault.empty() && parse_as_older(text, transfer_length));
    OZU_DEBUG(logger, "DELETE :: Parse the FDT leaving with status  ", parsed ? 0 : -1);
    return parsed;
}

bool fdt_document_parser::parse_as_r12(const std::string& text, std::uint64_t transfer_length)
{
    OZU_DEBUG(logger, "Parse the FDT with new R12 schema");
    dump(text);
    try {
        _r12Document = FDT_R12::FDT_Instance_paggr.parse(without_padding(text, transfer_length));
        return true;
    } catch (const xml::parser::xml& error) {
        refused(error);
        return false;
    } catch (const xml::parser::exception&) {
        return false; // No fault yet: it may be of an older generation.
    }
}

bool fdt_document_parser::parse_as_older(const std::string& text, std::uint64_t transfer_length)
{
    try {
        if (const std::string_view document = without_padding(text, transfer_length); has_delimiter_element(document)) {
            OZU_DEBUG(logger, "Parse the FDT with new schema");
            dump(text);
            _mainDocument = FDT::FDT_Instance_paggr.parse(document);
        } else if (ozu::OzuParamsManager::getInstance()->getisOldFdtSchemaEnabled()) {
            parse_as_rfc3926(with_rfc3926_namespace(text), transfer_length);
        }
        // Without a delimiter and with the RFC 3926 schema off, the instance is parsed but gives no document: the
        // session then tells that its schema is not supported, and drops it.
        return true;
    } catch (const xml::parser::exception& error) {
        refused(error);
        return false;
    }
}

void fdt_document_parser::refused(const xml::parser::exception& error)
{
    _fault = csw::base::concat(error.line(), ":", error.column(), " : ", error.text());
}

void fdt_document_parser::parse_as_rfc3926(const std::string& text, std::uint64_t transfer_length)
{
    const std::string_view document = without_padding(text, transfer_length);
    dump(text);
    OZU_DEBUG(logger, "SIZE of FDT : ", text.size());
    OZU_DEBUG(logger, "size L: ", document.size() + 1);
    OZU_DEBUG(logger, "Parse the FDT with old schema");
    _rfc3926Document = FDT3926::FDT_Instance_paggr.parse(document);
}

} // namespace fdc::flute
