/*
 * Lets a caller install logging functions in the decoder state by name and forwards log calls to
 * them. The position of a name in the table is also the slot of its function, and each forwarder
 * reads that slot, casts the pointer back to the hook's own type and calls it. Hooks belong in
 * place after `TuR10DecInit`, which builds the state anew and so clears them; `TuR10DecReset`
 * leaves them alone. These functions test the state for null but do not look at its signature.
 */
#include "transport/raptor/decoder/raptor_state.h"

#include <string_view>

using namespace tu;

namespace {

// What the forwarders return when the state is null or the slot is empty. A hook that itself
// returns -1 looks the same to the caller.
constexpr int no_hook = -1;

// The order must follow `log_hook`, because the index of the matching name is used as the slot.
constexpr std::string_view hook_names[log_hook_count] = {"TuLogGetErrorString",
                                                         "TuLogSetCurrentModuleID",
                                                         "TuLogGetCurrentModuleID",
                                                         "TuLogSetDisplayLevel",
                                                         "TuLogSetFunctionLevel",
                                                         "TuLogRunFunction2",
                                                         "TuLog2"};

/// Whether `name` is the hook's, read no further than their first difference.
bool is_named(std::string_view hook, const char* name)
{
    std::size_t i = 0;
    for (; i < hook.size(); ++i)
        if (name[i] != hook[i])
            return false;
    // The loop has shown only that `name` starts with the hook's name; "TuLog2x" gets this far for
    // "TuLog2" and is refused here.
    return name[i] == '\0';
}

// `Hook` must be the real type of the function kept under `which`. The slots all share one generic
// pointer type, so the compiler cannot notice a mismatched pair, and calling through the wrong
// type is undefined.
template <class Hook>
Hook find_hook(const void* state, log_hook which)
{
    return state ? reinterpret_cast<Hook>(static_cast<const TuR10DecState*>(state)->log_hooks[which]) : nullptr;
}

// `state` is dereferenced only when a function was found, which rules out null. The stored context
// goes in front of the caller's arguments.
template <class Hook, class... Arguments>
int call_hook(const void* state, log_hook which, Arguments&&... arguments)
{
    const Hook function = find_hook<Hook>(state, which);
    return function ? function(static_cast<const TuR10DecState*>(state)->log_context, arguments...) : no_hook;
}

} // namespace

int TuDecAssignLogFunction(void* state, void* log_context, const char* name, TuLogFunction function)
{
    if (!state)
        return error::null_state;
    auto& decoder = *static_cast<TuR10DecState*>(state);
    // There is one context for all hooks, so the latest call decides what every installed hook
    // receives, even a call whose name is then not found.
    decoder.log_context = log_context;
    for (int which = 0; name && which < log_hook_count; ++which) {
        if (is_named(hook_names[which], name)) {
            decoder.log_hooks[which] = function;
            return 0;
        }
    }
    return error::unknown_log_hook;
}

const char* TuDecLogGetErrorString(void* state, int code)
{
    // This hook is called without the context, and its absence shows as a null text rather than
    // `no_hook`.
    const auto function = find_hook<hook::TuLogGetErrorString>(state, get_error_string);
    return function ? function(code) : nullptr;
}

int TuDecLogSetCurrentModuleID(void* state, std::int16_t module_id)
{
    return call_hook<hook::TuLogSetCurrentModuleID>(state, set_current_module_id, module_id);
}

std::int16_t TuDecLogGetCurrentModuleID(void* state)
{
    return static_cast<std::int16_t>(call_hook<hook::TuLogGetCurrentModuleID>(state, get_current_module_id));
}

int TuDecLogSetDisplayLevel(void* state, std::int16_t target, std::int16_t level)
{
    return call_hook<hook::TuLogSetDisplayLevel>(state, set_display_level, target, level);
}

int TuDecLogSetFunctionLevel(void* state, std::int16_t target, std::int16_t level)
{
    return call_hook<hook::TuLogSetFunctionLevel>(state, set_function_level, target, level);
}

// `level` is an `int` only because a narrower parameter may not come last before the dots.
int TuDecLogRunFunction(void* state, std::int16_t target, int level, ...)
{
    // The dots cannot be passed on as such, so the hook gets a `va_list`. The result is kept in a
    // variable because `va_end` has to run after the hook and before the return.
    std::va_list arguments;
    va_start(arguments, level);
    const int result =
        call_hook<hook::TuLogRunFunction2>(state, run_function, target, static_cast<std::int16_t>(level), arguments);
    va_end(arguments);
    return result;
}

int TuDecLog(void* state, std::int16_t level, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    const int result = call_hook<hook::TuLog2>(state, log_line, level, format, arguments);
    va_end(arguments);
    return result;
}
