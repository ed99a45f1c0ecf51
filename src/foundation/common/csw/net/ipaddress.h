#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace csw::base {
struct byte_stream_reader;
}

/// An IPv4 or IPv6 address with its text, at first 0.0.0.0. Comparisons look at the value, never at the text.
class ipaddress
{
public:
    enum address_type : std::uint32_t
    {
        IPV4 = 1,
        IPV6 = 3
    };

    using ipv6_bytes = std::array<std::uint8_t, 16>;

    /// Takes a numeric address, IPv6 if it has a ":", whose text is then kept as given. A failure keeps the value
    /// and the text but may change the type.
    bool from_string(const std::string& text);

    bool set_ipv4(std::uint32_t value_in_network_order);
    /// Leaves the type as it is.
    bool set_ipv4_host(std::uint32_t value_in_host_order);
    bool set_ipv6(const std::uint8_t bytes[16]);
    /// From the memory image of the two words.
    bool set_ipv6(std::uint64_t high, std::uint64_t low);

    /// Looks a host name up, which may block, and takes its first IPv4 address. Leaves the type as it is.
    bool resolveAddress(const char* name);

    address_type get_type() const { return _type; }
    const std::string& to_string() const { return _ipInString; }
    /// In host order.
    std::uint32_t get_ipv4() const;
    const ipv6_bytes& get_ipv6() const { return _ipv6; }

    bool operator==(const ipaddress& other) const;
    bool operator!=(const ipaddress& other) const { return !(*this == other); }
    /// IPv4 before IPv6. IPv4 values compare as stored, in network order: 10.0.0.2 comes before 9.0.0.3.
    bool operator<(const ipaddress& other) const;

    /// The packed form is the text alone.
    void pack(std::string& out) const;
    bool unpack(csw::base::byte_stream_reader& in);

private:
    std::uint32_t _ipv4 = 0; ///< in network order
    ipv6_bytes _ipv6 = {};
    std::string _ipInString = "0.0.0.0";
    address_type _type = IPV4;
};

/// An address and a port. Ports are given and returned in host order.
class ipaddressport
{
public:
    ipaddressport() = default;
    ipaddressport(const ipaddress& addr, std::uint16_t port);

    ipaddress& get_ipaddress() { return _addr; }
    const ipaddress& get_ipaddress() const { return _addr; }
    bool set_ipaddress(const ipaddress& addr);
    std::uint16_t get_port() const;
    bool set_port(std::uint16_t port);

    /// "127.0.0.1:80", and without brackets "ff02::1:80".
    std::string to_string() const;

    bool operator==(const ipaddressport& other) const { return _port == other._port && _addr == other._addr; }
    bool operator!=(const ipaddressport& other) const { return !(*this == other); }
    /// By address, then by the port as stored, in network order: 256 comes before 1.
    bool operator<(const ipaddressport& other) const;
    bool operator>(const ipaddressport& other) const { return other < *this; }

    /// The packed address, then the port big-endian.
    void pack(std::string& out) const;
    bool unpack(csw::base::byte_stream_reader& in);

private:
    ipaddress _addr;
    std::uint16_t _port = 0; ///< in network order
};

std::ostream& operator<<(std::ostream& out, const ipaddress& address);
std::ostream& operator<<(std::ostream& out, const ipaddressport& address);
