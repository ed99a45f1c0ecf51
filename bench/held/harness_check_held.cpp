// A check of the harness itself, run only when OZU_BENCH_HELD_CHECK is set: a table that writes itself whole once in
// every sixteen adds, as a store that folds its log each few changes would. Its median add costs one entry at every
// fill; the mean, the whole table over sixteen, and so doubles with the table and fails its limits, by time and by
// memory.
#include "bench/held/held.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::size_t written_every = 16;

subject whole_write_subject()
{
    subject s;
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        auto table = std::make_shared<std::vector<std::string>>();
        for (std::size_t n = 0; n < entries; ++n)
            table->push_back("entry " + std::to_string(n) + std::string(48, 'e'));
        return std::vector<event>{
            {"add_one", false,
             [table](std::size_t i) {
                 table->push_back("entry " + std::to_string(i) + std::string(48, 'e'));
                 if (i % written_every != 0)
                     return;
                 std::string whole;
                 for (const std::string& entry : *table)
                     whole += entry;
                 std::FILE* file = std::tmpfile();
                 if (file) {
                     std::fwrite(whole.data(), 1, whole.size(), file);
                     std::fclose(file);
                 }
             }},
        };
    };
    return s;
}

[[maybe_unused]] const int registered =
    std::getenv("OZU_BENCH_HELD_CHECK") ? add("harness_check", whole_write_subject) : 0;

} // namespace
} // namespace ozu::bench::held
