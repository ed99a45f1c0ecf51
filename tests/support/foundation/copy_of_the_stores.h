#pragma once

#include <string>

namespace ozu::test {

/// Puts a copy of the internal storage, as it stands, in the storage's place while it lives, and the storage back
/// after. A second instance of a store, as a start makes it, reads the copy at the same paths: its load may begin a log
/// of its own or write its table whole, and on the live files that would be a change from outside for the instance
/// that still uses them. The live files keep their identities and times. Make it while no loop of the live instances
/// runs, and let the reader go before it.
class copy_of_the_stores
{
public:
    copy_of_the_stores();
    copy_of_the_stores(const copy_of_the_stores&) = delete;
    copy_of_the_stores& operator=(const copy_of_the_stores&) = delete;
    ~copy_of_the_stores();

private:
    std::string _root;
    std::string _aside;
};

} // namespace ozu::test
