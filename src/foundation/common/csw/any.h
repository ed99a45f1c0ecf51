#pragma once

#include <any>

namespace csw::base {

using std::any;

/// Copies the held value to `value` if it is of exactly that type; otherwise returns false and leaves `value` alone.
template <class T>
bool any_cast(const any& holder, T& value)
{
    const T* held = std::any_cast<T>(&holder);
    if (held == nullptr) {
        return false;
    }
    value = *held;
    return true;
}

} // namespace csw::base
