#include "foundation/common/csw/net/ipaddress.h"

#include "foundation/common/csw/byte_stream.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/net.h"

#include <cstring>
#include <optional>
#include <ostream>

namespace {

std::optional<std::uint32_t> first_ipv4_of(const vkosal_net_addrinfo_t* answer)
{
    while (answer && answer->family != AF_INET)
        answer = answer->next;
    if (!answer)
        return std::nullopt;
    sockaddr_in address;
    std::memcpy(&address, &answer->address, sizeof address);
    return address.sin_addr.s_addr;
}

bool unpacked(bool succeeded, const char* failure)
{
    if (!succeeded)
        VKOSAL_PRINT(ERROR, "%s", failure);
    return succeeded;
}

} // namespace

bool ipaddress::from_string(const std::string& text)
{
    _type = text.find(':') == std::string::npos ? IPV4 : IPV6;
    if (text.find('\0') != std::string::npos)
        return false;
    if (_type == IPV4) {
        std::uint32_t value = 0;
        return vkosal_net_inet_pton(AF_INET, text.c_str(), &value) == 1 && set_ipv4(value);
    }
    ipv6_bytes value;
    if (vkosal_net_inet_pton(AF_INET6, text.c_str(), value.data()) != 1)
        return false;
    _ipv6 = value;
    _ipInString = text;
    return true;
}

bool ipaddress::set_ipv4(std::uint32_t value_in_network_order)
{
    _type = IPV4;
    return set_ipv4_host(vkosal_net_ntohl(value_in_network_order));
}

bool ipaddress::set_ipv4_host(std::uint32_t value_in_host_order)
{
    _ipv4 = vkosal_net_htonl(value_in_host_order);
    _ipInString = vkosal_net_inet_ntoa(_ipv4);
    return !_ipInString.empty();
}

bool ipaddress::set_ipv6(const std::uint8_t bytes[16])
{
    _type = IPV6;
    std::memmove(_ipv6.data(), bytes, _ipv6.size());
    char text[INET6_ADDRSTRLEN] = "";
    vkosal_net_inet_ntop(AF_INET6, _ipv6.data(), text, sizeof text);
    _ipInString = text;
    return !_ipInString.empty();
}

bool ipaddress::set_ipv6(std::uint64_t high, std::uint64_t low)
{
    const std::uint64_t words[] = {high, low};
    return set_ipv6(reinterpret_cast<const std::uint8_t*>(words));
}

bool ipaddress::resolveAddress(const char* name)
{
    vkosal_net_addrinfo_t* answers = nullptr;
    if (const int error = vkosal_net_getaddrinfo(name, nullptr, &answers)) {
        VKOSAL_PRINT(ERROR, "ipaddress::resolveAddress Error: %d", error);
        return false;
    }
    const auto value = first_ipv4_of(answers);
    vkosal_net_freeaddrinfo(answers);
    if (!value) {
        VKOSAL_PRINT(ERROR, "ipaddress::resolveAddress failed");
        return false;
    }
    VKOSAL_PRINT(LOW, "ipaddress::resolveAddress addr %d", *value);
    set_ipv4_host(vkosal_net_ntohl(*value));
    VKOSAL_PRINT(LOW, "ipaddress::resolveAddress _name %s", _ipInString.c_str());
    return true;
}

std::uint32_t ipaddress::get_ipv4() const
{
    return vkosal_net_ntohl(_ipv4);
}

bool ipaddress::operator==(const ipaddress& other) const
{
    return _type == other._type && (_type == IPV6 ? _ipv6 == other._ipv6 : _ipv4 == other._ipv4);
}

bool ipaddress::operator<(const ipaddress& other) const
{
    if (_type != other._type)
        return _type == IPV4;
    return _type == IPV6 ? _ipv6 < other._ipv6 : _ipv4 < other._ipv4;
}

void ipaddress::pack(std::string& out) const
{
    csw::base::pack_string(out, _ipInString);
}

bool ipaddress::unpack(csw::base::byte_stream_reader& in)
{
    std::string text;
    return unpacked(csw::base::unpack_string(in, text), "ipaddress::unpack() unpack of _ipInString failed") &&
           unpacked(from_string(text), "ipaddress::unpack() from_string of _ipInString failed");
}

ipaddressport::ipaddressport(const ipaddress& addr, std::uint16_t port) : _addr(addr), _port(vkosal_net_htons(port)) {}

bool ipaddressport::set_ipaddress(const ipaddress& addr)
{
    _addr = addr;
    return true;
}

std::uint16_t ipaddressport::get_port() const
{
    return vkosal_net_ntohs(_port);
}

bool ipaddressport::set_port(std::uint16_t port)
{
    _port = vkosal_net_htons(port);
    return true;
}

std::string ipaddressport::to_string() const
{
    return _addr.to_string() + ':' + std::to_string(get_port());
}

bool ipaddressport::operator<(const ipaddressport& other) const
{
    return _addr == other._addr ? _port < other._port : _addr < other._addr;
}

void ipaddressport::pack(std::string& out) const
{
    _addr.pack(out);
    csw::base::pack_bytes(out, &_port, sizeof _port);
}

bool ipaddressport::unpack(csw::base::byte_stream_reader& in)
{
    return unpacked(_addr.unpack(in), "ipaddress::unpack() unpack of _addr failed") &&
           unpacked(csw::base::unpack_bytes(in, &_port, sizeof _port), "ipaddress::unpack() unpack of _port failed");
}

std::ostream& operator<<(std::ostream& out, const ipaddress& address)
{
    return out << address.to_string();
}

std::ostream& operator<<(std::ostream& out, const ipaddressport& address)
{
    return out << address.to_string();
}
