#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace ozu::test {
namespace {

constexpr int events = 64;
constexpr int rounds = 10;

std::string path_of(std::uint32_t handle)
{
    return "http://example.com/f" + std::to_string(handle);
}

/// Tables of 2k, 4k and 8k files in memory, timed in turn, so that what the machine does meanwhile falls on each.
class met_cost_test : public table_test
{
protected:
    met_cost_test()
    {
        params.setMetEntriesSizeCleanUpThreshold(1u << 20);
        for (const std::uint32_t size : held) {
            tables.push_back(std::make_shared<met>(false));
            tables.back()->setFileDeliveryStorage(true);
            for (std::uint32_t handle = 1; handle <= size; ++handle)
                tables.back()->add_element(file_of("appA", path_of(handle), object(handle)));
            // An app of a few files beside the one of many.
            for (std::uint32_t handle = 1; handle <= 16; ++handle)
                tables.back()->add_element(file_of("appB", "b" + std::to_string(handle), object(size + handle)));
        }
    }

    /// The least processor time of an event over the rounds, for each table; `event` is given the table and a
    /// handle that it holds, from a seeded draw.
    std::vector<double> seconds_of(const std::function<void(met&, std::uint32_t)>& event)
    {
        std::vector<double> least(held.size(), 1e9);
        std::mt19937 draw(45);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t index = 0; index < held.size(); ++index) {
                std::uniform_int_distribution<std::uint32_t> handle(1, held[index]);
                std::vector<std::uint32_t> handles(events);
                for (std::uint32_t& each : handles)
                    each = handle(draw);
                const double start = thread_processor_seconds();
                for (const std::uint32_t each : handles)
                    event(*tables[index], each);
                least[index] = std::min(least[index], (thread_processor_seconds() - start) / events);
            }
        }
        return least;
    }

    /// Below a few microseconds an event's time is the caches' and the clock's, not the table's: a walk of the
    /// smallest table takes far longer.
    static constexpr double grain = 3e-6;

    void expect_flat(const char* what, const std::vector<double>& times)
    {
        for (std::size_t step = 0; step < times.size(); ++step)
            std::printf("%s with %u held: %.4f ms\n", what, held[step], times[step] * 1e3);
        for (std::size_t step = 1; step < times.size(); ++step)
            EXPECT_LT(times[step], 1.5 * times[step - 1] + grain) << what << " at " << held[step];
    }

    /// What expect_flat does for the times of `event`, timed again before it fails, at one of three tries: for an
    /// event that leaves the tables as large as it found them, so that a try again times it beside the same. One
    /// that adds to them times the next tries beside more of its own, where a walk of the tables grows less.
    void expect_flat_at_one_of_three(const char* what, const std::function<void(met&, std::uint32_t)>& event)
    {
        std::vector<double> times;
        holds_at_one_of(3, [&] {
            times = seconds_of(event);
            for (std::size_t step = 1; step < times.size(); ++step)
                if (!(times[step] < 1.5 * times[step - 1] + grain))
                    return false;
            return true;
        });
        expect_flat(what, times);
    }

    const std::vector<std::uint32_t> held = {2048, 4096, 8192};
    std::vector<csw::base::shared_ptr<met>> tables;
};

TEST_F(met_cost_test, ALookUpByPathFindsItsElementWithoutAWalk)
{
    element_info_entry element;
    expect_flat_at_one_of_three("an element found by path and MD5", [&](met& table, std::uint32_t handle) {
        ASSERT_TRUE(table.get_element(path_of(handle), "md5", element));
    });
    expect_flat_at_one_of_three("an app's element of a path and service", [&](met& table, std::uint32_t handle) {
        ASSERT_TRUE(table.find_linked_element(path_of(handle), 1, "appA", element));
    });
}

TEST_F(met_cost_test, AnAppsQueriesCostWhatTheAppHoldsNotWhatOthersDo)
{
    expect_flat_at_one_of_three("the captured files of an app of 16", [&](met& table, std::uint32_t) {
        ASSERT_EQ(table.get_captured_file_list("appB").size(), 16u);
    });
    expect_flat_at_one_of_three("the paths of an app of 16", [&](met& table, std::uint32_t) {
        ASSERT_EQ(table.get_all_paths("appB").size(), 16u);
        ASSERT_EQ(table.get_num_files("appB"), 16u);
    });
}

TEST_F(met_cost_test, AnAppsWholeListCostsWhatChangedNotTheAppsOtherFiles)
{
    // appA has listed its thousands of files, and four await its acknowledgement; before each list four new ones come
    // in the background. The list tells those, moves them to the foreground and looks for the unacknowledged ones, by
    // one service's whole folder and by searches of two services.
    std::uint32_t next = 1u << 20;
    for (const csw::base::shared_ptr<met>& table : tables) {
        table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appA");
        for (std::uint32_t n = 1; n <= 4; ++n)
            table->add_element(file_of("appA", "wait/" + std::to_string(n), object(++next), 100,
                                       DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
    }
    // A try's new files are taken away untimed before the next try, so that each times the lists beside the same.
    std::map<met*, std::vector<std::string>> added;
    const auto lists = [&](met& table, std::uint32_t) {
        for (std::uint32_t n = 1; n <= 4; ++n) {
            ++next;
            added[&table].push_back("new/" + std::to_string(next));
            table.add_element(file_of("appA", added[&table].back(), object(next)));
        }
        ASSERT_EQ(table.get_captured_file_list("appA").size(), 4u);
        table.set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appA");
        ASSERT_EQ(table.unacknowledged_elements("appA", {{"", 1}}).size(), 4u);
        ASSERT_EQ(table.unacknowledged_elements("appA", {{"wait", 1}, {"", 2}}).size(), 4u);
    };
    std::vector<double> times;
    holds_at_one_of(3, [&] {
        times = seconds_of(lists);
        for (auto& [table, paths] : added) {
            for (const std::string& path : paths) {
                std::string location;
                EXPECT_TRUE(table->delete_element(path, location, "appA", true)) << path;
            }
            paths.clear();
        }
        for (std::size_t step = 1; step < times.size(); ++step)
            if (!(times[step] < 1.5 * times[step - 1] + grain))
                return false;
        return true;
    });
    for (std::size_t index = 0; index < held.size(); ++index)
        EXPECT_EQ(tables[index]->get_num_files("appA"), held[index] + 4) << "the try's files went, the waiting stay";
    expect_flat("an app's whole list of four new files beside its thousands", times);
}

TEST_F(met_cost_test, ACaptureOnTheWholeOfAServiceCostsWhatItLinksNotWhatTheAppHoldsThere)
{
    // appA holds thousands of files of the service; before each capture on the whole of it (the path ""), appB stores
    // one more, which the capture links to appA. appB's first files are linked to appA beforehand.
    for (const csw::base::shared_ptr<met>& table : tables) {
        for (const element_info_entry& element : table->elements_to_link("", 1, "appA"))
            table->associateTheGivenAPPWithGivenElement(element, "appA", DOWNLOAD_MODE_FOREGROUND);
    }
    std::uint32_t next = 1u << 20;
    expect_flat("a capture start's files to link of the whole service", seconds_of([&](met& table, std::uint32_t) {
                    ++next;
                    table.add_element(file_of("appB", "whole/" + std::to_string(next), object(next)));
                    const std::vector<element_info_entry> to_link = table.elements_to_link("", 1, "appA");
                    ASSERT_EQ(to_link.size(), 1u);
                    ASSERT_TRUE(
                        table.associateTheGivenAPPWithGivenElement(to_link.front(), "appA", DOWNLOAD_MODE_FOREGROUND));
                }));
}

TEST_F(met_cost_test, AJoinOfOneFolderCostsWhatTheFolderHoldsNotTheAppsOtherFilesOfTheService)
{
    // appA's thousands of files and its four of the joined folder are of one service, as are appB's, which a capture
    // start of appB on the folder links.
    for (const csw::base::shared_ptr<met>& table : tables) {
        for (std::uint32_t n = 1; n <= 4; ++n) {
            table->add_element(
                file_of("appA", "join/" + std::to_string(n), object(1'000'000 + n), 100,
                        n % 2 == 0 ? DOWNLOAD_MODE_BACKGROUND : DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
        }
    }
    expect_flat_at_one_of_three("a join's captured files of one folder", [&](met& table, std::uint32_t) {
        table.take_captured_files_on_path("appA", 1, "join");
    });
    expect_flat_at_one_of_three("a join's unacknowledged files of one folder", [&](met& table, std::uint32_t) {
        ASSERT_EQ(table.unacknowledged_elements("appA", {{"join", 1}}).size(), 2u);
    });
    expect_flat_at_one_of_three("a capture start's files to link of one folder", [&](met& table, std::uint32_t) {
        ASSERT_EQ(table.elements_to_link("join/", 1, "appB").size(), 4u);
    });
}

TEST_F(met_cost_test, AJoinOnTheWholeServiceOrAFolderCostsTheAppsFilesInTheBackground)
{
    // appA has listed and acknowledged its thousands of files of the service, all below one folder; before each join
    // four new ones come in the background there, which the join tells and marks listed.
    for (const csw::base::shared_ptr<met>& table : tables)
        table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appA");
    std::uint32_t next = 1u << 20;
    for (const std::string path : {"", "http://example.com"}) {
        expect_flat(
            path.empty() ? "a join's captured files of the whole service" : "a join's captured files of a folder",
            seconds_of([&](met& table, std::uint32_t) {
                for (std::uint32_t n = 1; n <= 4; ++n) {
                    ++next;
                    table.add_element(file_of("appA", "http://example.com/new/" + std::to_string(next), object(next)));
                }
                ASSERT_EQ(table.take_captured_files_on_path("appA", 1, path).size(), 4u);
            }));
    }
}

TEST_F(met_cost_test, AJoinOfAnotherFolderCostsWhatItFindsNotTheAppsUnlistedFilesNorOthersThere)
{
    // appA's thousands of files wait in the background, unlisted; appC holds as many in another folder of the service,
    // where four new ones of appA come before each join of appA on that folder.
    for (std::size_t index = 0; index < held.size(); ++index) {
        for (std::uint32_t handle = 1; handle <= held[index]; ++handle)
            tables[index]->add_element(file_of("appC", "other/" + std::to_string(handle), object((1u << 28) + handle)));
    }
    std::uint32_t next = 1u << 20;
    expect_flat("a join of another folder", seconds_of([&](met& table, std::uint32_t) {
                    for (std::uint32_t n = 1; n <= 4; ++n) {
                        ++next;
                        table.add_element(file_of("appA", "other/new/" + std::to_string(next), object(next)));
                    }
                    ASSERT_EQ(table.take_captured_files_on_path("appA", 1, "other").size(), 4u);
                }));
    // What a join finds, in table order: the path, what lies below it and its ancestors, not a sibling of its name.
    met& table = *tables.front();
    for (const std::string path : {"x/y/z", "x/y", "x", "x/", "x/y/zz", "x/yy", "xyz", "x/y/z/w"})
        table.add_element(file_of("appD", path, object(++next)));
    table.add_element(file_of("appD", "x/y", object(++next), 100, DOWNLOAD_MODE_BACKGROUND, 2));
    const auto joined = [&](const std::string& path, const std::string& app = "appD") {
        std::vector<std::string> uris;
        for (const captured_file_entry& file : table.take_captured_files_on_path(app, 1, path))
            uris.push_back(file.uri);
        return uris;
    };
    EXPECT_EQ(joined("x/y/"), (std::vector<std::string>{"x/y/z", "x/y", "x", "x/", "x/y/zz", "x/y/z/w"}));
    EXPECT_EQ(joined(""), (std::vector<std::string>{"x/yy", "xyz"}));
    EXPECT_TRUE(joined("x").empty());
    // A file that takes another path is found by its last one.
    const element_info twice = object(++next);
    table.add_element(file_of("appE", "old", twice));
    table.add_element(file_of("appE", "new/one", twice));
    EXPECT_TRUE(joined("old", "appE").empty());
    EXPECT_EQ(joined("new", "appE"), (std::vector<std::string>{"new/one"}));
}

TEST_F(met_cost_test, AFileDeletedAndStoredAgainCostsWhatItChanges)
{
    // The element of a drawn path is deleted, its file with it, and a new version is stored under the same path.
    std::uint32_t next = 1u << 20;
    expect_flat_at_one_of_three("an element deleted and one added", [&](met& table, std::uint32_t handle) {
        std::string location;
        const std::string path = path_of(handle);
        element_info_entry element;
        if (!table.find_linked_element(path, 1, "appA", element))
            return;
        ASSERT_TRUE(table.delete_element(path, location, "appA", true));
        table.add_element(file_of("appA", path, object(++next)));
    });
}

TEST_F(met_cost_test, AnAppsStopAndTheLargestHandleCostWhatTheAppHolds)
{
    // The first sweep of unused elements looks at every element added so far, once; it is made before the timing.
    for (const auto& table : tables)
        table->deleteElementsIfNotUsedByApp();
    // The app of 16 stops, whole or for its service, its elements go, and its files are stored again for the next.
    std::uint32_t next = 1u << 24;
    const auto store_again = [&](met& table) {
        for (std::uint32_t handle = 1; handle <= 16; ++handle)
            table.add_element(file_of("appB", "b" + std::to_string(handle), object(++next)));
    };
    expect_flat_at_one_of_three("an app of 16 stopped and its files stored again", [&](met& table, std::uint32_t) {
        ASSERT_TRUE(table.delete_met_table("appB"));
        ASSERT_EQ(table.get_num_files("appB"), 0u);
        store_again(table);
    });
    expect_flat_at_one_of_three("an app's service of 16 stopped and its files stored again",
                                [&](met& table, std::uint32_t) {
                                    ASSERT_TRUE(table.delete_met_table(1, "appB"));
                                    ASSERT_EQ(table.get_num_files("appB"), 0u);
                                    store_again(table);
                                });
    expect_flat_at_one_of_three(
        "the largest handle", [&](met& table, std::uint32_t) { ASSERT_GT(table.get_max_element_handle(), 1u << 24); });
    // The largest handle follows the elements that leave; the other app's elements stay.
    for (std::size_t index = 0; index < held.size(); ++index) {
        ASSERT_TRUE(tables[index]->delete_met_table("appB"));
        EXPECT_EQ(tables[index]->get_max_element_handle(), held[index]);
        EXPECT_EQ(tables[index]->get_num_files("appA"), held[index]);
    }
}

TEST_F(met_cost_test, AnAppsSmallServiceCostsWhatItHoldsNotTheAppsThousandsInAnother)
{
    // appA holds thousands of files of service 1 and 16 in the background of service 2, which it lists and then stops
    // capturing; its files of the service are stored again for the next.
    std::uint32_t next = 1u << 24;
    const auto store_small = [&](met& table) {
        for (std::uint32_t n = 1; n <= 16; ++n) {
            ++next;
            table.add_element(
                file_of("appA", "small/" + std::to_string(next), object(next), 10, DOWNLOAD_MODE_BACKGROUND, 2));
        }
    };
    for (const auto& table : tables) {
        store_small(*table);
        table->deleteElementsIfNotUsedByApp();
    }
    expect_flat_at_one_of_three("the background files of an app's small service", [&](met& table, std::uint32_t) {
        ASSERT_EQ(table.get_background_downloaded_file(2, "appA").size(), 16u);
    });
    expect_flat_at_one_of_three("an app's small service stopped and its files stored again",
                                [&](met& table, std::uint32_t) {
                                    ASSERT_TRUE(table.delete_met_table(2, "appA"));
                                    ASSERT_TRUE(table.get_background_downloaded_file(2, "appA").empty());
                                    store_small(table);
                                });
    // The stop took the app's files of its small service alone, and they went with their files.
    for (std::size_t index = 0; index < held.size(); ++index) {
        ASSERT_TRUE(tables[index]->delete_met_table(2, "appA"));
        EXPECT_EQ(tables[index]->get_num_files("appA"), held[index]);
        EXPECT_EQ(tables[index]->get_background_downloaded_file(1, "appA").size(), held[index]);
        EXPECT_EQ(tables[index]->elements().size(), held[index] + 16) << "appB's files stay";
    }
}

TEST_F(met_cost_test, AServiceDescribedAfterARenumberingCostsTheFilesThatWaitedForIt)
{
    // A renumbering at the start left a file of each of many services waiting under its service's key; each service
    // is then described on a handle of its own, and its file follows it.
    constexpr std::int32_t first = 1000;
    const auto key_of = [](std::int32_t service) { return -2 - service; };
    std::map<std::int32_t, std::optional<std::int32_t>> handles;
    for (std::int32_t service = first; service < first + events * rounds; ++service)
        handles.emplace(service, key_of(service));
    for (std::size_t index = 0; index < held.size(); ++index) {
        for (const auto& [service, key] : handles) {
            const auto handle = held[index] + 100 + static_cast<std::uint32_t>(service);
            tables[index]->add_element(
                file_of("appC", "w" + std::to_string(service), object(handle), 10, DOWNLOAD_MODE_BACKGROUND, service));
        }
        tables[index]->renumber_services(handles);
    }
    std::map<const met*, std::int32_t> next;
    expect_flat("a service described", seconds_of([&](met& table, std::uint32_t) {
                    const std::int32_t service = first + next[&table]++;
                    table.rebind_waiting(key_of(service), service + 5000);
                }));
    for (const auto& table : tables) {
        EXPECT_EQ(table->elements_to_link("", first + 5000, "appD").size(), 1u);
        EXPECT_TRUE(table->elements_to_link("", met_interface::no_service, "appD").empty());
    }
}

TEST_F(table_test, ALinkOfOneAppCostsTheSameHoweverManyAppsTheElementHolds)
{
    // One element linked to 1k, 2k and 4k apps of long names; then new apps are linked to it, and held apps' status
    // and mode change. Each places that app's link alone, not every link of the element again.
    const std::vector<std::uint32_t> held = {1024, 2048, 4096};
    const auto app_of = [](std::uint32_t index) { return std::string(256, 'a') + std::to_string(index); };
    std::vector<csw::base::shared_ptr<met>> tables;
    for (const std::uint32_t apps : held) {
        tables.push_back(std::make_shared<met>(false));
        tables.back()->setFileDeliveryStorage(true);
        tables.back()->add_element(
            file_of(app_of(0), "shared", object(1), 100, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
        for (std::uint32_t index = 1; index < apps; ++index)
            ASSERT_TRUE(tables.back()->associateTheGivenAPPWithGivenElement("shared", app_of(index),
                                                                            DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED));
    }
    constexpr std::uint32_t changes = 16;
    // Below a few microseconds a change's time is the caches' and the clock's, not the element's: placing every link
    // of the smallest element takes far longer.
    constexpr double grain = 5e-6;
    std::vector<double> least;
    std::uint32_t next = 1u << 20;
    std::uint32_t changed = 0; // the held apps whose status changed, in the order of their number
    // At one of three tries, each of five rounds of each element in turn; a try again changes held apps of its own.
    holds_at_one_of(3, [&] {
        least.assign(held.size(), 1e9);
        for (std::uint32_t round = 0; round < 5; ++round, changed += changes) {
            for (std::size_t index = 0; index < held.size(); ++index) {
                met& table = *tables[index];
                const double start = thread_processor_seconds();
                for (std::uint32_t change = 0; change < changes; ++change) {
                    EXPECT_TRUE(
                        table.associateTheGivenAPPWithGivenElement("shared", app_of(++next), DOWNLOAD_MODE_BACKGROUND));
                    const std::string app = app_of(changed + change);
                    table.updateFileStatusForGivenFile("shared", app, FILE_STATUS_DELETE);
                    EXPECT_TRUE(table.acknowledge_file("shared", app));
                }
                least[index] = std::min(least[index], (thread_processor_seconds() - start) / changes);
            }
        }
        for (std::size_t step = 1; step < held.size(); ++step)
            if (!(least[step] < 1.5 * least[step - 1] + grain))
                return false;
        return true;
    });
    for (std::size_t step = 0; step < held.size(); ++step)
        std::printf("a link, a status and an acknowledgement with %u apps linked: %.4f ms\n", held[step],
                    least[step] * 1e3);
    for (std::size_t step = 1; step < held.size(); ++step)
        EXPECT_LT(least[step], 1.5 * least[step - 1] + grain) << "at " << held[step] << " apps";
}

TEST_F(table_test, AnAppsDeletionCostsTheSameHoweverManyAppsTheElementHolds)
{
    // One element in use by 2k, 4k and 8k apps; the first three quarters in order of their names have given it up,
    // their links kept. Each next app in that order gives it up in turn, and the element stays in use by the others.
    const std::vector<std::uint32_t> held = {2048, 4096, 8192};
    const auto app_of = [](std::uint32_t index) {
        const std::string number = std::to_string(index);
        return std::string(64, 'a') + std::string(8 - number.size(), '0') + number;
    };
    std::vector<csw::base::shared_ptr<met>> tables;
    for (const std::uint32_t apps : held) {
        tables.push_back(std::make_shared<met>(false));
        tables.back()->setFileDeliveryStorage(true);
        tables.back()->add_element(file_of(app_of(0), "shared", object(1), 100, DOWNLOAD_MODE_FOREGROUND));
        for (std::uint32_t index = 1; index < apps; ++index)
            ASSERT_TRUE(
                tables.back()->associateTheGivenAPPWithGivenElement("shared", app_of(index), DOWNLOAD_MODE_FOREGROUND));
        for (std::uint32_t index = 0; index < apps / 4 * 3; ++index)
            tables.back()->updateFileStatusForGivenFile("shared", app_of(index), FILE_STATUS_DELETE);
    }
    constexpr std::uint32_t deletions = 16;
    constexpr double grain = 5e-6;
    std::vector<double> least;
    std::uint32_t deleted = 0; // the apps that gave it up in the timed rounds, in the order of their names
    // At one of three tries, each of five rounds of each element in turn; a try again takes the next apps in order.
    holds_at_one_of(3, [&] {
        least.assign(held.size(), 1e9);
        for (std::uint32_t round = 0; round < 5; ++round, deleted += deletions) {
            for (std::size_t index = 0; index < held.size(); ++index) {
                met& table = *tables[index];
                std::string location;
                const double start = thread_processor_seconds();
                for (std::uint32_t deletion = 0; deletion < deletions; ++deletion)
                    EXPECT_FALSE(table.delete_element("shared", location,
                                                      app_of(held[index] / 4 * 3 + deleted + deletion), false));
                least[index] = std::min(least[index], (thread_processor_seconds() - start) / deletions);
            }
        }
        for (std::size_t step = 1; step < held.size(); ++step)
            if (!(least[step] < 1.5 * least[step - 1] + grain))
                return false;
        return true;
    });
    for (std::size_t step = 0; step < held.size(); ++step) {
        std::printf("an app's deletion of a file that %u apps hold: %.4f ms\n", held[step], least[step] * 1e3);
        EXPECT_EQ(tables[step]->getTheNumberOfAppsCurrentlyUsingGivenFile("shared"), held[step] / 4 - deleted);
    }
    for (std::size_t step = 1; step < held.size(); ++step)
        EXPECT_LT(least[step], 1.5 * least[step - 1] + grain) << "at " << held[step] << " apps";
    // The last app to give it up deletes the file: the element is in use by none.
    met& table = *tables.front();
    for (std::uint32_t index = held.front() / 4 * 3 + deleted; index + 1 < held.front(); ++index) {
        std::string location;
        ASSERT_FALSE(table.delete_element("shared", location, app_of(index), false));
    }
    std::string location;
    EXPECT_TRUE(table.delete_element("shared", location, app_of(held.front() - 1), false));
    EXPECT_EQ(table.getTheNumberOfAppsCurrentlyUsingGivenFile("shared"), 0u);
}

} // namespace
} // namespace ozu::test
