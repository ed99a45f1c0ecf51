/*
 * Covers the layer's threads, signals, mutexes, semaphores and debug output. Threads are known by
 * small handles that the layer keeps in records, and a join uses up the record. Suspending is
 * built on waiting for a signal, so signals work only on threads that the layer created. Where one
 * thread must have reached a certain point, the tests wait for its log message and not for a
 * length of time. Errors come back either as a code or as -1 with the cause in the layer's errno.
 */
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/library.h"
#include "foundation/vkosal/mutex.h"
#include "foundation/vkosal/semaphore.h"
#include "foundation/vkosal/thread.h"
#include "foundation/vkosal/time.h"
#include "foundation/vkosal/utilities.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"

#include <gmock/gmock.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace ozu::test;

namespace {

/// A thread of the layer that runs a function.
struct layer_thread
{
    // The new thread gets the address of this object, so the object must stay where it is until
    // the thread has finished. Nothing joins in a destructor; each test has to do it.
    explicit layer_thread(std::function<void()> function, vkosal_thread_attr_t* attr = nullptr)
        : body(std::move(function))
    {
        // Without a capture the lambda converts to the plain function pointer that the layer
        // takes, and the object travels as its argument.
        const auto entry = [](void* self) { static_cast<layer_thread*>(self)->body(); };
        created = vkosal_thread_create(&handle, attr, entry, this);
    }

    uint32_t join() const { return vkosal_thread_join(handle, nullptr); }

    std::function<void()> body;
    vkosal_thread_t handle = 0;
    // The result of the creation, kept because a constructor cannot return it. The handle counts
    // only if this is 0.
    uint32_t created = 0;
};

// Gives each test fresh attributes and releases them afterwards.
struct threads : testing::Test
{
    threads() { vkosal_thread_attr_init(&attr); }
    ~threads() override { vkosal_thread_attr_destroy(&attr); }

    vkosal_thread_attr_t attr = nullptr;
};

TEST_F(threads, a_suspended_thread_waits_and_can_be_resumed_while_it_is_being_joined)
{
    const capturing_log log;
    std::atomic<vkosal_thread_t> self{0};
    vkosal_thread_attr_set_suspended(&attr, 1);
    layer_thread waiting([&] { self = vkosal_thread_self(); }, &attr);
    // The join runs on a thread of its own because it blocks until the suspended one has finished.
    layer_thread joiner([&] { EXPECT_EQ(waiting.join(), 0U); });
    // Once both messages are there, the one thread is waiting and the other has begun its join.
    // Only then does the zero below show that the body has not run.
    ASSERT_TRUE(log.wait_for("vkosal_signal_wait Invoked"));
    ASSERT_TRUE(log.wait_for("vkosal_thread_join Invoked"));
    EXPECT_EQ(self, 0U);

    vkosal_thread_resume(waiting.handle);
    EXPECT_EQ(joiner.join(), 0U);
    EXPECT_EQ(self, waiting.handle);
    // The first join removed the record, so a second one finds no such handle.
    EXPECT_EQ(waiting.join(), VKOSAL_EINVAL);
    EXPECT_TRUE(log.contains("Invalid thread handle 0x"));
}

TEST_F(threads, a_failed_creation_leaves_no_record)
{
    // A stack of 2 to the 60th bytes cannot be had, which makes the creation fail.
    vkosal_thread_attr_set_stack_size(&attr, uint64_t{1} << 60);
    const layer_thread impossible([] {}, &attr);
    EXPECT_NE(impossible.created, 0U);
    EXPECT_EQ(impossible.join(), VKOSAL_EINVAL);
}

TEST_F(threads, a_thread_that_outlives_a_restart_keeps_its_handle)
{
    // A restart with no threads left starts the numbering afresh, so the survivor gets handle 1.
    vkosal_thread_lib_cleanup();
    vkosal_thread_lib_init();
    const layer_thread survivor([] { vkosal_thread_suspend(); });
    // Now a suspended thread is alive across the restart. Its record must remain, and the
    // numbering must go on: from 1 again, the newcomer would take the survivor's handle.
    vkosal_thread_lib_cleanup();
    vkosal_thread_lib_init();
    const layer_thread newcomer([] {});
    EXPECT_EQ(survivor.handle, 1U);
    EXPECT_EQ(newcomer.handle, 2U);

    vkosal_thread_resume(survivor.handle);
    EXPECT_EQ(survivor.join(), 0U);
    EXPECT_EQ(newcomer.join(), 0U);
}

TEST_F(threads, attributes_are_limited)
{
    uint64_t size = 0;
    // Too small a stack is not refused but raised to the least size, 32768.
    vkosal_thread_attr_set_stack_size(&attr, 4096);
    vkosal_thread_attr_get_stack_size(&attr, &size);
    EXPECT_EQ(size, 32768U);

    uint32_t priority = 0;
    EXPECT_EQ(vkosal_thread_attr_set_priority(&attr, 2), 0U);
    // The refused value must leave the 2 from before in place.
    EXPECT_EQ(vkosal_thread_attr_set_priority(&attr, 6), VKOSAL_EINVAL);
    vkosal_thread_attr_get_priority(&attr, &priority);
    EXPECT_EQ(priority, 2U);

    char name[200];
    // 150 characters are cut to 128, and the result still ends in a zero, which the comparison
    // with a string needs.
    vkosal_thread_attr_set_name(&attr, std::string(150, 'n').c_str(), 150);
    vkosal_thread_attr_get_name(&attr, name, sizeof name);
    EXPECT_EQ(name, std::string(128, 'n'));
    EXPECT_EQ(vkosal_thread_attr_set_suspended(&attr, 2), VKOSAL_EINVAL);
}

TEST(signals, are_allocated_from_the_top_and_taken_by_a_wait)
{
    const layer_thread thread([] {
        // The highest bit, 0x80000000, is in use from the start, so the first one handed out is
        // the next below.
        EXPECT_EQ(vkosal_signal_allocate(), 0x40000000U);
        EXPECT_EQ(vkosal_signal_allocate(), 0x20000000U);
        // One of the two bits asked for is taken, so the call fails as a whole. The lowest bit
        // stays free, as the allocated set two lines on shows.
        EXPECT_EQ(vkosal_signal_reserve(0x20000001), -1);
        vkosal_signal_release(0x20000000);
        EXPECT_EQ(vkosal_signal_get_allocated_signals(), 0xC0000000U);

        // The thread is sent 0xD, which is bits 8, 4 and 1. The wait for 0x3 returns the one that
        // matches, 1, and takes it, which leaves 0xC. Clearing 4 then leaves 8.
        EXPECT_EQ(vkosal_signal_wait(0x3), 0x1U);
        EXPECT_EQ(vkosal_get_signals(vkosal_thread_self()), 0xCU);
        vkosal_signal_clear(vkosal_thread_self(), 0x4);
        EXPECT_EQ(vkosal_get_signals(vkosal_thread_self()), 0x8U);

        // Takes all the bits that are left, after which an allocation has nothing to give and
        // returns 0.
        EXPECT_EQ(vkosal_signal_reserve(0x3FFFFFFF), 0);
        EXPECT_EQ(vkosal_signal_allocate(), 0U);
    });
    // All bits are sent in one call, so the thread sees them together. It waits if it gets there
    // first.
    vkosal_signal_set(thread.handle, 0xD);
    thread.join();
}

TEST(signals, do_nothing_on_a_foreign_thread)
{
    // The test's own thread was not created by the layer: it has handle 0, and a wait returns at
    // once instead of blocking.
    const capturing_log log;
    EXPECT_EQ(vkosal_thread_self(), 0U);
    EXPECT_EQ(vkosal_signal_wait(1), 0U);
    EXPECT_EQ(vkosal_signal_reserve(1), -1);
    EXPECT_TRUE(log.contains("vkosal_signal_wait called on a non-OSAL thread"));
}

TEST(mutexes, are_recursive_without_attributes_and_of_the_chosen_type_with_them)
{
    vkosal_mutexattr_t attr = nullptr;
    vkosal_mutex_t mutex = nullptr;
    // A mutex that has not been created is still null and is refused.
    EXPECT_EQ(vkosal_mutex_lock(&mutex), VKOSAL_EINVAL);
    ASSERT_EQ(vkosal_mutex_create(&mutex, nullptr), 0U);
    // The second lock by the same thread would block or fail if the default were not recursive.
    // Each lock needs its own unlock before the mutex can be destroyed, which sets the handle to
    // null.
    for (const auto operation :
         {vkosal_mutex_lock, vkosal_mutex_lock, vkosal_mutex_unlock, vkosal_mutex_unlock, vkosal_mutex_destroy}) {
        EXPECT_EQ(operation(&mutex), 0U);
    }
    EXPECT_EQ(mutex, nullptr);

    uint32_t type = 0;
    ASSERT_EQ(vkosal_mutexattr_create(&attr), 0U);
    EXPECT_EQ(vkosal_mutexattr_set_type(&attr, 1), 0U);
    // Types end below 3, and the refusal leaves type 1 in place.
    EXPECT_EQ(vkosal_mutexattr_set_type(&attr, 3), VKOSAL_EINVAL);
    vkosal_mutexattr_get_type(&attr, &type);
    EXPECT_EQ(type, 1U);
    EXPECT_EQ(vkosal_mutexattr_type_to_native(1), PTHREAD_MUTEX_ERRORCHECK);
    vkosal_mutexattr_destroy(&attr);
}

TEST(semaphores, the_timed_wait_lasts_a_second_whatever_the_network_time)
{
    const manual_clock restores_the_time;
    // Puts the layer's time far from the system's. A deadline worked out from the one and compared
    // with the other would pass at once or hardly ever.
    vkosal_clock_set_network_time(1000, 0);
    vkosal_sem_t sem = nullptr;
    ASSERT_EQ(vkosal_sem_init(&sem, 0, 1), 0);
    // Takes the initial count without waiting, so the next call has to wait.
    EXPECT_EQ(vkosal_sem_timedwait(&sem), 0);

    const auto start = std::chrono::steady_clock::now();
    // 1 means that the time ran out, apart from 0 for a count taken and -1 for an error. A steady
    // clock measures the wait, as changes of the system time do not move it.
    EXPECT_EQ(vkosal_sem_timedwait(&sem), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);

    EXPECT_EQ(vkosal_sem_destroy(&sem), 0);
    EXPECT_EQ(vkosal_sem_timedwait(&sem), -1);
}

TEST(semaphores, a_wait_takes_one_of_the_posted_count_and_a_destroyed_one_refuses)
{
    vkosal_sem_t sem = nullptr;
    ASSERT_EQ(vkosal_sem_init(&sem, 0, 1), 0);
    EXPECT_EQ(vkosal_sem_post(&sem), 0);
    EXPECT_EQ(vkosal_sem_wait(&sem), 0);
    int value = -1;
    EXPECT_EQ(vkosal_sem_getvalue(&sem, &value), 0);
    // One at the start, one posted and one taken leave 1.
    EXPECT_EQ(value, 1);
    EXPECT_EQ(vkosal_sem_getvalue(&sem, nullptr), -1);

    EXPECT_EQ(vkosal_sem_destroy(&sem), 0);
    EXPECT_EQ(vkosal_sem_wait(&sem), -1);
    EXPECT_EQ(vkosal_get_errno(), VKOSAL_EINVAL);
    EXPECT_EQ(vkosal_sem_getvalue(&sem, &value), -1);
}

TEST(semaphores, a_name_means_the_same_with_and_without_its_slash)
{
    // The process id keeps test runs at the same time from sharing a semaphore.
    const std::string name = "ozu_test_" + std::to_string(getpid());
    vkosal_sem_t created = vkosal_sem_open(name.c_str(), VKOSAL_O_CREAT, VKOSAL_S_IRWXU, 1);
    vkosal_sem_t opened = vkosal_sem_open(("/" + name).c_str(), 0);
    // Unlinking removes only the name; both handles stay usable. Done this early, it leaves
    // nothing behind if a later check fails.
    EXPECT_EQ(vkosal_sem_unlink(name.c_str()), 0);

    // The count of 1 taken through one handle is missing from the other, which proves that both
    // names led to one semaphore.
    EXPECT_EQ(vkosal_sem_trywait(&opened), 0);
    EXPECT_EQ(vkosal_sem_trywait(&created), -1);
    EXPECT_EQ(vkosal_get_errno(), VKOSAL_EAGAIN);
    EXPECT_EQ(vkosal_sem_close(&opened), 0);
    EXPECT_EQ(vkosal_sem_close(&created), 0);
    EXPECT_EQ(vkosal_sem_open(name.c_str(), 0), nullptr);
}

TEST(debug_print, a_level_silences_lower_categories_and_survives_a_restart)
{
    capturing_log log;
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_ERROR);
    // Starting and stopping the library must not set the level back. What it logs on the way is
    // cleared below, so that only the five test messages count.
    vkosal_lib_init();
    vkosal_lib_deinit();
    log.clear();
    for (const uint32_t category : {1, 2, 4, 8, 16}) {
        vkosal_dbg_print(__FILE__, __LINE__, category, "category %u", category);
    }
    // The lowest category that gets through is 8; 1, 2 and 4 are silent.
    EXPECT_THAT(log.lines(), testing::ElementsAre("category 8", "category 16"));
}

} // namespace
