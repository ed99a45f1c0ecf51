// What the parameter files cost to read by their shape: the stored PLMN file, whose operating PLMNs are kept without
// duplicates.
#include "bench/cost/cost.h"
#include "control/ozu_params/plmn/ozu_plmn_data_packer_unpacker.h"
#include "foundation/xml_binding/bounds.h"

#include <string>

namespace {

using ozu::bench::cost::reader;

const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                         "\n"
                         R"(<p:PLMNList xmlns:p="urn:norvane:PRYL:OperatingPLMN">)"
                         "\n<CellPLMN><MCC>310</MCC><MNC>260</MNC></CellPLMN>\n<OperatingPLMNList>\n";
const std::string tail = "</OperatingPLMNList>\n</p:PLMNList>\n";

std::string plmn(std::size_t mcc, std::size_t mnc)
{
    return "  <PLMN>\n    <MCC>" + std::to_string(mcc) + "</MCC>\n    <MNC>" + std::to_string(mnc) +
           "</MNC>\n  </PLMN>\n";
}

/// A file of about `bytes` bytes whose `n`th PLMN is `pick(n)`.
template <typename Pick>
std::string plmn_file(std::size_t bytes, Pick pick)
{
    std::string text = head;
    for (std::size_t n = 0; text.size() + 64 + tail.size() <= bytes; ++n)
        text += pick(n);
    return text + tail;
}

reader plmn_reader()
{
    reader r;
    r.bound = xml::bounds::size;
    // Every PLMN of the world's operators a few times over: distinct, as a real list is.
    r.plain = [](std::size_t bytes) {
        return plmn_file(bytes, [](std::size_t n) { return plmn(200 + n / 1000, n % 1000); });
    };
    r.hostile = {
        {"one_plmn_repeated",
         [](std::size_t bytes) { return plmn_file(bytes, [](std::size_t) { return plmn(310, 260); }); }},
        {"pairs_of_duplicates",
         [](std::size_t bytes) {
             return plmn_file(bytes, [](std::size_t n) { return plmn(200 + n / 2000, n / 2 % 1000); });
         }},
        {"long_numbers",
         [](std::size_t bytes) {
             return plmn_file(bytes,
                              [](std::size_t n) { return plmn(10'000'000'000 + n, 18'446'744'073'709'551'000U); });
         }},
    };
    r.read = [](const std::string& input) {
        ozu::ozu_plmn_data data;
        ozu::ozu_plmn_data_xsde_packer_unpacker().unpack(input, data);
    };
    return r;
}

} // namespace

OZU_COST_READER(plmn_file, plmn_reader);
