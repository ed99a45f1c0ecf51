#include "transport/file_repair/responses/body_io.h"

#include "transport/flute_client/interface/pair_writes.h"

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

bool acceptable_boundary(const csw::logging::logger_iface* logger, std::string_view boundary, const char* refused)
{
    const bool control = std::any_of(boundary.begin(), boundary.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value < 0x20 || value == 0x7f;
    });
    if (!boundary.empty() && boundary.size() <= longest_boundary && !control)
        return true;
    OZU_ERROR(logger, refused, ": a boundary of ", boundary.size(), " characters", control ? " with control bytes" : "",
              "; it has 1 to ", longest_boundary, " characters");
    return false;
}

void delimiter_matcher::feed(char byte)
{
    switch (_state) {
    case state::prefix:
        if (_matched < _delimiter.size() && byte == _delimiter[_matched])
            _state = ++_matched == _delimiter.size() ? state::dashes : state::prefix;
        else
            _state = state::other;
        return;
    case state::dashes:
        if (byte == '-' && _dashes < 2) {
            ++_dashes;
            return;
        }
        _state = (byte == ' ' || byte == '\t') && _dashes != 1 ? state::padding : state::other;
        return;
    case state::padding:
        if (byte != ' ' && byte != '\t')
            _state = state::other;
        return;
    case state::other:
        return;
    }
}

void delimiter_matcher::feed(std::string_view bytes)
{
    std::size_t k = 0;
    if (_state == state::prefix) {
        if (!bytes.empty() && bytes[0] != _delimiter[_matched]) {
            _state = state::other;
            return;
        }
        const std::size_t want = std::min(bytes.size(), _delimiter.size() - _matched);
        if (bytes.compare(0, want, _delimiter.substr(_matched, want)) != 0) {
            _state = state::other;
            return;
        }
        _matched += want;
        k = want;
        if (_matched < _delimiter.size())
            return;
        _state = state::dashes;
    }
    for (; k < bytes.size() && _state != state::other; ++k)
        feed(bytes[k]);
}

bool delimiter_matcher::settled() const
{
    return _state == state::other;
}

line_kind delimiter_matcher::kind() const
{
    if (_state == state::other || _state == state::prefix || _dashes == 1)
        return line_kind::other;
    return _dashes == 2 ? line_kind::closing : line_kind::delimiter;
}

void delimiter_matcher::reset()
{
    _matched = 0;
    _dashes = 0;
    _state = _delimiter.empty() ? state::other : state::prefix;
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

void body_reader::skip_whitespace()
{
    for (;;) {
        const std::string_view buffered = fill(1);
        std::size_t k = 0;
        while (k < buffered.size() && is_whitespace(buffered[k]))
            ++k;
        consume(k);
        if (k < buffered.size() || buffered.empty())
            return;
    }
}

std::string_view body_reader::take_to_cr()
{
    const std::string_view buffered = fill(1);
    const void* const cr = std::memchr(buffered.data(), '\r', buffered.size());
    const std::size_t count =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buffered.data()) : buffered.size();
    consume(count);
    return buffered.substr(0, count);
}

bool body_reader::read_line(std::string& line, bool unfold)
{
    line.clear();
    _too_long = false;
    for (;;) {
        // Most lines lie whole in the buffer, with the byte after them: taken at once.
        const std::string_view buffered = fill(1);
        const std::size_t line_end = buffered.find('\r');
        if (line_end != std::string_view::npos && line_end + 2 < buffered.size() && buffered[line_end + 1] == '\n' &&
            line.size() + line_end <= longest_line) {
            line.append(buffered.substr(0, line_end));
            const char after = buffered[line_end + 2];
            consume(line_end + 2);
            if (unfold && !line.empty() && (after == ' ' || after == '\t')) {
                line += after;
                consume(1);
                continue;
            }
            return true;
        }
        // The bytes up to the next CR, a buffer at a time.
        for (;;) {
            const std::string_view piece = take_to_cr();
            if (piece.empty())
                break;
            line.append(piece.substr(0, longest_line + 1 - std::min(line.size(), longest_line + 1)));
            if (line.size() > longest_line) {
                _too_long = true;
                return false;
            }
        }
        char byte = 0;
        if (!get(byte))
            return false;
        char next = 0;
        if (!get(next))
            return false;
        if (next != '\n') {
            // The byte after a lone CR never begins a line end.
            line += byte;
            line += next;
            if (line.size() > longest_line) {
                _too_long = true;
                return false;
            }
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
}

std::optional<line_kind> body_reader::read_delimiter_line(std::string_view delimiter, std::string* head)
{
    if (head)
        head->clear();
    _too_long = false;
    _length = 0;
    delimiter_matcher matcher(delimiter);
    matcher.reset();
    // Most lines lie whole in the buffer: judged and taken at once.
    const std::string_view buffered = fill(1);
    const std::size_t line_end = buffered.find('\r');
    if (line_end != std::string_view::npos && line_end + 1 < buffered.size() && buffered[line_end + 1] == '\n' &&
        line_end <= longest_line) {
        matcher.feed(buffered.substr(0, line_end));
        if (head)
            head->assign(buffered.substr(0, line_end));
        consume(line_end + 2);
        return matcher.kind();
    }
    const auto take = [&](std::string_view bytes) {
        // Only the first bytes of a line can make it a delimiter line; the rest are judged once it is one.
        if (!matcher.settled())
            matcher.feed(bytes);
        _length += bytes.size();
        _too_long = _length > longest_line;
        if (head)
            head->append(bytes.substr(0, longest_line - std::min(head->size(), longest_line)));
    };
    for (;;) {
        for (;;) {
            const std::string_view piece = take_to_cr();
            if (piece.empty())
                break;
            take(piece);
        }
        char byte = 0;
        if (!get(byte))
            return std::nullopt;
        char next = 0;
        if (!get(next))
            return std::nullopt;
        if (next == '\n')
            return matcher.kind();
        // A CR not followed by LF is part of the line, and so is the byte after it.
        const char both[] = {byte, next};
        take(std::string_view(both, 2));
    }
}

std::optional<line_kind> body_reader::skip_to_delimiter(std::string_view delimiter, std::size_t& passed)
{
    for (;;) {
        // The lines that lie whole in the buffer and cannot begin with "--" are passed over here, in one loop.
        const std::string_view buffered = fill(1);
        std::size_t at = 0;
        for (;;) {
            while (at < buffered.size() && is_whitespace(buffered[at]))
                ++at;
            if (at == buffered.size() || buffered[at] == '-')
                break;
            const void* const cr = std::memchr(buffered.data() + at, '\r', buffered.size() - at);
            const std::size_t line_end =
                cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buffered.data()) : buffered.size();
            if (line_end + 1 >= buffered.size() || buffered[line_end + 1] != '\n')
                break;
            at = line_end + 2;
            ++passed;
        }
        consume(at);
        // Any other line, one at a time.
        skip_whitespace();
        const std::optional<line_kind> kind = read_delimiter_line(delimiter, nullptr);
        if (!kind || *kind != line_kind::other)
            return kind;
        ++passed;
    }
}

body_writer::body_writer(csw::base::file_handle file, const fdc::pair_writes* guard) : _file(file), _guard(guard)
{
    MD5Init(&_md5);
    _pending.reserve(buffer_size);
}

bool body_writer::drain()
{
    if (_ok && !_pending.empty()) {
        const fdc::guarded_write went =
            fdc::write_into_pair_in_pieces(_guard, _pending.size(), [&](std::size_t at, std::size_t length) {
                const std::uint64_t written = csw::base::file::write(_pending.data() + at, 1, length, _file);
                if (written < length) // of the whole drain, whose earlier pieces went in
                    _short_write = shortfall{_pending.size(), at + written};
                const bool whole = written == length && (!_guard || csw::base::file::flush(_file) == 0);
                if (whole)
                    MD5Update(&_md5, _pending.data() + at, length);
                return whole;
            });
        _ok = went == fdc::guarded_write::written;
        _taken_back = went == fdc::guarded_write::taken_back;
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
