#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace csw::base {
struct byte_stream_reader;
}

namespace ozu {

/// The kinds of fragment that an announcement is made of.
enum CONTENT_TYPE_ENUM : std::int32_t
{
    MBMS_ENVELOPE = 0,
    MBMS_SDP = 1,
    MBMS_USD = 2,
    MBMS_SCHEDULE = 3,
    MBMS_MPD = 4,
    MBMS_BASE64 = 5, ///< An initialisation segment.
    MBMS_ADPD = 6,
    MBMS_UNKNOWN = 7 ///< Has no parser.
};

/// Announcements count time in seconds since 1970. This one, 2037-01-01T00:00:00Z, stands for "no end".
inline constexpr std::uint64_t sd_end_of_time = 2114380800;

/// A parsed fragment. Its holder casts it to the class that `getType` names.
///
/// Fragments are values without a lock. A copy shares the records that the original holds by pointer.
/// Their comparisons log the first difference as an error, although a difference is an ordinary result.
class sd_parsedObject_interface
{
public:
    virtual ~sd_parsedObject_interface() = default;

    virtual CONTENT_TYPE_ENUM getType() const = 0;
    virtual void print(std::ostream& out) const = 0;

    const std::string& getUri() const { return _uri; }
    void setUri(std::string uri) { _uri = std::move(uri); }

    // These cover the URI alone, whatever the class.
    void pack(std::string& out) const;
    bool unpack(csw::base::byte_stream_reader& reader);
    bool operator==(const sd_parsedObject_interface& other) const;
    bool operator!=(const sd_parsedObject_interface& other) const;

    /// The bytes of the body that it was read from: what its parts may cost those that hold it. 0 for a fragment that
    /// was restored from storage or built here.
    std::size_t source_bytes() const { return _sourceBytes; }
    void set_source_bytes(std::size_t bytes) { _sourceBytes = bytes; }

    std::string _uri; ///< The Content-Location under which the fragment arrived.

protected:
    sd_parsedObject_interface() = default;
    sd_parsedObject_interface(const sd_parsedObject_interface&) = default;
    sd_parsedObject_interface(sd_parsedObject_interface&&) = default;
    sd_parsedObject_interface& operator=(const sd_parsedObject_interface&) = default;
    sd_parsedObject_interface& operator=(sd_parsedObject_interface&&) = default;

private:
    std::size_t _sourceBytes = 0;
};

/// Writes what `print` writes.
std::ostream& operator<<(std::ostream& out, const sd_parsedObject_interface& fragment);

} // namespace ozu
