/*
 * Turns an element's identity into the bytes that stored tables embed and back again, and compares
 * and prints it. Packing and unpacking walk the same fields in the same order, with no tags
 * between them. A field added, dropped or moved on one side alone shifts what follows it, and a
 * change on both sides misreads the tables already stored.
 */
#include "transport/flute_client/interface/element_id.h"

#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/record.h"

#include <limits>
#include <ostream>

namespace fdc {
namespace {

using csw::base::record_reader;
using csw::base::record_writer;

/// A text with a 64-bit length.
void write_text(record_writer& out, const std::string& text)
{
    out.u64(text.size()).bytes(text);
}

void read_text(record_reader& in, std::string& text)
{
    std::uint64_t size = 0;
    in.u64(size);
    // The length is checked before it is narrowed: 4294967301 would otherwise become 5, and the
    // fields after the text would be read from the wrong place.
    in.require(size <= std::numeric_limits<std::uint32_t>::max()).bytes(text, static_cast<std::uint32_t>(size));
}

} // namespace

void element_id_t::pack(std::string& out) const
{
    record_writer fields(out);
    fields.u64(_handle);
    write_text(fields, _md5);
    write_text(fields, _mount_point);
    // The count goes ahead of the TOIs so that the reader knows where the list ends; an empty list
    // is a lone 0.
    fields.u64(toi_list.size()).each(toi_list, &record_writer::u64);
    fields.i64(_expiry_time.seconds).i64(_expiry_time.nanoseconds);
    fields.record(_session_address).u64(_tsi).record(_channel).u64(_mount_point_type);
    // Descriptors are widened without their sign.
    fields.u64(static_cast<std::uint32_t>(_final_fd)).u64(static_cast<std::uint32_t>(_temp_fd));
    write_text(fields, _final_uri);
    write_text(fields, _temp_uri);
}

bool element_id_t::unpack(csw::base::byte_stream_reader& in)
{
    record_reader fields(in);
    fields.u64(_handle);
    read_text(fields, _md5);
    read_text(fields, _mount_point);
    fields.list<std::uint64_t>(toi_list, &record_reader::u64<std::uint64_t>);
    fields.i64(_expiry_time.seconds).i64(_expiry_time.nanoseconds);
    fields.record(_session_address).u64(_tsi).record(_channel).u64(_mount_point_type);
    fields.u64(_final_fd).u64(_temp_fd);
    read_text(fields, _final_uri);
    read_text(fields, _temp_uri);
    return fields.ok();
}

bool operator==(const el_id& a, const el_id& b)
{
    // Mount point, files, times and TOIs stay out, so the copy that a capture's caller has
    // completed with its storage still equals the element that was announced.
    return a._handle == b._handle && a._tsi == b._tsi && a._session_address == b._session_address &&
           a._channel == b._channel && a._md5 == b._md5;
}

bool operator!=(const el_id& a, const el_id& b)
{
    return !(a == b);
}

std::ostream& operator<<(std::ostream& out, const el_id& element)
{
    return out << csw::base::concat(element._handle);
}

} // namespace fdc
