/*
 * Breaks the text of an unusable part into parsing events between a start and an end marker. Text
 * before the first angle bracket goes out line by line, the rest piece by piece as tags and the
 * text between them. One piece_log takes both, so they share a single budget, while the markers
 * are logged directly and do not count.
 */
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/manager/sd_parser_multipartMime.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/utils/text_utils.h"

#include <vector>

namespace ozu {
namespace {

constexpr auto npos = std::string_view::npos;
constexpr char brackets[] = "<>";

void logParseAnnouncementError(std::string_view text)
{
    csw::logging::log_event(sd_announcement_parsing_event(text));
}

/// Logs the pieces of one fragment up to their bound, and counts the rest.
class piece_log
{
public:
    void operator()(std::string_view piece)
    {
        // Pieces of only spaces and line feeds are dropped before the count, so the gaps between
        // indented tags use up no budget.
        if (piece.find_first_not_of(" \n") == npos)
            return;
        if (++_pieces <= sd_parser_multipartMime::told_pieces)
            logParseAnnouncementError(piece.substr(0, csw::logging::excerpt_limit));
    }

    ~piece_log()
    {
        if (_pieces > sd_parser_multipartMime::told_pieces)
            logParseAnnouncementError(
                csw::base::concat(_pieces - sd_parser_multipartMime::told_pieces, " more pieces not logged"));
    }

private:
    std::size_t _pieces = 0;
};

void log_lines(std::string_view text, piece_log& log)
{
    std::vector<std::string_view> lines;
    ozu_utils::tokenize(text, "\n", lines);
    for (const std::string_view line : lines)
        log(line);
}

/// `markup` begins with a bracket. Whichever way they point, the brackets open and close a tag in turn.
void log_markup(std::string_view markup, piece_log& log)
{
    logParseAnnouncementError("<![CDATA[");
    bool in_tag = true;
    // The search starts at 1 because position 0 holds the bracket found last. "<a>x</a>" gives
    // "<a>", "x" and "</a>".
    for (std::size_t next; (next = markup.find_first_of(brackets, 1)) != npos; in_tag = !in_tag) {
        log(in_tag ? markup.substr(0, next + 1) : markup.substr(1, next - 1));
        markup.remove_prefix(next);
    }
    logParseAnnouncementError("]]>");
}

} // namespace

void sd_parser_multipartMime::logMIMEFragment(std::string_view fragment)
{
    logParseAnnouncementError("ERROR-FRAGMENT START");
    {
        // The inner block destroys the log here, which puts its count of unlogged pieces ahead of
        // the end marker.
        piece_log log;
        const std::size_t first_bracket = fragment.find_first_of(brackets);
        log_lines(fragment.substr(0, first_bracket), log);
        if (first_bracket != npos)
            log_markup(fragment.substr(first_bracket), log);
    }
    logParseAnnouncementError("ERROR-FRAGMENT END");
}

} // namespace ozu
