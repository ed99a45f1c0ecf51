#include "control/service_discovery/database/content/sd_database_content.h"

#include "control/service_discovery/parsers/sd_file_counters.h"

#include <algorithm>

namespace ozu {

std::set<std::string> mpd_files_of(const sd_serviceDescription& service)
{
    std::set<std::string> files;
    for (const sd_mpd* mpd : {service._mpd.get(), service._mpdR12.get()}) {
        if (mpd && !mpd->_physical_location.empty())
            files.insert(mpd->_physical_location);
    }
    return files;
}

namespace {

using csw::base::scope_lock;

std::atomic<std::uint32_t> ServiceHandle{0};

/// Where the summary of `handle` is, or would go, in `summaries`.
template <typename Summaries>
auto summary_of(Summaries& summaries, std::int32_t handle)
{
    return std::lower_bound(summaries.begin(), summaries.end(), handle,
                            [](const auto& entry, std::int32_t wanted) { return entry.first < wanted; });
}

} // namespace

void sd_service_map_holder::copyServiceMap(sd_service_map& services) const
{
    const scope_lock lock(_mutex);
    services.clear();
    for (const auto& [handle, service] : _services)
        services.emplace_hint(services.end(), handle, *service);
}

void sd_service_map_holder::replaceServiceMap(sd_service_map services)
{
    std::map<std::int32_t, record_ptr> records;
    for (auto& entry : services)
        records.emplace_hint(records.end(), entry.first,
                             csw::base::make_shared<const sd_serviceDescription>(std::move(entry.second)));
    const scope_lock lock(_mutex);
    _services.swap(records);
    _handles_by_id.clear();
    _handles_by_type.clear();
    _holders_by_file.clear();
    _summaries.clear();
    for (const auto& [handle, service] : _services)
        index(handle, *service);
}

void sd_service_map_holder::putServiceDescription(std::int32_t handle, const sd_serviceDescription& service)
{
    // Made before the lock is taken; the record it replaces goes once the lock is left, or with the last list that
    // shares it.
    record_ptr record = csw::base::make_shared<const sd_serviceDescription>(service);
    record_ptr former;
    const scope_lock lock(_mutex);
    unindex(handle);
    record_ptr& held = _services[handle];
    former.swap(held);
    held = std::move(record);
    index(handle, *held);
}

void sd_service_map_holder::erase(std::int32_t handle)
{
    const scope_lock lock(_mutex);
    unindex(handle);
    if (_services.erase(handle) == 0)
        return;
    if (const auto at = summary_of(_summaries, handle); at != _summaries.end() && at->first == handle)
        _summaries.erase(at);
}

std::optional<sd_serviceDescription> sd_service_map_holder::find(std::int32_t handle) const
{
    const scope_lock lock(_mutex);
    const auto entry = _services.find(handle);
    if (entry == _services.end())
        return std::nullopt;
    return *entry->second;
}

std::optional<std::int32_t> sd_service_map_holder::handle_of(const std::string& id) const
{
    const scope_lock lock(_mutex);
    const auto handles = _handles_by_id.find(id);
    if (handles == _handles_by_id.end() || handles->second.empty())
        return std::nullopt;
    return *handles->second.begin();
}

bool sd_service_map_holder::holds_file(const std::string& file) const
{
    const scope_lock lock(_mutex);
    return _holders_by_file.count(file) != 0;
}

void sd_service_map_holder::index(std::int32_t handle, const sd_serviceDescription& service)
{
    _handles_by_id[service._serviceId].insert(handle);
    _handles_by_type[service.getServiceType()].insert(handle);
    service_summary summary{service._validFrom, service._validUntil, service.getServiceType(), service._serviceId,
                            service._consumptionReportAdp};
    const auto at = summary_of(_summaries, handle);
    if (at != _summaries.end() && at->first == handle)
        at->second = std::move(summary);
    else
        _summaries.emplace(at, handle, std::move(summary));
    for (const std::string& file : mpd_files_of(service))
        ++_holders_by_file[file];
}

void sd_service_map_holder::unindex(std::int32_t handle)
{
    const auto service = _services.find(handle);
    if (service == _services.end())
        return;
    const sd_serviceDescription& held = *service->second;
    if (const auto of_type = _handles_by_type.find(held.getServiceType());
        of_type != _handles_by_type.end() && of_type->second.erase(handle) != 0 && of_type->second.empty())
        _handles_by_type.erase(of_type);
    for (const std::string& file : mpd_files_of(held)) {
        if (const auto holders = _holders_by_file.find(file);
            holders != _holders_by_file.end() && --holders->second == 0)
            _holders_by_file.erase(holders);
    }
    const auto handles = _handles_by_id.find(held._serviceId);
    if (handles == _handles_by_id.end())
        return;
    handles->second.erase(handle);
    if (handles->second.empty())
        _handles_by_id.erase(handles);
}

sd_database_content::sd_database_content()
{
    ServiceHandle = 0;
    sd_file_counters::MPDCounter = 0;
    sd_file_counters::ISCounter = 0;
}

void sd_database_content::addInitSegment(csw::base::shared_ptr<sd_initSegment> segment)
{
    const scope_lock lock(_serviceDescMap.mutex());
    appendInitSegment(std::move(segment));
    ++_initSegmentsVersion;
}

void sd_database_content::appendInitSegment(csw::base::shared_ptr<sd_initSegment> segment)
{
    recountInitSegmentFiles({}, {segment->_physical_location});
    const std::string& uri = segment->getUri();
    const auto added = _initSegmentList.insert(_initSegmentList.end(), std::move(segment));
    _initSegmentsByUri.emplace(uri, added);
}

csw::base::shared_ptr<sd_initSegment>
sd_database_content::takeInitSegment(csw::base::shared_ptr<sd_initSegment> segment)
{
    const scope_lock lock(_serviceDescMap.mutex());
    const auto held = _initSegmentsByUri.find(segment->getUri());
    if (held == _initSegmentsByUri.end()) {
        appendInitSegment(std::move(segment));
        return nullptr;
    }
    recountInitSegmentFiles({(*held->second)->_physical_location}, {segment->_physical_location});
    std::swap(*held->second, segment);
    return segment;
}

void sd_database_content::countInitSegmentsChange()
{
    const scope_lock lock(_serviceDescMap.mutex());
    ++_initSegmentsVersion;
}

csw::base::shared_ptr<sd_initSegment> sd_database_content::findInitSegment(const std::string& uri) const
{
    const scope_lock lock(_serviceDescMap.mutex());
    const auto found = _initSegmentsByUri.find(uri);
    return found == _initSegmentsByUri.end() ? nullptr : *found->second;
}

std::uint64_t sd_database_content::initSegmentsVersion() const
{
    const scope_lock lock(_serviceDescMap.mutex());
    return _initSegmentsVersion;
}

bool sd_database_content::holdsInitSegmentFile(const std::string& file) const
{
    const scope_lock lock(_serviceDescMap.mutex());
    return _initSegmentFiles.count(file) != 0;
}

void sd_database_content::recountInitSegmentFiles(const std::vector<std::string>& left,
                                                  const std::vector<std::string>& taken)
{
    for (const std::string& file : taken)
        ++_initSegmentFiles[file];
    for (const std::string& file : left) {
        if (const auto count = _initSegmentFiles.find(file); count != _initSegmentFiles.end() && --count->second == 0)
            _initSegmentFiles.erase(count);
    }
}

bool sd_database_content::holdsUnusedFile(const std::string& file) const
{
    return _unusedFileCounts.count(file) != 0;
}

void sd_database_content::pushUnusedFile(std::string file)
{
    ++_unusedFileCounts[file];
    _unusedFileList.push_back(std::move(file));
}

void sd_database_content::setUnusedFiles(std::vector<std::string> files)
{
    _unusedFileCounts.clear();
    for (const std::string& file : files)
        ++_unusedFileCounts[file];
    _unusedFileList = std::move(files);
}

std::vector<std::string> sd_database_content::takeNewestUnusedFiles(std::size_t count)
{
    std::vector<std::string> taken;
    for (; !_unusedFileList.empty() && taken.size() < count; _unusedFileList.pop_back()) {
        if (const auto held = _unusedFileCounts.find(_unusedFileList.back()); --held->second == 0)
            _unusedFileCounts.erase(held);
        taken.push_back(std::move(_unusedFileList.back()));
    }
    return taken;
}

std::uint32_t sd_database_content::getMPDCounter()
{
    return sd_file_counters::MPDCounter;
}

std::uint32_t sd_database_content::getISCounter()
{
    return sd_file_counters::ISCounter;
}

std::uint32_t sd_database_content::getServiceHandleCounter()
{
    return ServiceHandle;
}

void sd_database_content::setMPDCounter(std::uint32_t value)
{
    sd_file_counters::MPDCounter = value;
}

void sd_database_content::setISCounter(std::uint32_t value)
{
    sd_file_counters::ISCounter = value;
}

void sd_database_content::setServiceHandleCounter(std::uint32_t value)
{
    ServiceHandle = value;
}

std::int32_t sd_database_content::takeNextServiceHandle()
{
    return static_cast<std::int32_t>(++ServiceHandle);
}

} // namespace ozu
