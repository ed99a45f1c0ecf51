/*
 * Checks how a repair request in the form of a URL becomes symbols, an entire file or an error
 * status. Both tests ask for the object that session_of() builds. The first assembles the expected
 * body from header() and the sender's own symbol_encoder, so it tests the framing and the choice
 * of symbols, not the codes themselves. The second covers requests without symbols and those that
 * must be refused.
 */
#include "tools/broadcaster/flute/repair_server.h"
#include "tools/broadcaster/flute/symbol_encoder.h"

#include <gtest/gtest.h>

namespace ozu::broadcaster {
namespace {

flute_session session_of(fec_scheme scheme)
{
    flute_session session;
    object sent;
    sent.uri = "http://example.com/a b.bin";
    // In symbols of 100 bytes this makes 101, the last one half full; without a code, blocks of at
    // most 40 give three blocks of 34, 34 and 33 symbols.
    sent.content = sample_content(10'050, 3);
    sent.fec.scheme = scheme;
    sent.fec.symbol_length = 100;
    sent.fec.max_block_length = 40;
    session.objects.push_back(sent);
    return session;
}

// The six bytes before a group, both numbers big-endian: header(2, 0x00010007) gives 00 02 00 01
// 00 07.
std::string header(std::uint16_t count, std::uint32_t payload_id)
{
    std::string bytes{static_cast<char>(count >> 8), static_cast<char>(count & 0xFF)};
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((payload_id >> shift) & 0xFF);
    return bytes;
}

TEST(repair_server, answers_each_run_with_a_group_of_its_symbols)
{
    for (const fec_scheme scheme : {fec_scheme::no_code, fec_scheme::raptor, fec_scheme::raptorq}) {
        const flute_session session = session_of(scheme);
        symbol_encoder encoder(session.objects[0]);
        // RaptorQ has 8 bits for the block and 24 for the symbol, the others 16 and 16, so block
        // 1, symbol 2 is written in two ways.
        std::string expected = header(1, scheme == fec_scheme::raptorq ? 0x01000002 : 0x00010002);
        encoder.append_symbol(1, 2, expected);
        // The run 7-8 is one group: a count of 2 and the ID of its first symbol only.
        expected += header(2, scheme == fec_scheme::raptorq ? 0x01000007 : 0x00010007);
        encoder.append_symbol(1, 7, expected);
        encoder.append_symbol(1, 8, expected);
        const repair_reply reply = answer_repair_request(
            session, "http://repair.example.com/fr?fileURI=http://example.com/a%20b.bin&Content-MD5=x&SBN=1;ESI=2,7-8");
        EXPECT_EQ(reply.status, 200U);
        EXPECT_TRUE(reply.body == expected) << static_cast<int>(scheme);
    }
}

TEST(repair_server, sends_the_entire_file_when_no_symbol_is_named_and_refuses_what_it_does_not_know)
{
    const flute_session session = session_of(fec_scheme::no_code);
    const repair_reply whole =
        answer_repair_request(session, "http://r.example/fr?fileURI=http://example.com/a%20b.bin");
    EXPECT_EQ(whole.status, 200U);
    // The content must follow a blank line unchanged and be closed by the final boundary.
    EXPECT_NE(whole.body.find("\r\n\r\n" + session.objects[0].content + "\r\n--" + repair_boundary + "--\r\n"),
              std::string::npos);
    EXPECT_EQ(whole.headers.at(0).second, std::string("multipart/related; boundary=") + repair_boundary);
    // A well-formed request for an unknown file gets 404; a malformed or incomplete one gets 400.
    EXPECT_EQ(answer_repair_request(session, "http://r.example/fr?fileURI=http://example.com/b.bin").status, 404U);
    EXPECT_EQ(answer_repair_request(session, "http://r.example/fr?fileURI=http://example.com/a%20b.bin&SBN=x").status,
              400U);
    EXPECT_EQ(answer_repair_request(session, "http://r.example/fr").status, 400U);
    // Blocks and symbols past the object's: a request that the middleware must never make, answered all the same.
    for (const char* symbols : {"&SBN=99;ESI=0", "&SBN=0;ESI=5000-5001"})
        EXPECT_EQ(answer_repair_request(
                      session, std::string("http://r.example/fr?fileURI=http://example.com/a%20b.bin") + symbols)
                      .status,
                  400U)
            << symbols;
}

} // namespace
} // namespace ozu::broadcaster
