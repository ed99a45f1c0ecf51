#pragma once

namespace tu {

constexpr int block_alignment = 16;
constexpr int max_symbol_size = 65535;

/// How the solver adds the inactive symbols, once they are known, to the symbols that depend on them. In place all
/// of these differ; out of place all but `deferred` recompute each symbol from its row.
namespace option {
constexpr int automatic = 0;
constexpr int direct = 1;        ///< one by one
constexpr int byte_tables = 2;   ///< from a table of all 256 sums of each 8
constexpr int group_sums = 3;    ///< one by one, or as the sum of 8 less the others, whichever is fewer
constexpr int undo_and_redo = 4; ///< by solving the sparse rows a second time
constexpr int deferred = 5;      ///< not at all: each generated symbol adds what it needs
} // namespace option

/// Raptor, RFC 5053.
namespace r10 {
constexpr int encoder_version = 100;
constexpr int decoder_version = 101;

constexpr int min_source_symbols = 4;
constexpr int max_source_symbols = 8192;
constexpr int max_capacity = 32767;
constexpr int symbol_id_limit = 65535; ///< received IDs are below it
constexpr int placeholder_id = -1;     ///< takes a slot and carries no symbol

constexpr int mode_in_place = 0;     ///< one block; a second schedule serves all blocks of the same K
constexpr int mode_one_schedule = 1; ///< one block; recovery overwrites the only schedule, so it runs only once
constexpr int mode_two_blocks = 2;   ///< a block of received symbols and a work block; the fastest

constexpr int build_program = 0;    ///< the kind of expanded schedule that solves a block
constexpr int recovery_program = 1; ///< the kind that recovers the source symbols
} // namespace r10

/// RaptorQ, RFC 6330.
namespace rq {
constexpr int version = 121;

constexpr int min_source_symbols = 1;
constexpr int max_source_symbols = 56403;
constexpr int max_capacity = 64000;
constexpr int symbol_id_limit = 16777215; ///< received IDs are below it

constexpr int mode_in_place = 0;   ///< one block; a second schedule serves all blocks of the same K'
constexpr int mode_two_blocks = 1; ///< a block of received symbols and a work block; the fastest
} // namespace rq

} // namespace tu
