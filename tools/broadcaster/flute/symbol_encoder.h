#pragma once

#include "tools/broadcaster/flute/object.h"

#include <cstddef>

namespace ozu::broadcaster {

/// Makes any encoding symbol of one object. It holds one solved block at a time, so ask for repair symbols block by
/// block. Whatever fails throws.
class symbol_encoder
{
public:
    /// `sent` must outlive the encoder, unchanged.
    explicit symbol_encoder(const object& sent) : _content(sent.content), _layout(sent) {}

    const object_layout& layout() const { return _layout; }

    /// Appends the symbol's T bytes; with no code, the object's last symbol comes without its padding.
    void append_symbol(std::uint32_t sbn, std::uint32_t esi, std::string& out);

private:
    /// Memory as the Raptor library wants it aligned.
    struct alignas(16) cell
    {
        std::byte bytes[16];
    };
    using memory = std::vector<cell>;

    void copy_source_symbol(std::uint32_t sbn, std::uint32_t esi, char* symbol) const;
    void solve(std::uint32_t sbn);
    void plan(int K);

    const std::string& _content;
    const object_layout _layout;

    int _planned_K = 0;
    memory _schedule;
    std::optional<std::uint32_t> _solved_sbn;
    memory _block;
    memory _record;
};

} // namespace ozu::broadcaster
