#pragma once

#include "control/platform_services/interface/http_messages.h"
#include "services/reception_reporting/reception_reporting.h"

namespace ozu {

/// What tests see of the component's inside: its state, and its steps called one at a time under its lock.
///
///     reception_reporting_access inside(*component);
///     inside.make_sampling_decision(7);
///     EXPECT_TRUE(inside.decisions().at(7).shouldCollect);
class reception_reporting_access
{
public:
    explicit reception_reporting_access(reception_reporting& component) : rr(component) {}

    auto& decisions() { return rr._reporting_decision_map; }
    auto& queues() { return rr._reception_report_service_map; }
    auto& timers() { return rr._timerIdKeysToServiceIdValues; }
    /// The timer records of a service, in the order they were scheduled.
    std::vector<timer_data> timer_list(std::int32_t serviceId)
    {
        std::vector<timer_data> records;
        for (const auto& [timerId, record] : rr._timerIdKeysToServiceIdValues[serviceId])
            records.push_back(record);
        return records;
    }
    auto& adps() { return rr._serviceToAdpMap; }
    auto& service_ids() { return rr._serviceIdsMap; }
    auto& metrics() { return rr._serviceToMetricsMap; }
    auto& ids() { return rr._serviceIdsMap; }
    auto& retries() { return rr._retry_map; }
    auto& counts() { return rr._count_info_map; }
    /// By service, the reports that its last stored file left out.
    const auto& unstored() const { return rr._unstored_reports; }
    const std::string& client_id() const { return rr._clientId; }
    bool adp_params_available() const { return rr._adpParamsAvailable; }
    std::size_t schedule_registrations() const
    {
        return rr._fileScheduleHandles.size() + rr._sessionScheduleHandles.size();
    }

    // The steps, each under the component's lock as its callers hold it.
    template <class Step, class... Arguments>
    auto step(Step step, Arguments&&... arguments)
    {
        csw::base::scope_lock hold(rr._mutex);
        return (rr.*step)(std::forward<Arguments>(arguments)...);
    }
    void make_sampling_decision(std::int32_t serviceId)
    {
        step(&reception_reporting::make_sampling_decision, serviceId, rr.current_time());
    }
    void aggregate_reports(std::int32_t serviceId) { step(&reception_reporting::aggregate_reports, serviceId); }
    void schedule_timer(std::int32_t serviceId, std::uint64_t seconds, bool sampling, bool retry, bool offset,
                        std::int32_t index = 0, const std::string& uri = "", const std::string& file = "")
    {
        step(&reception_reporting::schedule_timer, serviceId, seconds, sampling, retry, uri, file, index, offset);
    }
    void process_timer_event(std::uint64_t timerId) { step(&reception_reporting::process_timer_event, timerId); }
    void kill_sampling_timers(std::int32_t serviceId) { step(&reception_reporting::kill_sampling_timers, serviceId); }
    void schedule_first_sampling(std::int32_t serviceId)
    {
        step(&reception_reporting::schedule_first_sampling, serviceId);
    }
    bool is_idle() { return step(&reception_reporting::isIdle); }
    /// Enters a record of a file that waits, as a post or a restore does, without posting it.
    void keep_retry(std::int32_t serviceId, retry_info record)
    {
        step(&reception_reporting::keep_retry, serviceId, record);
    }
    /// Posts a report file of the service, which then waits for its answer or its retry.
    void upload_file(std::int32_t serviceId, const std::string& fileName)
    {
        step(&reception_reporting::upload_mime_file, serviceId, fileName);
    }
    /// The name that the service's next report file takes; a file of no reports is not written.
    std::string name_report_file(std::int32_t serviceId)
    {
        rr_report_queue none;
        std::string fileName;
        step(&reception_reporting::write_report_file, serviceId, none, true, fileName);
        return fileName;
    }
    /// Gives the service its empty queues and writes its stored file.
    void add_and_persist(std::int32_t serviceId)
    {
        step(&reception_reporting::add_report_queues_for_serviceId, serviceId);
        step(&reception_reporting::persist_data_for_serviceId, serviceId);
    }
    /// Writes the service's stored file, as every change does.
    void persist(std::int32_t serviceId) { step(&reception_reporting::persist_data_for_serviceId, serviceId); }
    /// Reads one service's stored payload, as the start does after its checks.
    bool unpack_service(csw::base::byte_stream_reader& reader, std::int32_t serviceId)
    {
        return step(&reception_reporting::unpack_data_for_serviceId, reader, serviceId, std::vector<std::string>{},
                    nullptr);
    }
    /// What the next start reads of the service: each report's persisted form, then each name of a file to retry.
    std::vector<std::string> read_stored(std::int32_t serviceId) { return rr.read_stored_service(serviceId); }
    /// The bytes that the service's stores have written, whole files and records of its log of changes, since its
    /// entry was made (at its first store after a start).
    std::uint64_t stored_bytes_written(std::int32_t serviceId)
    {
        csw::base::scope_lock hold(rr._mutex);
        const auto found = rr._stored_files.find(serviceId);
        return found == rr._stored_files.end() ? 0 : found->second.whole_bytes + found->second.log.bytes_written();
    }
    /// Of those, the bytes of whole files.
    std::uint64_t whole_bytes_written(std::int32_t serviceId)
    {
        csw::base::scope_lock hold(rr._mutex);
        const auto found = rr._stored_files.find(serviceId);
        return found == rr._stored_files.end() ? 0 : found->second.whole_bytes;
    }
    void validate(const std::map<std::int32_t, csw::base::shared_ptr<sd_adp>>& input,
                  std::map<std::int32_t, csw::base::shared_ptr<sd_adp>>& output)
    {
        step(&reception_reporting::validate_adp_service_uris, input, output);
    }
    /// An answer as the HTTP client hands it over, whether or not a post of that id is out.
    void post_response(const http_response& response) { rr.http_post_response(response); }
    void post_not_initiated(std::uint32_t messageId) { rr.http_postrequest_notInitiated(messageId, ""); }
    static std::uint64_t random_share(std::uint64_t period) { return reception_reporting::random_share(period); }
    static std::uint32_t report_mode_of(const PostReceptionReporting& p)
    {
        return reception_reporting::report_mode_of(p);
    }

private:
    reception_reporting& rr;
};

} // namespace ozu
