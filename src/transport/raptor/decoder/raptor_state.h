#pragma once

#include "transport/raptor/decoder/state.h"
#include "transport/raptor/decoder_log.h"
#include "transport/raptor/raptor_engine.h"

namespace tu {

enum log_hook
{
    get_error_string,
    set_current_module_id,
    get_current_module_id,
    set_display_level,
    set_function_level,
    run_function,
    log_line,
    log_hook_count,
};

struct TuR10DecState : decoder_state
{
    TuSchedule* systematic; ///< of the IDs 0 to K - 1: its own area, the area of `received`, or null, by mode
    TuSchedule* received;
    TuBlockParams* record;
    bool received_schedule_lost; ///< `systematic` has taken its area
    signature_bytes signature;
    void* log_context;
    TuLogFunction log_hooks[log_hook_count];
};

} // namespace tu
