// What one event costs against what a component already holds.
//
// A device that has been on the air for a day holds thousands of files, repairs, timers and subscriptions; one small
// message or one new file must then cost what it changes, plus at most a logarithm of what is held. Each subject here
// is a component filled through its own calls to a quarter, a half and all of its bound (where it has none, to what a
// day on the air at the documented rates brings), in a child process of its own. Against each fill, every kind of
// event that the component takes (add one, remove one, look one up, a query an app can send, a timer's arm and
// expiry, a stored write, an update that touches many) is run the same number of times, each run timed by the
// processor time of the process and weighed by the most bytes that it held at once above what was held before it; the
// allocator is made to sort what it holds freed before the timed runs and after each run's preparation, so that a run
// does not pay for what was freed before it.
// Both the median run and the mean of the runs count, so that a cost paid once in every few events (a whole write, a
// copy of the table) shows in the mean where the median passes it by. When what is held doubles, an event may cost at
// most 1.5 times as much, in time and in memory, by either; an event that names every entry held, 2.5 times.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ozu::bench::held {

/// One kind of event against a filled component.
struct event
{
    /// Without blanks or dots: it ends up in a figure's name.
    std::string name;
    /// True for an event that names every entry held (a clean-up of all, a list of all), and so may cost what it names.
    bool names_all = false;
    /// Runs the `i`th event of its kind, `i` from 0: an event that adds or removes takes a distinct entry for each `i`,
    /// so that the runs leave the fill as it was, give or take the few entries that they name.
    std::function<void(std::size_t i)> run;
    /// Where set, runs untimed before each run of the same `i`: what that run needs in place first (a session for a
    /// stop to end), when it cannot come from the run before it.
    std::function<void(std::size_t i)> before = {};
};

/// The file services that one announcement's documents can carry, which the service database, having no count bound of
/// its own, holds at most: the bound of every component that holds something for each service.
constexpr std::size_t announced_services = 10'240;

/// A component and how to fill it.
struct subject
{
    /// The most entries that the component holds, or that a day on the air brings it.
    std::size_t bound = 0;
    /// Fills a new component with `entries` entries through its own calls, and returns the events to time against
    /// it; they own the component. Runs in a child process, once for each fill.
    std::function<std::vector<event>(std::size_t entries)> fill;
};

/// Passes over more memory than the processor's caches hold, so that the run after it finds none of what it reads
/// in them: for the `before` of an event that reads much of what is held, which a device runs seldom and which a run
/// right after the last would otherwise find in the caches as long as what is held fits them. Costs some milliseconds.
void leave_caches_cold();

/// Registers the benchmark "held/<name>", which measures the subject that `make` returns (called in the child, not at
/// registration). For use through OZU_HELD_SUBJECT at namespace scope.
int add(const char* name, subject (*make)());

} // namespace ozu::bench::held

/// Adds a subject to the benchmark: `OZU_HELD_SUBJECT(event_scheduler, event_scheduler_subject);`.
#define OZU_HELD_SUBJECT(name, make)                                                                                   \
    [[maybe_unused]] static const int ozu_held_subject_##name = ::ozu::bench::held::add(#name, make)
