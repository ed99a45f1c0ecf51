#include "transport/file_repair/responses/body_io.h"

#include <algorithm>
#include <cstring>

namespace ozu::file_repair_io {
namespace {

constexpr std::size_t buffer_size = 64 * 1024;
constexpr std::size_t longest_quote = 128;

bool is_whitespace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

} // namespace

std::string quoted(std::string_view text)
{
    std::string quote(text.substr(0, longest_quote));
    for (char& byte : quote) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7f)
            byte = '?';
    }
    if (text.size() > longest_quote)
        quote += "... (" + std::to_string(text.size()) + " bytes)";
    return quote;
}

fault_lines::fault_lines(const csw::logging::logger_iface* logger, const char* before, const char* after)
    : _logger(logger), _before(before), _after(after)
{}

fault_lines::~fault_lines()
{
    if (_count > logged)
        OZU_ERROR(_logger, _count - logged, " more lines like the last were not logged");
}

void fault_lines::add(std::string_view line)
{
    if (++_count <= logged)
        OZU_ERROR(_logger, _before, quoted(line), _after);
}

body_reader::body_reader(csw::base::file_handle file) : _file(file), _buffer(buffer_size) {}

bool body_reader::refill(std::size_t wanted)
{
    if (_begin > 0) {
        // Keeps the byte before the position, so that `unget` still works.
        const std::size_t keep_from = _begin - 1;
        std::memmove(_buffer.data(), _buffer.data() + keep_from, _end - keep_from);
        _consumed_before += keep_from;
        _end -= keep_from;
        _begin = 1;
    }
    while (!_at_end && _end - _begin < wanted && _end < _buffer.size()) {
        const std::uint64_t got = csw::base::file::read(_buffer.data() + _end, 1, _buffer.size() - _end, _file);
        if (got == 0) {
            _at_end = true;
            _failed = csw::base::file::eof(_file) != -1;
        }
        _end += got;
    }
    return _end - _begin >= wanted;
}

bool body_reader::get(char& byte)
{
    if (_begin == _end && !refill(1))
        return false;
    byte = _buffer[_begin++];
    return true;
}

std::string_view body_reader::fill(std::size_t count)
{
    if (_end - _begin < count)
        refill(std::min(count, _buffer.size() - 1));
    return std::string_view(_buffer.data() + _begin, _end - _begin);
}

void body_reader::skip_whitespace()
{
    char byte = 0;
    while (get(byte)) {
        if (!is_whitespace(byte)) {
            unget();
            return;
        }
    }
}

bool body_reader::read_line(std::string& line, bool unfold)
{
    line.clear();
    _too_long = false;
    char byte = 0;
    while (line.size() <= longest_line) {
        if (!get(byte))
            return false;
        if (byte != '\r') {
            line += byte;
            continue;
        }
        char next = 0;
        if (!get(next))
            return false;
        if (next != '\n') {
            line += byte;
            line += next;
            continue;
        }
        char after = 0;
        if (!get(after))
            return true;
        // An empty line is never unfolded: it ends a header, and a blank after it begins the content.
        if (unfold && !line.empty() && (after == ' ' || after == '\t')) {
            line += after;
            continue;
        }
        unget();
        return true;
    }
    _too_long = true;
    return false;
}

body_writer::body_writer(csw::base::file_handle file) : _file(file)
{
    MD5Init(&_md5);
    _pending.reserve(buffer_size);
}

bool body_writer::drain()
{
    if (_ok && !_pending.empty()) {
        const std::uint64_t written = csw::base::file::write(_pending.data(), 1, _pending.size(), _file);
        _ok = written == _pending.size();
        if (!_ok)
            _short_write = shortfall{_pending.size(), written};
        if (_ok)
            MD5Update(&_md5, _pending.data(), _pending.size());
    }
    _pending.clear();
    return _ok;
}

bool body_writer::write(std::string_view bytes)
{
    if (!_ok)
        return false;
    if (_pending.size() + bytes.size() > buffer_size && !drain())
        return false;
    if (bytes.size() >= buffer_size) {
        _pending.assign(bytes);
        return drain();
    }
    _pending.append(bytes);
    return true;
}

bool body_writer::finish()
{
    return drain() && (_ok = csw::base::file::flush(_file) == 0);
}

std::string body_writer::md5_hex()
{
    md5_digest digest{};
    MD5Final(digest.data(), &_md5);
    return md5_to_hex(digest);
}

} // namespace ozu::file_repair_io
