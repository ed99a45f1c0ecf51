/*
 * Each event here builds its whole line in its constructor, by handing its tag, labels and values
 * to `text_event` in the order they are to be read. The events with fixed fields are complete from
 * then on. Those derived from `sd_free_text_event` also keep their tag, so that their text can be
 * replaced later while the tag stays in front.
 */
#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <string_view>

// The events of service discovery that go to the text log alone.

namespace ozu {

struct sd_notify_event : csw::logging::text_event
{
    explicit sd_notify_event(int32_t type) : text_event({"[SD_NOTIFY_EVENT]", "notification type:", type}) {}
};

struct sd_inband_update_event : csw::logging::text_event
{
    sd_inband_update_event(int32_t service_id, std::string_view uri, std::string_view location)
        : text_event({"[SD_INBAND_UPDATE_EVENT]", "service id:", service_id, "uri:", uri, "location:", location})
    {}
};

struct sd_new_file_available_event : csw::logging::text_event
{
    sd_new_file_available_event(std::string_view location, std::string_view path)
        : text_event({"[SD_NEW_FILE_AVAILABLE_EVENT]", "file location:", location, "file path", path})
    {}
};

struct sd_file_previously_downloaded_event : csw::logging::text_event
{
    sd_file_previously_downloaded_event(int32_t service_id, std::string_view path, std::string_view location)
        : text_event({"[SD_FILE_PREVIOUSLY_DOWNLOADED_EVENT]", "service id:", service_id, "path:", path,
                      "location:", location})
    {}
};

struct sd_service_update_event : csw::logging::text_event
{
    sd_service_update_event(int32_t added, int32_t updated)
        : text_event({"[SD_SERVICE_UPDATE_EVENT]", "No of services added:", added, " No of services updated:", updated})
    {}
};

/// A tag and any text.
class sd_free_text_event : public csw::logging::text_event
{
public:
    // Rebuilds the line from the tag instead of appending, so a second call replaces the text of
    // the first. The tag has to bring its own trailing space, as the text follows it directly.
    void set_text(std::string_view text) { _text = csw::base::concat(_tag, text); }

protected:
    sd_free_text_event(const char* tag, std::string_view text) : text_event({tag, text}), _tag(tag) {}

private:
    // Only the pointer is kept, so the characters must outlive the event. The derived events pass
    // string literals, which last as long as the program.
    const char* _tag;
};

struct sd_bootstrap_event : sd_free_text_event
{
    // With the default, an event can be made before its text is known and filled through
    // `set_text`.
    explicit sd_bootstrap_event(std::string_view text = {}) : sd_free_text_event("[SD_BOOTSTRAP_EVENT] ", text) {}
};

struct sd_announcement_event : sd_free_text_event
{
    explicit sd_announcement_event(std::string_view text = {}) : sd_free_text_event("[SD_ANNOUNCEMENT_DATA] ", text) {}
};

struct sd_announcement_parsing_event : sd_free_text_event
{
    explicit sd_announcement_parsing_event(std::string_view text = {})
        : sd_free_text_event("[SD_ANNOUNCEMENT_PARSE] ", text)
    {}
};

} // namespace ozu
