#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ozu {

class sd_database_content;
class sd_serviceDescription;

/// Turns the database into the stored document and back. It touches no file and keeps nothing between calls.
/// The database holds one, an `sd_persistanceVisitorImpl`, and calls it on its writer's thread.
class sd_persistanceVisitor
{
public:
    virtual ~sd_persistanceVisitor() = default;

    /// Replaces `text`. A failure leaves it as it was.
    virtual bool pack(const sd_database_content& database, std::string& text) const = 0;

    /// Writes the same text to `out` in pieces, in order, so that it is never held whole; the stored document that it
    /// is written from is. After a failure, what `out` was given is no document. Services are left out as `pack` to a
    /// text leaves them out; a text that would still pass the bounds of its reader fails as it passes them and sets
    /// `past_bounds`.
    virtual bool pack(const sd_database_content& database, const std::function<void(std::string_view piece)>& out,
                      bool& past_bounds) const = 0;

    /// Replaces the services and the counters, and adds the init segments, envelope items and unused files.
    /// A text that does not parse, or whose service handle counter, MPD or init segment counter or any service's own
    /// handle is past 2147483646, changes nothing.
    virtual bool unpack(const std::string& text, sd_database_content& database) const = 0;

    /// As `sd_serviceDescription::copyServiceDescription`, which does the work.
    virtual bool copyServiceDescription(const sd_serviceDescription& source,
                                        sd_serviceDescription& destination) const = 0;
};

} // namespace ozu
