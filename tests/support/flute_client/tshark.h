#pragma once

// tshark, as a reader of ALC packets that shares no code with the sender or the receiver.

#include <initializer_list>
#include <string>
#include <vector>

namespace ozu::test {

/// What tshark reads in each datagram, sent as UDP to port 5000 and decoded as ALC: a line for each, with the values of
/// those of `fields` that it has, between blanks. What tshark objects to comes last.
std::vector<std::string> dissect_alc(const std::vector<std::string>& datagrams,
                                     std::initializer_list<const char*> fields);

} // namespace ozu::test
