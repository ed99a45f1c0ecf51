#pragma once

#include <string>

namespace ozu {

/// A link of an app to a stored file that the element table dropped: the app, the file's location below the storage
/// root as the element stored it, the OS path of that file ("" while its mount is not known), and the OS path that the
/// app's own storage gives the location, whose copy stays the app's.
struct dropped_link
{
    std::string app;
    std::string location;
    std::string path;
    std::string own_path;
};

} // namespace ozu
