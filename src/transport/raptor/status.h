#pragma once

/// What the decoder calls (`decoder.h`) return on failure.
namespace tu::error {

constexpr int internal = -2048; ///< `TuDecErrorNumber` has the engine's status
constexpr int null_block = -2049;
constexpr int invalid_number_of_symbols = -2050;
constexpr int invalid_symbol_size = -2051;
constexpr int invalid_block_size = -2052;
constexpr int invalid_per_mille = -2053;
constexpr int null_state = -2054;
constexpr int invalid_symbol_id = -2055;
constexpr int too_many_symbols = -2056;
constexpr int insufficient_symbols = -2057; ///< register more IDs and prepare again
constexpr int integrity_failure = -2058;
constexpr int not_aligned = -2059;
constexpr int unsupported_mode = -2060;
constexpr int not_initialized = -2061;
constexpr int null_requirement = -2062;
constexpr int invalid_symbol_count = -2063;
constexpr int dma_not_enabled = -2064;
constexpr int invalid_dma_parameters = -2065;
constexpr int inconsistent_dma_parameters = -2066;
constexpr int dma_device_failure = -2067;
constexpr int insufficient_dma_memory = -2068;
constexpr int source_not_received = -2069;
constexpr int wrong_scratch_usage = -2070;
constexpr int unknown_log_hook = wrong_scratch_usage;

} // namespace tu::error

/// What the engine calls (`raptor_engine.h`, `raptorq_engine.h`) return on failure.
namespace tu::status {

constexpr int wrong_state = -1;
constexpr int null_record = -2;
constexpr int bad_symbol_count = -3;
constexpr int bad_symbol_size = -4;
constexpr int bad_block_size = -5;
constexpr int bad_budget = -6;
constexpr int too_few_symbols = -7;
constexpr int too_many_symbols = -8;
constexpr int bad_version = -9;
constexpr int null_schedule = -10;
constexpr int null_block = -11;
constexpr int bad_range = -12;
constexpr int bad_symbol_id = -13;
constexpr int schedule_not_initialised = -14;
constexpr int schedule_not_complete = -15;
constexpr int mismatch = -16; ///< the block and the schedule do not belong together
constexpr int schedule_overflow = -17;
constexpr int record_not_initialised = -18;
constexpr int block_not_solved = -19;
constexpr int integrity_failure = -20;
constexpr int bad_memory = -21; ///< too small, or two blocks overlap
constexpr int bad_option = -22;
constexpr int source_not_received = -23;
constexpr int schedule_not_set = -24;

} // namespace tu::status
