/*
 * Keeps the settings that a thread is created with, from init through the setters to destroy.
 * Priority and stack size are held twice: as plain fields, which the getters read, and in the
 * native attributes, which are what pthread_create sees. The name and the suspended flag live in
 * the fields alone. Argument checks return their code without setting errno.
 */
#include "foundation/vkosal/handle.h"
#include "foundation/vkosal/thread_record.h"

#include <algorithm>
#include <array>
#include <cstring>

using vkosal::exists;

namespace {

constexpr size_t max_name_length = 128;
constexpr uint64_t min_stack_size = 32768;

/// Indexed by priority class.
constexpr std::array<int, 6> scheduling_priorities{-20, -15, -10, 0, 10, 20};

// Serves the getters of single fields through a pointer to member; a bool field arrives as 0 or 1.
template <class Field, class Value>
uint32_t get(vkosal_thread_attr_t* attr, Field vkosal_thread_attr::*field, Value* value)
{
    if (!exists(attr) || value == nullptr) {
        return VKOSAL_EINVAL;
    }
    *value = (*attr)->*field;
    return VKOSAL_OK;
}

} // namespace

uint32_t vkosal_thread_attr_init(vkosal_thread_attr_t* attr)
{
    return vkosal::create(attr, [](vkosal_thread_attr* block) { return pthread_attr_init(&block->native); });
}

uint32_t vkosal_thread_attr_destroy(vkosal_thread_attr_t* attr)
{
    return vkosal::destroy(attr, [](vkosal_thread_attr* block) { return pthread_attr_destroy(&block->native); });
}

uint32_t vkosal_thread_attr_set_priority(vkosal_thread_attr_t* attr, uint32_t priority_class)
{
    // The test against the table's size keeps the index below in range: 5 is the last class.
    if (!exists(attr) || priority_class >= scheduling_priorities.size()) {
        return VKOSAL_EINVAL;
    }
    (*attr)->priority_class = priority_class;

    // A wish only: some platforms take no priority under the default scheduling policy.
    sched_param parameters{};
    parameters.sched_priority = scheduling_priorities[priority_class];
    pthread_attr_setschedparam(&(*attr)->native, &parameters);
    return VKOSAL_OK;
}

uint32_t vkosal_thread_attr_get_priority(vkosal_thread_attr_t* attr, uint32_t* priority_class)
{
    return get(attr, &vkosal_thread_attr::priority_class, priority_class);
}

uint32_t vkosal_thread_attr_set_stack_size(vkosal_thread_attr_t* attr, uint64_t size)
{
    if (!exists(attr)) {
        return VKOSAL_EINVAL;
    }
    (*attr)->stack_size = std::max(size, min_stack_size);
    // A request for 1000 bytes is stored and passed on as 32768.
    return vkosal_errno_to_error(pthread_attr_setstacksize(&(*attr)->native, (*attr)->stack_size));
}

uint32_t vkosal_thread_attr_get_stack_size(vkosal_thread_attr_t* attr, uint64_t* size)
{
    return get(attr, &vkosal_thread_attr::stack_size, size);
}

uint32_t vkosal_thread_attr_set_name(vkosal_thread_attr_t* attr, const char* name, size_t length)
{
    // `name` needs no NUL: reading stops at the first NUL, at `length` or at 128 characters,
    // whichever comes first.
    if (!exists(attr) || name == nullptr || length == 0) {
        return VKOSAL_EINVAL;
    }
    (*attr)->name.assign(name, strnlen(name, std::min(length, max_name_length)));
    return VKOSAL_OK;
}

uint32_t vkosal_thread_attr_get_name(vkosal_thread_attr_t* attr, char* buffer, size_t length)
{
    if (!exists(attr) || buffer == nullptr) {
        return VKOSAL_EINVAL;
    }
    const std::string& name = (*attr)->name;
    // The name "io" fills three characters with its NUL when `length` is 8, but only the two
    // letters when it is 2.
    std::copy_n(name.c_str(), std::min(length, name.size() + 1), buffer);
    return VKOSAL_OK;
}

uint32_t vkosal_thread_attr_set_suspended(vkosal_thread_attr_t* attr, uint32_t suspended)
{
    if (!exists(attr) || suspended > 1) {
        return VKOSAL_EINVAL;
    }
    (*attr)->start_suspended = suspended == 1;
    return VKOSAL_OK;
}

uint32_t vkosal_thread_attr_get_suspended(vkosal_thread_attr_t* attr, uint32_t* suspended)
{
    return get(attr, &vkosal_thread_attr::start_suspended, suspended);
}
