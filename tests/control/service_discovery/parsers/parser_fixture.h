#pragma once

#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

#include <list>

namespace ozu::test {

using texts = std::list<std::string>;

inline constexpr char fragment_uri[] = "http://example.com/fragment";

/// Parses through the registry, with the whole log captured.
class parser_fixture : public ::testing::Test
{
protected:
    template <typename Parsed>
    static std::shared_ptr<Parsed> parse(const std::string& body, const std::string& encoding = "")
    {
        const auto parser = sd_parser_factory::createParser(Parsed().getType());
        return std::dynamic_pointer_cast<Parsed>(
            parser->parse({parser->getContentType(), fragment_uri, encoding, body}));
    }

    capturing_log log{log_tag::ozu_sd};
};

/// The text with the first `part` replaced, which must be there.
inline std::string replaced(std::string text, const std::string& part, const std::string& replacement)
{
    return text.replace(text.find(part), part.size(), replacement);
}

} // namespace ozu::test
