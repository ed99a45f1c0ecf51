#pragma once

// Logging hooks that a caller may keep in a Raptor decoder state. The library itself never logs.

#include <cstdarg>
#include <cstdint>

/// The type of each hook. It is registered under the type's name.
namespace tu::hook {
using TuLogGetErrorString = const char* (*)(int code);
using TuLogSetCurrentModuleID = int (*)(void* context, int module_id);
using TuLogGetCurrentModuleID = int (*)(void* context);
using TuLogSetDisplayLevel = int (*)(void* context, int target, int level);
using TuLogSetFunctionLevel = int (*)(void* context, int target, int level);
using TuLogRunFunction2 = int (*)(void* context, int target, int level, std::va_list arguments);
using TuLog2 = int (*)(void* context, int level, const char* format, std::va_list arguments);
} // namespace tu::hook

/// Any hook, cast for registration.
using TuLogFunction = void (*)();

/// Call after `TuR10DecInit`, which clears the hooks. The context is stored even if the name is unknown.
int TuDecAssignLogFunction(void* state, void* log_context, const char* name, TuLogFunction function);

// Each of these returns the result of its hook; without one -1, or a null text.
const char* TuDecLogGetErrorString(void* state, int code);
int TuDecLogSetCurrentModuleID(void* state, std::int16_t module_id);
std::int16_t TuDecLogGetCurrentModuleID(void* state);
int TuDecLogSetDisplayLevel(void* state, std::int16_t target, std::int16_t level);
int TuDecLogSetFunctionLevel(void* state, std::int16_t target, std::int16_t level);
int TuDecLogRunFunction(void* state, std::int16_t target, int level, ...);
int TuDecLog(void* state, std::int16_t level, const char* format, ...);
