#pragma once

#include <string>
#include <vector>

namespace ozu {

/// The provisioned template of report server URIs, in which "*" stands for any text. A URI matches when the texts
/// between the stars occur in it in their order without overlapping; the match is not anchored at either end.
class service_uri_template
{
public:
    explicit service_uri_template(const std::string& pattern);

    /// True for a template of stars alone, or empty, which every URI matches.
    bool any() const { return _pieces.empty(); }
    bool matches(const std::string& uri) const;

private:
    std::vector<std::string> _pieces;
};

} // namespace ozu
