#pragma once

#include "transport/flute_client/interface/pair_writes.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// A lender's guard that notes how much the file at `path` holds at each hold, and takes the pair back at the hold
/// after the `lent_for`th.
class noting_guard : public fdc::pair_writes
{
public:
    noting_guard(std::string path, std::size_t lent_for) : _path(std::move(path)), _lent_for(lent_for) {}

    std::unique_lock<std::mutex> hold() const override
    {
        struct stat now
        {};
        sizes.push_back(::stat(_path.c_str(), &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : 0);
        _gone = sizes.size() > _lent_for;
        return std::unique_lock<std::mutex>(_mutex);
    }
    bool gone() const override { return _gone; }
    /// Tells no one: the writer finds the pair gone at its next hold.
    std::shared_ptr<const void> hear_take_back(std::function<void()> /*heard*/) const override { return nullptr; }

    mutable std::vector<std::uint64_t> sizes;

private:
    const std::string _path;
    const std::size_t _lent_for;
    mutable std::mutex _mutex;
    mutable bool _gone = false;
};

} // namespace ozu::test
