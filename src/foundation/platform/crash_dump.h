#pragma once

#include <string>

namespace ozu::platform {

/// While it lives, a crash leaves one text file, "<time>-<process id>.dmp", with the signal, the faulting address, the
/// registers and the memory map. The crash then takes the course it would have taken without the handler.
///
/// A Java VM raises and survives faults in normal running; those are passed to it and leave no file. One handler works
/// at a time: a second one, and one with an empty directory, does nothing.
class crash_dump_handler
{
public:
    explicit crash_dump_handler(const std::string& directory);
    crash_dump_handler(const crash_dump_handler&) = delete;
    crash_dump_handler& operator=(const crash_dump_handler&) = delete;
    ~crash_dump_handler();

private:
    bool _installed = false;
};

} // namespace ozu::platform
