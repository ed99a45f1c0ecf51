// The XML binding's reader and writer over one element of many siblings: an FDT instance of the plain schema, whose
// files are the one element that repeats, read from its text and written from its record. Each names every sibling.
// Its bound is 65,536 files, some 3 MB of text, within the bounds of one document.
#include "bench/held/held.h"
#include "foundation/common/csw/concat.h"
#include "transport/flute_client/FDT_schema/fdt_rfc3926.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

std::string instance_of(std::size_t files)
{
    std::string text =
        csw::base::concat(R"(<FDT-Instance xmlns=")", FDT3926::rfc3926_namespace, R"(" Expires="3908988800">)");
    for (std::size_t n = 0; n < files; ++n)
        text += csw::base::concat(R"(<File Content-Location="f/)", n, R"(" TOI=")", n + 1, R"("/>)");
    return text + "</FDT-Instance>";
}

subject xml_siblings_subject()
{
    subject s;
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        const auto text = std::make_shared<const std::string>(instance_of(entries));
        const std::shared_ptr<const FDT3926::FDT_Instance> record = FDT3926::FDT_Instance_paggr.parse(*text);
        return std::vector<event>{
            {"read_of_many_siblings", true,
             [text](std::size_t) { benchmark::DoNotOptimize(FDT3926::FDT_Instance_paggr.parse(*text)); }},
            {"write_of_many_siblings", true,
             [record](std::size_t) { benchmark::DoNotOptimize(FDT3926::FDT_Instance_paggr.serialize(*record)); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(xml_binding_siblings, xml_siblings_subject);

} // namespace
} // namespace ozu::bench::held
