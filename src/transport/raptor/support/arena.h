#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

/// Cuts consecutive areas out of the caller's memory, which must be large enough and aligned to 8.
class arena
{
public:
    static constexpr u32 alignment = 8;

    explicit arena(void* memory) : _next(static_cast<u8*>(memory)) {}

    template <class Element>
    Element* take(u32 count)
    {
        return take_sized<Element>(count * sizeof(Element));
    }

    /// For a record that has arrays after it.
    template <class Record>
    Record* take_sized(u32 bytes)
    {
        auto* area = reinterpret_cast<Record*>(_next);
        skip(bytes);
        return area;
    }

    u8* next() const { return _next; }
    void skip(u32 bytes) { _next += round_up(bytes, alignment); }

private:
    u8* _next;
};

} // namespace tu
