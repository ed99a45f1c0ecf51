#include "transport/flute_client/interface/fdc_utils.h"

#include "foundation/common/utils/text_utils.h"

#include <charconv>

namespace fdc::utils {
namespace {

std::string with_final_slash(std::string_view path)
{
    return csw::base::concat(path, path.back() == '/' ? "" : "/");
}

/// Whether `digits` is a handle as `std::to_string` writes it, without a sign or a leading zero.
bool read_handle(std::string_view digits, std::uint32_t& handle)
{
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return false;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), handle);
    return failed == std::errc() && end == digits.data() + digits.size();
}

} // namespace

bool paths_overlap(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
        return true;
    const std::string first = with_final_slash(a);
    const std::string second = with_final_slash(b);
    return ozu::ozu_utils::startsWith(first, second) || ozu::ozu_utils::startsWith(second, first);
}

void split(std::string_view text, std::string_view delimiter, std::vector<std::string>& pieces)
{
    ozu::ozu_utils::tokenize(text, delimiter, pieces);
}

void log_long_text(const csw::logging::logger_iface* logger, std::string_view text)
{
    constexpr std::size_t piece_size = 105;
    for (std::size_t at = 0; at < text.size(); at += piece_size)
        OZU_INFO(logger, at == 0 ? "" : ">>>", text.substr(at, piece_size));
}

std::string session_directory_name(const session_id& session)
{
    const ipaddressport& address = session.address;
    return csw::base::concat(session.tsi, '_', address.get_ipaddress().to_string(), '_', address.get_port());
}

std::string symbol_file_path(const el_id& element, const std::string& directory)
{
    return csw::base::concat(directory, session_directory_name(element.session()), '/', element._handle, "_rod");
}

bool all_digits(std::string_view name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

bool names_a_session_directory(std::string_view name)
{
    const std::size_t first = name.find('_');
    const std::size_t last = name.rfind('_');
    return first != std::string_view::npos && last > first + 1 && all_digits(name.substr(0, first)) &&
           all_digits(name.substr(last + 1)) &&
           name.substr(first + 1, last - first - 1).find_first_not_of("0123456789abcdefABCDEF.:") ==
               std::string_view::npos;
}

bool names_a_symbol_file(std::string_view file)
{
    constexpr std::string_view suffix = "_rod";
    return file.size() > suffix.size() && file.substr(file.size() - suffix.size()) == suffix &&
           all_digits(file.substr(0, file.size() - suffix.size()));
}

std::string scratch_copy_name(std::uint32_t element, std::uint32_t capture)
{
    return csw::base::concat(element, '_', capture);
}

bool scratch_copy_of(std::string_view name, std::uint32_t& element)
{
    const std::size_t underscore = name.find('_');
    std::uint32_t capture = 0;
    return underscore != std::string_view::npos && read_handle(name.substr(0, underscore), element) &&
           read_handle(name.substr(underscore + 1), capture);
}

} // namespace fdc::utils
