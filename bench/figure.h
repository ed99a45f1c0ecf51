// The figures that a benchmark is held to, for the table that scripts/bench prints after the runs.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ozu::bench {

/// No baseline: the figure stands alone.
constexpr double none = NAN;

/// Lines of "FIGURE <name> <measured> <unit> <baseline> <limit>", printed when the program ends. The last record of
/// a name wins, so that of a benchmark that is run a few times to choose its iterations only the final run counts.
/// Not thread-safe: records come from a benchmark's main thread.
class figures
{
public:
    figures(const figures&) = delete;
    figures& operator=(const figures&) = delete;

    static figures& instance()
    {
        static figures all;
        return all;
    }

    void record(const std::string& name, std::string line)
    {
        for (auto& [known, last] : _lines) {
            if (known == name) {
                last = std::move(line);
                return;
            }
        }
        _lines.emplace_back(name, std::move(line));
    }

private:
    figures() = default;
    ~figures()
    {
        for (const auto& [name, line] : _lines)
            std::printf("FIGURE %s\n", line.c_str());
        std::fflush(stdout);
    }

    std::vector<std::pair<std::string, std::string>> _lines;
};

/// Records a figure. `name` and `unit` have no blanks. `limit` is what the system is held to: "<=2x" or ">=0.7x"
/// bound the ratio of measured to baseline, "<0.5", "<=64" or "=0" the measured value itself, and "-" nothing.
inline void figure(const std::string& name, double measured, const std::string& unit, double baseline = none,
                   const std::string& limit = "-")
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %.6g %s %.6g ", measured, unit.c_str(), baseline);
    figures::instance().record(name, name + numbers + limit);
}

} // namespace ozu::bench
