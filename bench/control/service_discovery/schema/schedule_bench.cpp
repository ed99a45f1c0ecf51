/*
 * Builds a synthetic schedule of about 1 MiB in memory and compares the processor time of the
 * schedule reader with that of bare expat on the same text. The text is made once and checked once
 * with both parsers before any timing starts. Each iteration then times one expat pass and one
 * full read. The two sums give the reported ratio, and the benchmark is marked as failed when that
 * ratio exceeds the limit.
 */
#include "bench/figure.h"
#include "control/service_discovery/schema/schedule_description.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <ctime>

namespace {

constexpr std::size_t document_size = 1 << 20;
constexpr std::size_t files_per_service = 8;
// Size of the decoded checksum; the attribute in the text is 24 characters long.
constexpr std::size_t md5_size = 16;
/// Reading may take this many times as long as tokenizing.
constexpr double allowed_ratio = 3;

// The r11, r12 and sv prefixes are declared on the root element in large_schedule, so this
// fragment does not parse by itself with namespace processing.
std::string service_schedule(int number)
{
    const std::string id = std::to_string(number);
    std::string text = R"(
  <serviceSchedule serviceId="urn:example:service:)" +
                       id + R"(" serviceClass="urn:example:news">
    <sessionSchedule>
      <start>2024-03-05T07:00:00+02:00</start>
      <stop>2024-03-05T08:00:00.5Z</stop>
      <reoccurencePattern>daily</reoccurencePattern>
      <numberOfTimes>30</numberOfTimes>
      <index>)" + id + R"(</index>
      <sv:delimiter>0</sv:delimiter>
      <r12:recurrenceAndMonitoring mode="true"><r12:interval>PT15M</r12:interval></r12:recurrenceAndMonitoring>
      <sv:delimiter>0</sv:delimiter>
    </sessionSchedule>)";
    for (std::size_t file = 0; file < files_per_service; ++file) {
        text += R"(
    <fileSchedule r11:sessionId="192.0.2.1:7" r11:fileMD5="1B2M2Y8AsgTpgAmY7PhCfg==">
      <fileURI>http://example.com/news/)" +
                id + "/clip" + std::to_string(file) + R"(.mp4</fileURI>
      <deliveryInfo start="2024-03-05T07:10:00Z" end="2024-03-05T07:20:00Z"/>
      <deliveryInfo start="2024-03-05T07:40:00Z" end="2024-03-05T07:50:00Z"/>
      <sv:delimiter>0</sv:delimiter>
    </fileSchedule>)";
    }
    return text + "\n  </serviceSchedule>";
}

std::string large_schedule()
{
    std::string text = R"(<scheduleDescription xmlns="urn:3gpp:metadata:2011:MBMS:scheduleDescription"
    xmlns:r11="urn:3gpp:metadata:2012:MBMS:scheduleDescription"
    xmlns:r12="urn:3gpp:metadata:2013:MBMS:scheduleDescription"
    xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion">
  <sv:schemaVersion>1</sv:schemaVersion>)";
    // The size is tested before each append, so the text ends at or just above 1 MiB. Ids run from
    // 0 without gaps, which is_read_whole relies on.
    for (int number = 0; text.size() < document_size; ++number)
        text += service_schedule(number);
    return text + "\n</scheduleDescription>";
}

/// Expat alone, with namespace processing and handlers that do nothing. Whether it took the whole text.
bool tokenize(const std::string& text)
{
    XML_Parser expat = XML_ParserCreateNS(nullptr, ' ');
    // With no handlers set, expat would skip the calls and the preparation of their arguments, and
    // the baseline would be too cheap.
    XML_SetElementHandler(
        expat, [](void*, const char*, const char**) {}, [](void*, const char*) {});
    XML_SetCharacterDataHandler(expat, [](void*, const char*, int) {});
    // XML_TRUE marks the text as final, so an element left open counts as an error.
    const bool whole = XML_Parse(expat, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(expat);
    return whole;
}

/// Whether the reader has kept every schedule of the text, so that the times compare like with like.
bool is_read_whole(const std::string& text)
{
    const auto read = scheduleDescription_r12::scheduleDescription_paggr.parse(text);
    const auto& services = read->serviceSchedule();
    // Keeps back() off an empty list and size() - 1 from wrapping around.
    if (services.size() < 2)
        return false;
    const auto& last = services.back();
    // With 300 services the last id must end in 299; a service dropped before it leaves 299 and
    // the expected id becomes 298, so the comparison fails.
    return last.serviceId() == "urn:example:service:" + std::to_string(services.size() - 1) &&
           last.sessionSchedule().size() == 1 && last.fileSchedule().size() == files_per_service &&
           last.fileSchedule().back().fileMD5_present() && last.fileSchedule().back().fileMD5()->size() == md5_size;
}

template <class Work>
double processor_seconds(Work work)
{
    const std::clock_t start = std::clock();
    work();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

/// Tokenizes and reads in turn, so that the machine's load weighs on both alike. The reported time is the reading's.
void read_schedule(benchmark::State& state)
{
    const std::string text = large_schedule();
    if (!tokenize(text) || !is_read_whole(text)) {
        state.SkipWithError("the schedule is not read whole");
        return;
    }
    double tokenizing = 0;
    double reading = 0;
    for (auto _ : state) {
        tokenizing += processor_seconds([&] { tokenize(text); });
        const double seconds =
            processor_seconds([&] { scheduleDescription_r12::scheduleDescription_paggr.parse(text); });
        state.SetIterationTime(seconds);
        reading += seconds;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["times_tokenizing"] = reading / tokenizing;
    const double runs = static_cast<double>(state.iterations());
    ozu::bench::figure("schedule/read_1MB", 1e3 * reading / runs, "ms", 1e3 * tokenizing / runs, "<=3x");
    // Compares the sums over all iterations: 1 s of tokenizing allows up to 3 s of reading.
    if (reading > allowed_ratio * tokenizing)
        state.SkipWithError("reading takes more than three times as long as tokenizing");
}
BENCHMARK(read_schedule)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace
