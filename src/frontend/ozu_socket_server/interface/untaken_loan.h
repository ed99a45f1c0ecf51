#pragma once

#include <string>

namespace adp {

/// Gives up the descriptors that a temporary-file response (typeId 65) from the Java side lends, when no one can
/// take it: the Java side let go of them as it sent it, so each is closed here, once, with one line. Any other
/// text, and one that does not parse, closes nothing. Never throws.
void give_up_untaken_loan(const std::string& json);

/// Whether the middleware's reader takes `json` as a message, as every path that it can enter from the Java side reads
/// it first. When it does not, nothing that the text lends has been taken, and its sender closes it. One pass over
/// the text and one parse. Never throws.
bool readable_message(const std::string& json);

} // namespace adp
